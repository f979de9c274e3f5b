// SPDX-License-Identifier: MIT
#include "trace_writer.h"

#include "printable.h"
#include "write_all.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace vt310trace {

TraceWriter::TraceWriter(std::string path, std::string label, std::vector<vt310base::storage::OwnedFile> owned,
                         vt310base::storage::Devices devices)
    : m_path(std::move(path)), m_label(std::move(label)), m_owned(std::move(owned)), m_devices(devices)
{
    m_prefix = m_label + " '" + vt310base::printable(m_path) + "': ";
}

TraceWriter::~TraceWriter() = default;

void TraceWriter::adopt(int fd)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_adopted.reset(fd);
}

void TraceWriter::refuse(vt310base::storage::OwnedFile file)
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
        // whole (O_APPEND); a short write goes on from where it stopped.
        const std::string text = line + "\n";
        if (append(text, cause))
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
    if (m_adopted.valid()) {
        m_fd = std::move(m_adopted);
        if (!vt310base::storage::adoptedLogAccepted(m_fd.get(), m_owned, m_devices, error))
            m_fd.reset();
    } else {
        m_fd.reset(vt310base::storage::openLogForAppend(m_path, m_owned, m_devices, error));
    }
    struct stat status {};
    if (m_fd.valid() && ::fstat(m_fd.get(), &status) != 0)
        error = std::strerror(errno);
    if (!error.empty() || !m_fd.valid()) {
        stop(error.c_str());
        return false;
    }
    m_regular = S_ISREG(status.st_mode);
    return true;
}

bool TraceWriter::append(const std::string& text, std::string& cause)
{
    std::size_t written = 0;
    if (vt310base::writeAllWithoutSignals(m_fd.get(), text.data(), text.size(), &written))
        return true;
    cause = std::strerror(errno);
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
}

}  // namespace vt310trace
