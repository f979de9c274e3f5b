// SPDX-License-Identifier: MIT
// Every file the simulator, the recorder and the capture program read or write goes
// through here: the field file, its lock, the trace, the recording and a replayed
// recording. What holds for all of them:
//
// - A path is bytes, passed to the system as it came: no conversion can change a name.
// - Only regular files are read, locked or replaced. A FIFO, device, socket or directory
//   in their place is named in the error and left as it is, and nothing waits on it:
//   every open is non-blocking until the file is known to be regular.
// - A trace or a recording (an append-only log) may also be a FIFO with a reader (a FIFO
//   with none is an error, not a wait), and the trace a terminal or another character
//   device. A log never lands in the field file or its lock.
// - A replacement goes to one temporary name beside the file, keeps the old file's
//   owner, group, mode, ACL and extended attributes, reaches the disk and is renamed
//   over it: a process killed at any point leaves the old or the new content and at most
//   that one temporary file, which the next replacement removes.
// - The lock is never reached through a symbolic link, and is made with the rights of
//   the file it guards, whatever the umask.
//
// Plain C++ and POSIX, no Qt: the recorder links only the C and C++ runtimes.
#ifndef VT310_SIM_STORAGE_H
#define VT310_SIM_STORAGE_H

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt310sim::storage {

// "a FIFO", "a directory", "a character device", ... for a file that is not regular.
std::string kindOf(mode_t mode);

// The name every path of one file shares: absolute, with symbolic links, "." and ".."
// resolved. A file that does not exist yet gets its folder's canonical name and its own.
// Empty on failure, with errno set.
std::string canonicalPath(const std::string& path);

// The file `path` names (following symbolic links), which must be a regular file. False
// with the reason ("cannot read: ...", "is a FIFO, not a regular file") otherwise.
bool statRegularFile(const std::string& path, struct stat& status, std::string& error);

// Opens a regular file for reading, without waiting on whatever else the name is. -1
// with the reason otherwise; `status` is the open file's.
int openRegularFile(const std::string& path, struct stat& status, std::string& error);

// Reads a whole regular file of at most `maxBytes`. A larger one is refused unread
// ("<size> bytes; <what> is at most <maxBytes>").
bool readRegularFile(const std::string& path, std::uint64_t maxBytes, const char* what, std::string& content,
                     std::string& error);

// The one name a replacement writes to before it takes the file's place.
std::string temporaryPathOf(const std::string& path);

// Replaces the content of the regular file `path` (a canonical path) or creates it,
// as described above. A new file gets mode 0666 less the umask. The caller keeps any
// other process from replacing the same file meanwhile (the file's lock). False with the
// reason, the file as it was, no temporary file left.
bool replaceFile(const std::string& path, const std::string& content, std::string& error);

// The lock of a file: an flock on "<canonical file>.lock", made once and never removed.
// The kernel lets go of it when its holder ends in any way, SIGKILL included.
class FileLock {
public:
    enum class Outcome {
        Held,         // taken
        Busy,         // another process holds it
        CannotMake,   // there is no lock file and none can be made here (read-only place)
        Failed,       // anything else: the reason says what
    };

    // Takes the lock of `canonicalFile` without waiting. A lock file made now gets the
    // owner and group of `guarded` (the file it guards) where the caller may give them,
    // and its read and write bits, so that whoever may write the file may take its lock.
    static Outcome acquire(const std::string& canonicalFile, const struct stat& guarded,
                           std::unique_ptr<FileLock>& lock, std::string& error);
    static std::string lockPathOf(const std::string& canonicalFile) { return canonicalFile + ".lock"; }

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// Opens an append-only log (the trace, a recording): created with mode 0666 less the
// umask when missing; a regular file, a FIFO with a reader, and where `devices` says so a
// character device (a terminal, /dev/null). Refused when it is one of `protectedFiles`
// or the lock of one. -1 with the reason otherwise.
enum class Devices { Refused, Accepted };
int openLogForAppend(const std::string& path, const std::vector<std::string>& protectedFiles, Devices devices,
                     std::string& error);

}  // namespace vt310sim::storage

#endif
