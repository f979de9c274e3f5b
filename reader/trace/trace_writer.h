// SPDX-License-Identifier: MIT
// Appends the trace's lines to a file, one write a line, from any thread. The simulator's
// trace and the recorder's recording are written alike, to a regular file or a FIFO with
// a reader (vt310storage::openLogForAppend), never into a file a run owns, compared by its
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
//
// Several processes may append to one regular file. Each line is written under a write
// lock on the whole file (fcntl, owned by the process, which the kernel lets go of when
// the process ends in any way), and the writer holding it looks at the byte before where
// its line will land: when that is no newline, a writer was killed part way through its
// line, and this line starts with " [cut]" and a newline, in the same write, so that the
// part left stands as a line of its own, marked (a replay skips it, cut_line.h), and this
// line stays whole. A lock that cannot be had is gone without: the line matters more. A
// FIFO, a pipe or a device is neither locked nor read back, and neither is a descriptor
// of the program's named as the log (/dev/stderr of a shell's `2>log`): that file holds
// the program's own text too, whose lines without their newline (a prompt) are no cut
// lines, and its lines go on landing at the offset the program shares.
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
    // the `owned` files (vt310storage::ownerOfFile), and when it is a character device unless
    // `devices` accepts them.
    TraceWriter(std::string path, std::string label, std::vector<vt310storage::OwnedFile> owned,
                vt310storage::Devices devices);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Refuses one more file a run owns, as the `owned` files are refused: "is <label>;
    // not written". Called before the first line.
    void refuse(vt310storage::OwnedFile file);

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
    // Whether the byte before where the next line lands is there and is no newline: the
    // end of a line whose writer was killed part way through it.
    bool followsACutLine();
    // Appends `size` bytes as one line, the first `endBytes` of them the end of a cut
    // line before it; false with the cause of the failure, this line cut back.
    bool append(const char* data, std::size_t size, std::size_t endBytes, std::string& cause);
    void stop(const char* cause);

    const std::string m_path;
    const std::string m_label;
    std::vector<vt310storage::OwnedFile> m_owned;
    const vt310storage::Devices m_devices;
    std::string m_prefix;  // "<label> '<printable path>': ", made once
    std::mutex m_mutex;
    vt310storage::UniqueFd m_fd;
    vt310storage::UniqueFd m_adopted;  // the descriptor to take at the first line instead of the path
    bool m_regular = false;    // the log is a regular file, which can be cut back
    bool m_shared = false;     // a regular file of the logs' own, which its writers lock and look back at
    bool m_appending = false;  // opened with O_APPEND: a line lands at the end, else at the offset
    vt310storage::UniqueFd m_readBack;  // the log open for reading, for the byte before a line, if it can be
    bool m_stopped = false;
};

}  // namespace vt310trace

#endif
