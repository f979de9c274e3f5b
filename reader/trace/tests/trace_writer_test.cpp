// SPDX-License-Identifier: MIT
// The trace writer at the file size limit, and on a FIFO whose reader goes, in this
// process: the line that does not fit is cut off, and the SIGXFSZ or SIGPIPE its write
// raised is taken off before the writing thread's signal mask is restored, while the
// thread's own mask, and a signal the program had pending before, are left as they were.
// A writer that left the signal pending and unblocked it would end this test program.
#include "trace_writer.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

struct SignalCase {
    const char* name;
    bool blockedBefore;  // the thread blocks SIGXFSZ itself
    bool pendingBefore;  // and has one pending, raised before the write
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

const SignalCase kSignalCases[] = {
    {"the signal not blocked", false, false},
    {"the signal blocked by the thread", true, false},
    {"a signal of the program's pending", true, true},
};

bool isMember(const sigset_t& set)
{
    return sigismember(&set, SIGXFSZ) == 1;
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class AtTheFileSizeLimit : public testing::TestWithParam<SignalCase> {};

TEST_P(AtTheFileSizeLimit, TheLineIsCutOffAndTheSignalTakenOff)
{
    const SignalCase& c = GetParam();
    char pattern[] = "/tmp/uhf-trace-writer-XXXXXX";
    const int made = mkstemp(pattern);
    ASSERT_GE(made, 0);
    close(made);
    const std::string path = pattern;

    // The signal at its default action, whatever this process was given.
    std::signal(SIGXFSZ, SIG_DFL);
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    sigset_t original;
    pthread_sigmask(c.blockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &fileSize, &original);
    if (c.pendingBefore)
        pthread_kill(pthread_self(), SIGXFSZ);

    struct rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    {
        vt310trace::TraceWriter writer(path, "trace", {}, vt310base::storage::Devices::Refused);
        writer.write("VT_USBHIDInitial() -> 1");
        ASSERT_TRUE(writer.active());
        // Room for ten bytes more: the next line goes in part way, then fails.
        struct rlimit limit = unlimited;
        limit.rlim_cur = 24 + 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        writer.write("VT_G2_Inventory(1, true, 0, 0) -> -4");
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        EXPECT_FALSE(writer.active());
        writer.write("VT_USBHIDFree() -> 0");  // nothing after a failure
    }
    EXPECT_EQ(contentOf(path), "VT_USBHIDInitial() -> 1\n");

    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(isMember(mask), c.blockedBefore) << "the thread's mask changed";
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(isMember(pending), c.pendingBefore) << "the pending SIGXFSZ is not as before the write";
    if (isMember(pending)) {
        const struct timespec now {};
        sigtimedwait(&fileSize, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &original, nullptr);
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(TraceWriter, AtTheFileSizeLimit, testing::ValuesIn(kSignalCases),
                         uhf_testing::rowName<SignalCase>);

bool pipeSignalIn(const sigset_t& set)
{
    return sigismember(&set, SIGPIPE) == 1;
}

// A FIFO whose reader leaves after the first line: the next line fails with EPIPE, the
// log stops with one line on standard error, and the SIGPIPE is taken off; the writer's
// process goes on.
class AReaderThatGoes : public testing::TestWithParam<SignalCase> {};

TEST_P(AReaderThatGoes, StopsTheLogAndNotTheProcess)
{
    const SignalCase& c = GetParam();
    char folder[] = "/tmp/uhf-trace-writer-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/trace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t original;
    pthread_sigmask(c.blockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &pipeSignal, &original);
    if (c.pendingBefore)
        pthread_kill(pthread_self(), SIGPIPE);

    testing::internal::CaptureStderr();
    {
        vt310trace::TraceWriter writer(fifo, "vt310-sim: trace file", {}, vt310base::storage::Devices::Refused);
        writer.write("VT_USBHIDInitial() -> 1");
        char line[64] = {};
        EXPECT_EQ(read(reader, line, sizeof line), 24);
        close(reader);
        writer.write("VT_G2_Inventory(1, true, 0, 0) -> -4");
        EXPECT_FALSE(writer.active());
        writer.write("VT_USBHIDFree() -> 0");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vt310-sim: trace file '" + fifo + "': Broken pipe\n");

    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(pipeSignalIn(mask), c.blockedBefore) << "the thread's mask changed";
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(pipeSignalIn(pending), c.pendingBefore) << "the pending SIGPIPE is not as before the write";
    if (pipeSignalIn(pending)) {
        const struct timespec now {};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &original, nullptr);
    unlink(fifo.c_str());
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(TraceWriter, AReaderThatGoes, testing::ValuesIn(kSignalCases),
                         uhf_testing::rowName<SignalCase>);

// A descriptor handed to the writer (a recording's VT310_RECORD_FD) that is the field
// file is refused as its name would be: one line, and the field left as it was.
TEST(TraceWriter, AnAdoptedDescriptorOnTheFieldIsRefused)
{
    char folder[] = "/tmp/uhf-trace-writer-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string field = std::string(folder) + "/field.json";
    std::ofstream(field) << "{}\n";
    const int fd = open(field.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStderr();
    {
        vt310trace::TraceWriter writer(std::string(folder) + "/session.txt", "vt310-record: recording",
                                       {vt310base::storage::OwnedFile::named("the field file", field)},
                                       vt310base::storage::Devices::Refused);
        writer.adopt(fd);
        writer.write("VT_USBHIDInitial() -> 1");
        EXPECT_FALSE(writer.active());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vt310-record: recording '" + std::string(folder) +
                                                          "/session.txt': is the field file '" + field + "'; not written\n");
    EXPECT_EQ(contentOf(field), "{}\n");
    unlink(field.c_str());
    rmdir(folder);
}

}  // namespace
