// SPDX-License-Identifier: MIT
// The trace writer at the file size limit, and on a FIFO whose reader goes, in this
// process: the line that does not fit is cut off, and the SIGXFSZ or SIGPIPE its write
// raised is taken off before the writing thread's signal mask is restored, while the
// thread's own mask, and a signal the program had pending before, are left as they were.
// A writer that left the signal pending and unblocked it would end this test program.
//
// And a log shared with other processes: a line cut short by a writer killed part way
// through it is ended and marked before the next line, which stays whole; a writer waits for the
// one holding the lock, and writes without it when the lock cannot be had.
#include "file_contents.h"
#include "killed_writer.h"
#include "scratch_folder.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

class AtTheFileSizeLimit : public testing::TestWithParam<SignalCase> {};

TEST_P(AtTheFileSizeLimit, TheLineIsCutOffAndTheSignalTakenOff)
{
    const SignalCase& c = GetParam();
    const ScratchFolder scratch("uhf-trace-writer");
    const std::string path = scratch.path("trace");
    writeFile(path, "");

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
        vt310trace::TraceWriter writer(path, "trace", {}, vt310storage::Devices::Refused);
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
    const ScratchFolder scratch("uhf-trace-writer");
    const std::string& folder = scratch.dir();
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
        vt310trace::TraceWriter writer(fifo, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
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
}

INSTANTIATE_TEST_SUITE_P(TraceWriter, AReaderThatGoes, testing::ValuesIn(kSignalCases),
                         uhf_testing::rowName<SignalCase>);

// A descriptor handed to the writer (a recording's VT310_RECORD_FD) that is the field
// file is refused as its name would be: one line, and the field left as it was.
TEST(TraceWriter, AnAdoptedDescriptorOnTheFieldIsRefused)
{
    const ScratchFolder scratch("uhf-trace-writer");
    const std::string& folder = scratch.dir();
    const std::string field = std::string(folder) + "/field.json";
    std::ofstream(field) << "{}\n";
    const int fd = open(field.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStderr();
    {
        vt310trace::TraceWriter writer(std::string(folder) + "/session.txt", "vt310-record: recording",
                                       {vt310storage::OwnedFile::named("the field file", field)},
                                       vt310storage::Devices::Refused);
        writer.adopt(fd);
        writer.write("VT_USBHIDInitial() -> 1");
        EXPECT_FALSE(writer.active());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vt310-record: recording '" + std::string(folder) +
                                                          "/session.txt': is the field file '" + field + "'; not written\n");
    EXPECT_EQ(contentOf(field), "{}\n");
}

// An inventory's line of `tags` tags with EPCs of 62 bytes, about 31 KB for 250: the
// longest lines a writer makes, far past what one page or a pipe takes in one piece.
std::string inventoryLine(int antenna, int tags)
{
    std::vector<unsigned char> buffer;
    for (int tag = 0; tag < tags; ++tag) {
        buffer.push_back(62);
        for (int byte = 0; byte < 62; ++byte)
            buffer.push_back(static_cast<unsigned char>(antenna * 31 + tag * 7 + byte));
    }
    return vt310trace::callLine(vt310trace::inventoryCall(antenna, true, 0, 0), "0",
                                vt310trace::inventoryOutputs(tags, 3, buffer.data(), static_cast<int>(buffer.size())));
}

const std::string kFirstLine = "VT_USBHIDInitial() -> 1";
const std::string kSecondLine = "VT_Buzzer(1, 5, 5, 1) -> 0";

// How the writer reaches the log.
enum class Reached {
    ByItsName,           // opened by the writer, O_APPEND
    HandedOver,          // a descriptor opened with O_APPEND and adopted (VT310_RECORD_FD)
    ProgramsDescriptor,  // /dev/fd/9, the program's, opened without O_APPEND as a shell's `2>log`
};

struct CutLineCase {
    const char* name;
    std::string before;  // the log before the writer's lines
    Reached reached;
    bool ended;  // the writer ends a cut line (" [cut]" and a newline) before its first line
};

void PrintTo(const CutLineCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kCut = kFirstLine + "\nVT_G2_Inventory(1, tr";

const CutLineCase kCutLineCases[] = {
    {"a cut line, the log opened by its name", kCut, Reached::ByItsName, true},
    {"a cut line alone, the log opened by its name", "VT_G2", Reached::ByItsName, true},
    {"a whole line, the log opened by its name", kFirstLine + "\n", Reached::ByItsName, false},
    {"an empty log opened by its name", "", Reached::ByItsName, false},
    {"a cut line, the descriptor handed over", kCut, Reached::HandedOver, true},
    {"a whole line, the descriptor handed over", kFirstLine + "\n", Reached::HandedOver, false},
    {"the program's text without its newline, through its descriptor", "program\nprompt ",
     Reached::ProgramsDescriptor, false},
    {"the program's whole line, through its descriptor", "program\n", Reached::ProgramsDescriptor, false},
};

class AfterACutLine : public testing::TestWithParam<CutLineCase> {};

// What the log held ends as a line of its own, and the writer's lines are whole: the
// first starts with the end of a cut line only after one, the second never. Through the
// program's descriptor the lines land at the offset it shares with the program, whose
// next line follows them, and its text is taken as it is: a prompt is no cut line.
TEST_P(AfterACutLine, EndsItAndWritesWholeLines)
{
    const CutLineCase& c = GetParam();
    ScratchFolder folder;
    const std::string log = folder.path("trace");
    std::string path = log;
    int program = -1;
    int saved = -1;
    if (c.reached == Reached::ProgramsDescriptor) {
        program = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(program, 0);
        saved = dup(9);
        ASSERT_EQ(dup2(program, 9), 9);
        close(program);
        ASSERT_EQ(write(9, c.before.data(), c.before.size()), static_cast<ssize_t>(c.before.size()));
        path = "/dev/fd/9";
    } else {
        writeFile(log, c.before);
    }
    testing::internal::CaptureStderr();
    {
        vt310trace::TraceWriter writer(path, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
        if (c.reached == Reached::HandedOver) {
            const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            writer.adopt(fd);
        }
        writer.write(kFirstLine);
        writer.write(kSecondLine);
        EXPECT_TRUE(writer.active());
    }
    std::string after = c.before + (c.ended ? " [cut]\n" : "") + kFirstLine + "\n" + kSecondLine + "\n";
    if (c.reached == Reached::ProgramsDescriptor) {
        EXPECT_EQ(write(9, "program again\n", 14), 14);
        after += "program again\n";
        if (saved >= 0) {
            dup2(saved, 9);
            close(saved);
        } else {
            close(9);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(contentOf(log), after);
}

INSTANTIATE_TEST_SUITE_P(TraceWriter, AfterACutLine, testing::ValuesIn(kCutLineCases),
                         uhf_testing::rowName<CutLineCase>);

ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A writer of another process holds the lock and has written part of a long line: a
// reader reads what is there, this process's writer waits for it (the kernel lists the
// wait) while that writer writes a second part, and once it is killed there, ends its
// line and writes its own whole.
TEST(TraceWriter, WaitsForAWriterAndEndsTheLineItsKillCut)
{
    ScratchFolder folder;
    const std::string log = folder.path("trace");
    writeFile(log, kFirstLine + "\n");
    const std::string cut = inventoryLine(7, 250);
    const std::string firstPart = cut.substr(0, 20000);
    const std::string secondPart = cut.substr(20000, 5000);
    const std::string mine = inventoryLine(8, 250);

    killedwriter::WriterKilledMidLine killed(log, firstPart);
    // A reader never waits for the lock (read here before this process's writer asks for
    // it: a close by this process would drop a lock it held).
    EXPECT_EQ(contentOf(log), kFirstLine + "\n" + firstPart);
    vt310trace::TraceWriter writer(log, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
    std::atomic<bool> written{false};
    std::thread writing([&] {
        writer.write(mine);
        written = true;
    });
    bool waited = false;
    while (!written && !(waited = killedwriter::waitsForALock(getpid(), inodeOf(log))))
        usleep(1000);
    EXPECT_TRUE(waited) << "the writer wrote while another process held the lock";
    killed.writeMore(secondPart);
    killed.kill();
    writing.join();
    EXPECT_TRUE(writer.active());
    EXPECT_EQ(contentOf(log), kFirstLine + "\n" + firstPart + secondPart + " [cut]\n" + mine + "\n");
}

// The lock cannot be had: the process that holds it waits for a lock this process
// holds on another file, and the kernel refuses the wait as a deadlock (EDEADLK). The
// line is written without the lock, and the log goes on.
TEST(TraceWriter, WritesWithoutTheLockWhenItCannotBeHad)
{
    ScratchFolder folder;
    const std::string log = folder.path("trace");
    const std::string other = folder.path("other");
    writeFile(log, kFirstLine + "\n");
    writeFile(other, "");
    const int otherFd = open(other.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(otherFd, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(otherFd, F_SETLK, &whole), 0) << std::strerror(errno);

    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int logFd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int otherInChild = open(other.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (logFd < 0 || otherInChild < 0 || fcntl(logFd, F_SETLKW, &lock) != 0)
            _exit(1);
        const char held = 'H';
        killedwriter::writeWhole(ready[1], &held, 1);
        fcntl(otherInChild, F_SETLKW, &lock);  // waits for the test, until killed
        _exit(1);
    }
    close(ready[1]);
    char held = 0;
    ASSERT_TRUE(killedwriter::readWhole(ready[0], &held, 1));
    close(ready[0]);
    while (!killedwriter::waitsForALock(holder, inodeOf(other)))
        usleep(1000);

    testing::internal::CaptureStderr();
    {
        vt310trace::TraceWriter writer(log, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
        writer.write(kSecondLine);
        EXPECT_TRUE(writer.active());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(otherFd);
    EXPECT_EQ(contentOf(log), kFirstLine + "\n" + kSecondLine + "\n");
}

// A FIFO can be neither read back nor locked: what a writer killed part way through a
// line left is followed by the next line as it comes, as before.
TEST(TraceWriter, AFifoTakesTheLineAsItComes)
{
    ScratchFolder folder;
    const std::string fifo = folder.path("trace");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int killedWriter = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(killedWriter, 0);
    ASSERT_EQ(write(killedWriter, "VT_G2_Inv", 9), 9);
    close(killedWriter);
    {
        vt310trace::TraceWriter writer(fifo, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
        writer.write(kFirstLine);
        EXPECT_TRUE(writer.active());
    }
    char taken[128] = {};
    const ssize_t got = read(reader, taken, sizeof taken);
    close(reader);
    EXPECT_EQ(std::string(taken, got > 0 ? static_cast<std::size_t>(got) : 0), "VT_G2_Inv" + kFirstLine + "\n");
}

// A line that fails part way after the end of a cut line is cut back to that end: the
// cut line stays a line of its own, marked, and the log ends on it.
TEST(TraceWriter, ACutBackKeepsTheEndOfACutLine)
{
    ScratchFolder folder;
    const std::string log = folder.path("trace");
    writeFile(log, kCut);
    struct rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // Standard error is left as it is: a file capturing it would be over the limit too.
    {
        vt310trace::TraceWriter writer(log, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
        // Room for the end of the cut line and ten bytes of this one.
        struct rlimit limit = unlimited;
        limit.rlim_cur = kCut.size() + 7 + 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        writer.write(kSecondLine);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        EXPECT_FALSE(writer.active());
    }
    EXPECT_EQ(contentOf(log), kCut + " [cut]\n");
}

}  // namespace
