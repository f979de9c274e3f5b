// SPDX-License-Identifier: MIT
// Appends the trace's lines to a file, one write a line, from any thread. The first
// failure is reported once on standard error, and the trace stops there. The
// simulator's trace and the recorder's recording are written alike, to a regular file
// or a FIFO with a reader (storage::openLogForAppend), never into a field file.
#ifndef VT310_SIM_TRACE_WRITER_H
#define VT310_SIM_TRACE_WRITER_H

#include "storage.h"

#include <mutex>
#include <string>
#include <vector>

namespace vt310sim {

class TraceWriter {
public:
    // An empty path writes nothing. A failure is reported as "<label> '<path>': <cause>".
    // The file is refused when it is one of `fieldFiles` or the lock of one, and when it
    // is a character device unless `devices` accepts them.
    TraceWriter(std::string path, std::string label, std::vector<std::string> fieldFiles,
                storage::Devices devices);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    bool enabled() const { return !m_path.empty(); }
    // Whether lines are still written: enabled, and no failure so far.
    bool active();
    void write(const std::string& line);

private:
    void stop(const std::string& cause);

    const std::string m_path;
    const std::string m_label;
    const std::vector<std::string> m_fieldFiles;
    const storage::Devices m_devices;
    std::mutex m_mutex;
    int m_fd = -1;
    bool m_stopped = false;
};

}  // namespace vt310sim

#endif
