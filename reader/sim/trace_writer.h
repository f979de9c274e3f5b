// SPDX-License-Identifier: MIT
// Appends the trace's lines to a file, one write a line, from any thread. The first
// failure is reported once on standard error, and the trace stops there.
#ifndef VT310_SIM_TRACE_WRITER_H
#define VT310_SIM_TRACE_WRITER_H

#include <mutex>
#include <string>

namespace vt310sim {

class TraceWriter {
public:
    // An empty path writes nothing.
    explicit TraceWriter(std::string path);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    bool enabled() const { return !m_path.empty(); }
    void write(const std::string& line);

private:
    void stop(int error);

    const std::string m_path;
    std::mutex m_mutex;
    int m_fd = -1;
    bool m_stopped = false;
};

}  // namespace vt310sim

#endif
