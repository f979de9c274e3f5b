// SPDX-License-Identifier: MIT
// A writer of a log killed part way through a line, at the point a test chooses, and the
// lock waits the kernel lists: what the tests of several processes sharing a log need to
// make a torn line on purpose, the same on every run, and to see that a writer waits.
//
// The killed writer is a child process that does what a writer of the log does before
// its write (trace_writer.h): opens the file by its name for appending, takes the
// writers' lock (fcntl's write lock on the whole file), and ends a line cut short before
// its own (cut_line.h). Then it writes the first part of its line and waits, holding
// the lock, until the test has it write more or kills it with SIGKILL; pipes say when
// each part is in the file. A write cut by a kill leaves the file in just that state.
#ifndef VT310_TRACE_TESTS_KILLED_WRITER_H
#define VT310_TRACE_TESTS_KILLED_WRITER_H

#include "cut_line.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace killedwriter {

inline bool writeWhole(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t took = ::write(fd, data, size);
        if (took < 0 && errno == EINTR)
            continue;
        if (took <= 0)
            return false;
        data += took;
        size -= static_cast<std::size_t>(took);
    }
    return true;
}

inline bool readWhole(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

class WriterKilledMidLine {
public:
    // Returns once `firstPart` is in the file and the child holds the lock. Throws when
    // the child cannot be made or says it failed.
    WriterKilledMidLine(const std::string& path, const std::string& firstPart)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the killed writer");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("no child for the killed writer");
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            runChild(path, firstPart, toChild[0], fromChild[1]);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_commands = toChild[1];
        m_acks = fromChild[0];
        awaitAck();
    }

    ~WriterKilledMidLine()
    {
        kill();
        ::close(m_commands);
        ::close(m_acks);
    }

    WriterKilledMidLine(const WriterKilledMidLine&) = delete;
    WriterKilledMidLine& operator=(const WriterKilledMidLine&) = delete;

    // Has the child write `part` after what it wrote, and returns once it is in the file.
    void writeMore(const std::string& part)
    {
        const std::uint32_t size = static_cast<std::uint32_t>(part.size());
        if (!writeWhole(m_commands, reinterpret_cast<const char*>(&size), sizeof size) ||
            !writeWhole(m_commands, part.data(), part.size()))
            throw std::runtime_error("the killed writer does not listen");
        awaitAck();
    }

    // SIGKILL, the way an adversary ends a writer; the kernel drops its lock.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    pid_t pid() const { return m_pid; }

private:
    void awaitAck()
    {
        char ack = 0;
        if (!readWhole(m_acks, &ack, 1) || ack != 'W')
            throw std::runtime_error("the killed writer failed before its part was written");
    }

    [[noreturn]] static void runChild(const std::string& path, const std::string& firstPart, int commands, int acks)
    {
        const auto fail = [&] {
            const char failed = 'F';
            writeWhole(acks, &failed, 1);
            ::_exit(1);
        };
        const int log = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (log < 0 || reader < 0)
            fail();
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        while (::fcntl(log, F_SETLKW, &whole) != 0) {
            if (errno != EINTR)
                fail();
        }
        struct stat status {};
        char before = '\n';
        if (::fstat(log, &status) != 0 ||
            (status.st_size > 0 && ::pread(reader, &before, 1, status.st_size - 1) != 1))
            fail();
        const std::string part =
            (before == '\n' ? std::string() : std::string(vt310trace::kCutLineEnd) + "\n") + firstPart;
        if (!writeWhole(log, part.data(), part.size()))
            fail();
        const char written = 'W';
        writeWhole(acks, &written, 1);
        for (;;) {
            std::uint32_t size = 0;
            if (!readWhole(commands, reinterpret_cast<char*>(&size), sizeof size))
                ::pause();  // the test went: wait for the kill
            std::string more(size, '\0');
            if (!readWhole(commands, more.data(), size) || !writeWhole(log, more.data(), size))
                fail();
            writeWhole(acks, &written, 1);
        }
    }

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_acks = -1;
};

// Whether process `pid` waits for a lock on the file of inode `inode`, as /proc/locks
// lists the waits ("N: -> POSIX ADVISORY WRITE <pid> <major>:<minor>:<inode> ..."). A
// test polls it to know that a writer waits, without timing anything.
inline bool waitsForALock(pid_t pid, ino_t inode)
{
    std::ifstream locks("/proc/locks");
    if (!locks)
        throw std::runtime_error("cannot read /proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, holder, file;
        fields >> number >> arrow;
        if (arrow != "->")
            continue;
        fields >> kind >> mode >> access >> holder >> file;
        const std::size_t inodeStart = file.rfind(':');
        if (holder == std::to_string(pid) && inodeStart != std::string::npos &&
            file.substr(inodeStart + 1) == std::to_string(inode))
            return true;
    }
    return false;
}

}  // namespace killedwriter

#endif
