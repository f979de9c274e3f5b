// SPDX-License-Identifier: MIT
#include "trace_writer.h"

#include "cut_line.h"
#include "printable.h"
#include "write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace vt310trace {

namespace {

// A write lock on the whole of a regular log, held while one line is written. It is
// fcntl's, which belongs to the process: it keeps out every other process, one that
// shares this open file too (a descriptor inherited across fork or exec, as
// uhf-reader-record hands its recording on), where a lock of the open file (flock) would
// be shared with it. The kernel drops it when the process ends in any way, SIGKILL
// included. Waited for through signals; when it cannot be had (a file system without
// locks, ENOLCK, a deadlock with a lock of the program's own) the line is written without
// it. Its release also releases any fcntl lock the program itself holds on the log: the
// lock belongs to the process, not to the writer.
class LineLock {
public:
    LineLock(int fd, bool wanted) : m_fd(wanted && set(fd, F_WRLCK) ? fd : -1) {}
    ~LineLock()
    {
        if (m_fd >= 0)
            set(m_fd, F_UNLCK);
    }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

private:
    static bool set(int fd, short type)
    {
        struct flock whole {};
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        whole.l_start = 0;
        whole.l_len = 0;  // to the end of the file, however far it grows
        const int saved = errno;
        int result;
        while ((result = ::fcntl(fd, F_SETLKW, &whole)) != 0 && errno == EINTR) {
        }
        errno = saved;
        return result == 0;
    }

    const int m_fd;
};

// The log, a regular file, open again for reading, to see the byte before a line: the
// log is open for writing only. Through /proc/self/fd, which reaches the open file
// whatever its name names by now, else by its name when that still names the same
// regular file. None when neither does (no /proc and the name gone, no read right):
// lines are then written without looking back.
vt310storage::UniqueFd readBackOf(int fd, const std::string& path, const struct stat& log)
{
    const auto same = [&](const struct stat& other) {
        return S_ISREG(other.st_mode) && other.st_dev == log.st_dev && other.st_ino == log.st_ino;
    };
    const std::string throughProc = "/proc/self/fd/" + std::to_string(fd);
    for (const std::string& name : {throughProc, path}) {
        struct stat named {};
        if (name.empty() || ::stat(name.c_str(), &named) != 0 || !same(named))
            continue;
        vt310storage::UniqueFd reader(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (reader.valid() && ::fstat(reader.get(), &opened) == 0 && same(opened))
            return reader;
    }
    return vt310storage::UniqueFd();
}

}  // namespace

TraceWriter::TraceWriter(std::string path, std::string label, std::vector<vt310storage::OwnedFile> owned,
                         vt310storage::Devices devices)
    : m_path(std::move(path)), m_label(std::move(label)), m_owned(std::move(owned)), m_devices(devices)
{
    m_prefix = m_label + " '" + vt310common::printable(m_path) + "': ";
}

TraceWriter::~TraceWriter() = default;

void TraceWriter::adopt(int fd)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_adopted.reset(fd);
}

void TraceWriter::refuse(vt310storage::OwnedFile file)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_owned.push_back(std::move(file));
}

bool TraceWriter::active()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return enabled() && !m_stopped;
}

void TraceWriter::write(const std::string& line)
{
    if (m_path.empty())
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_stopped)
        return;
    if (!m_fd.valid() && !open())
        return;
    std::string cause;
    try {
        // One write for the whole line, so that lines of processes sharing the file stay
        // whole (O_APPEND); a short write goes on from where it stopped. The end of a cut
        // line in front is written only after a line cut short.
        std::string text;
        const std::size_t endBytes = kCutLineEnd.size() + 1;
        text.reserve(endBytes + line.size() + 1);
        text += kCutLineEnd;
        text += '\n';
        text += line;
        text += '\n';
        const LineLock lock(m_fd.get(), m_shared);
        const std::size_t ending = m_shared && followsACutLine() ? endBytes : 0;
        if (append(text.data() + endBytes - ending, text.size() - endBytes + ending, ending, cause))
            return;
    } catch (const std::bad_alloc&) {
        return stop("out of memory for a line");
    }
    stop(cause.c_str());
}

void TraceWriter::abandon(const char* cause)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (enabled() && !m_stopped)
        stop(cause);
}

bool TraceWriter::open()
{
    std::string error;
    // A descriptor handed over passes the checks a name does when it is opened.
    const bool adopted = m_adopted.valid();
    if (adopted) {
        m_fd = std::move(m_adopted);
        if (!vt310storage::adoptedLogAccepted(m_fd.get(), m_owned, m_devices, error))
            m_fd.reset();
    } else {
        m_fd = vt310storage::openLogForAppend(m_path, m_owned, m_devices, error);
    }
    struct stat status {};
    if (m_fd.valid() && ::fstat(m_fd.get(), &status) != 0)
        error = std::strerror(errno);
    if (!error.empty() || !m_fd.valid()) {
        stop(error.c_str());
        return false;
    }
    m_regular = S_ISREG(status.st_mode);
    m_shared = m_regular && (adopted || vt310storage::descriptorNamedBy(m_path) < 0);
    if (m_shared) {
        // A descriptor handed over may lack O_APPEND: its lines land at its offset.
        m_appending = (::fcntl(m_fd.get(), F_GETFL) & O_APPEND) != 0;
        m_readBack = readBackOf(m_fd.get(), m_path, status);
    }
    return true;
}

bool TraceWriter::followsACutLine()
{
    if (!m_readBack.valid())
        return false;
    off_t at = -1;
    struct stat status {};
    if (!m_appending)
        at = ::lseek(m_fd.get(), 0, SEEK_CUR);
    else if (::fstat(m_fd.get(), &status) == 0)
        at = status.st_size;
    if (at <= 0)
        return false;
    char before = '\n';
    ssize_t got;
    while ((got = ::pread(m_readBack.get(), &before, 1, at - 1)) < 0 && errno == EINTR) {
    }
    return got == 1 && before != '\n';
}

bool TraceWriter::append(const char* data, std::size_t size, std::size_t endBytes, std::string& cause)
{
    std::size_t written = 0;
    if (vt310storage::writeAllWithoutSignals(m_fd.get(), data, size, &written))
        return true;
    cause = std::strerror(errno);
    // What ended a cut line stays; only this line's own bytes are cut back.
    written = written > endBytes ? written - endBytes : 0;
    if (written == 0)
        return false;
    // Part of the line went in. Opened with O_APPEND, the descriptor's offset is the end
    // of what this write added: the line began `written` bytes before it. The file is
    // cut back there only when nothing follows (no other process appended since).
    if (!m_regular) {
        cause += "; an unfinished line was written";
        return false;
    }
    const off_t end = ::lseek(m_fd.get(), 0, SEEK_CUR);
    struct stat status {};
    if (end < 0 || ::fstat(m_fd.get(), &status) != 0) {
        cause += std::string("; an unfinished line is left at its end (cannot cut it off: ") + std::strerror(errno) +
                 ")";
        return false;
    }
    if (status.st_size != end) {
        cause += "; an unfinished line is left (another process wrote after it)";
        return false;
    }
    if (::ftruncate(m_fd.get(), end - static_cast<off_t>(written)) != 0) {
        cause += std::string("; an unfinished line is left at its end (cannot cut it off: ") + std::strerror(errno) +
                 ")";
        return false;
    }
    cause += "; the unfinished line is cut off";
    return false;
}

void TraceWriter::stop(const char* cause)
{
    // A name in the cause (the field file's) comes escaped from the storage layer.
    std::fprintf(stderr, "%s%s\n", m_prefix.c_str(), cause);
    m_stopped = true;
    m_fd.reset();
    m_readBack.reset();
}

}  // namespace vt310trace
