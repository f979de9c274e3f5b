// SPDX-License-Identifier: MIT
// Appends the trace's lines to a file, one write a line, from any thread. The first
// failure is reported once on standard error, and the trace stops there. The
// simulator's trace and the recorder's recording are written alike.
#ifndef VT310_SIM_TRACE_WRITER_H
#define VT310_SIM_TRACE_WRITER_H

#include <mutex>
#include <string>

namespace vt310sim {

class TraceWriter {
public:
    // An empty path writes nothing. A failure is reported as "<label> '<path>': <cause>".
    TraceWriter(std::string path, std::string label);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    bool enabled() const { return !m_path.empty(); }
    // Whether lines are still written: enabled, and no failure so far.
    bool active();
    void write(const std::string& line);

private:
    void stop(int error);

    const std::string m_path;
    const std::string m_label;
    std::mutex m_mutex;
    int m_fd = -1;
    bool m_stopped = false;
};

}  // namespace vt310sim

#endif
