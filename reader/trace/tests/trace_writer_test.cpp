// SPDX-License-Identifier: MIT
// The trace writer at the file size limit, in this process: the line that does not fit
// is cut off, and the SIGXFSZ its write raised is taken off before the writing thread's
// signal mask is restored, while the thread's own mask, and a SIGXFSZ the program had
// pending before, are left as they were. A writer that left the signal pending and
// unblocked it would end this test program.
#include "trace_writer.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <pthread.h>
#include <signal.h>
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

}  // namespace
