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
    // Whether the byte before where the next line lands is there and is no newline: the
    // end of a line whose writer was killed part way through it.
    bool followsACutLine();
    // Appends `size` bytes as one line, the first `endBytes` of them the end of a cut
    // line before it; false with the cause of the failure, this line cut back.
    bool append(const char* data, std::size_t size, std::size_t endBytes, std::string& cause);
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
    bool m_regular = false;    // the log is a regular file, which can be cut back
    bool m_shared = false;     // a regular file of the logs' own, which its writers lock and look back at
    bool m_appending = false;  // opened with O_APPEND: a line lands at the end, else at the offset
    int m_readBack = -1;       // the log open for reading, for the byte before a line; -1 if it cannot be
    bool m_stopped = false;
};

}  // namespace vt310trace

#endif
