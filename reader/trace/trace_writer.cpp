// SPDX-License-Identifier: MIT
#include "trace_writer.h"

#include "storage.h"
#include "write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vt310sim {

TraceWriter::TraceWriter(std::string path, std::string label, std::vector<std::string> fieldFiles,
                         storage::Devices devices)
    : m_path(std::move(path)), m_label(std::move(label)), m_fieldFiles(std::move(fieldFiles)), m_devices(devices)
{
}

TraceWriter::~TraceWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
    if (m_fd < 0) {
        std::string error;
        m_fd = storage::openLogForAppend(m_path, m_fieldFiles, m_devices, error);
        if (m_fd < 0)
            return stop(error);
    }
    // One write for the whole line, so that lines of processes sharing the file stay
    // whole (O_APPEND); a short write goes on from where it stopped.
    const std::string text = line + "\n";
    if (!writeAll(m_fd, text.data(), text.size()))
        stop(std::strerror(errno));
}

void TraceWriter::stop(const std::string& cause)
{
    std::fprintf(stderr, "%s '%s': %s\n", m_label.c_str(), m_path.c_str(), cause.c_str());
    m_stopped = true;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}  // namespace vt310sim
