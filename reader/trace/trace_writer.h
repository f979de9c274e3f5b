// SPDX-License-Identifier: MIT
// Appends the trace's lines to a file, one write a line, from any thread. The simulator's
// trace and the recorder's recording are written alike, to a regular file or a FIFO with
// a reader (storage::openLogForAppend), never into a field file, nor into a file the
// owner refuses by its identity (the recording a replay reads).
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

#include "storage.h"

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace vt310trace {

class TraceWriter {
public:
    // An empty path writes nothing. A failure is reported as "<label> '<path>': <cause>",
    // the path with its control characters escaped. The file is refused when it is one of
    // `fieldFiles` or the lock of one, and when it is a character device unless
    // `devices` accepts them.
    TraceWriter(std::string path, std::string label, std::vector<std::string> fieldFiles,
                vt310base::storage::Devices devices);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Refuses the file with this device and inode, whatever name reaches it: once open,
    // the log is compared with it, and is "<what>; not written" if it is the same.
    // Called before the first line.
    void refuseFile(dev_t device, ino_t inode, std::string what);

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
    struct RefusedFile {
        dev_t device;
        ino_t inode;
        std::string what;
    };

    bool open();
    // Appends `text` as one line; false with the cause of the failure, the file cut back.
    bool append(const std::string& text, std::string& cause);
    void stop(const char* cause);

    const std::string m_path;
    const std::string m_label;
    const std::vector<std::string> m_fieldFiles;
    const vt310base::storage::Devices m_devices;
    std::string m_prefix;  // "<label> '<printable path>': ", made once
    std::vector<RefusedFile> m_refused;
    std::mutex m_mutex;
    int m_fd = -1;
    int m_adopted = -1;      // the descriptor to take at the first line instead of the path
    bool m_regular = false;  // the log is a regular file, which can be cut back
    bool m_stopped = false;
};

}  // namespace vt310trace

#endif
