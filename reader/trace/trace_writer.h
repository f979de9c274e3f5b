// SPDX-License-Identifier: MIT
// Appends the trace's lines to a file, one write a line, from any thread. The simulator's
// trace and the recorder's recording are written alike, to a regular file or a FIFO with
// a reader (storage::openLogForAppend), never into a file a run owns, compared by its
// device and inode once open: a field file or its lock, the recording a replay reads.
//
// The file ends on a whole line whatever stops the writing: a write that fails part way
// (a full disk, the file size limit, an I/O error) is cut back, on the descriptor held,
// to where its line began, and the first failure is reported once on standard error, in
// one line; no line is written after it, so that what the file holds is every line up to
// the failure and none after a gap. Exceeding the file size limit (RLIMIT_FSIZE) gives
// EFBIG, never the SIGXFSZ that would kill the process, and a FIFO or pipe whose reader
// has gone gives EPIPE, never a SIGPIPE: each signal is blocked on the writing thread
// only, for the write alone, and the one that write raised is taken off before the
// thread's signal mask is restored (docs/trace-format.md, "Whole lines").
#ifndef VT310_TRACE_TRACE_WRITER_H
#define VT310_TRACE_TRACE_WRITER_H

#include "log_file.h"
#include "unique_fd.h"

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace vt310trace {

class TraceWriter {
public:
    // An empty path writes nothing. A failure is reported as "<label> '<path>': <cause>",
    // the path with its control characters escaped. The file is refused when it is one of
    // the `owned` files (storage::ownerOfFile), and when it is a character device unless
    // `devices` accepts them.
    TraceWriter(std::string path, std::string label, std::vector<vt310base::storage::OwnedFile> owned,
                vt310base::storage::Devices devices);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Refuses one more file a run owns, as the `owned` files are refused: "is <label>;
    // not written". Called before the first line.
    void refuse(vt310base::storage::OwnedFile file);

    // Writes to `fd`, a file already opened for appending and checked by the caller the
    // way the path would be, instead of opening the path: the run keeps to the file it
    // checked whatever the name comes to name. Takes the descriptor over; the refused
    // files are still compared with it. Called before the first line.
    void adopt(int fd);

    bool enabled() const { return !m_path.empty(); }
    // Whether lines are still written: enabled, and no failure so far.
    bool active();
    // Appends `line` and its newline, whole or not at all.
    void write(const std::string& line);
    // Stops the log for a cause of the caller's (the memory a line needed), reported as
    // a failure to write it. `cause` is printed as given: no allocation is needed.
    void abandon(const char* cause);

private:
    bool open();
    // Appends `text` as one line; false with the cause of the failure, the file cut back.
    bool append(const std::string& text, std::string& cause);
    void stop(const char* cause);

    const std::string m_path;
    const std::string m_label;
    std::vector<vt310base::storage::OwnedFile> m_owned;
    const vt310base::storage::Devices m_devices;
    std::string m_prefix;  // "<label> '<printable path>': ", made once
    std::mutex m_mutex;
    vt310base::UniqueFd m_fd;
    vt310base::UniqueFd m_adopted;  // the descriptor to take at the first line instead of the path
    bool m_regular = false;  // the log is a regular file, which can be cut back
    bool m_stopped = false;
};

}  // namespace vt310trace

#endif
