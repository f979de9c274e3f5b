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
//   device. A log never lands in a name a run owns: the field file, its lock or its
//   temporary file.
// - A replacement goes to one temporary name beside the file, keeps the old file's
//   owner, group, mode, ACL and extended attributes, reaches the disk and is renamed
//   over it: a process killed at any point leaves the old or the new content and at most
//   that one temporary file, which the next replacement removes. It all happens under a
//   claim (FileClaim) that holds the file's folder by its handle.
// - The lock is never reached through a symbolic link, and is made with the rights of
//   the file it guards, whatever the umask.
// - Messages show names through printable() (printable.h): one line, whatever bytes a name holds.
//
// Plain C++ and POSIX, no Qt: the recorder links only the C and C++ runtimes.
#ifndef VT310_BASE_STORAGE_H
#define VT310_BASE_STORAGE_H

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt310base::storage {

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

// The names a run owns while it holds the file `canonicalFile`: the file itself, its
// lock and the temporary file a save writes before it takes the file's place.
std::string lockPathOf(const std::string& canonicalFile);
std::string temporaryPathOf(const std::string& canonicalFile);

// Whether `path` is a name a run owns, so that no other writer (a trace, a recording, a
// capture) may take it: one of `files` (the field files this process knows of) or the
// lock or temporary file of one, or the lock or temporary file of any regular file that
// is there ("F.lock", "F.saving" beside an "F"). Empty when it is not; otherwise what it
// is ("is the lock file of the field file 'F'"), for a message.
std::string ownedNameOf(const std::string& path, const std::vector<std::string>& files);

// A claim of one file that a run reads and replaces: the field file of the simulated
// reader, or the target of a capture. Taking it opens the file's folder once and holds
// that folder by its handle; from then on the lock, the reads, the temporary file and
// the rename all go through the handle, so that a folder renamed or replaced by a
// symbolic link meanwhile changes nothing: the claim keeps to the file it found.
//
// - The lock is an flock on "<file>.lock" in that folder, made once and never removed,
//   with the rights of the file it guards. Once flocked, it is checked to be the file the
//   name still names; the kernel lets go of it when its holder ends in any way.
// - A save checks, just before it writes and again just before its rename, that the lock
//   it holds is still the one named and that the file is still the one it read (device,
//   inode, size and modification time): otherwise it fails naming what changed, and
//   nothing is written. The temporary file is made by this run (O_EXCL), flocked while it
//   is written, and checked by its handle before the rename: no run renames or removes a
//   temporary file another live run is writing. One left by a killed run (no flock on it
//   any more) is removed by the next run that holds the lock.
// - A file that must not be rewritten is not, whoever runs, root included: a file whose
//   mode has no write bit, a file with more than one name (a hard link: a rename would
//   split them), a file in a folder whose mode has no write bit (no lock or temporary
//   file is made there), a pipe, a file whose lock or temporary name would pass NAME_MAX
//   or PATH_MAX, and a save larger than the process may write (RLIMIT_FSIZE). Such a
//   file is still read; its claim holds no lock where none can be made or named.
//
// What a claim cannot stop: a process that removes or replaces a held lock lets a second
// run claim the file alongside the first. Each save checks its lock right before its
// rename, so only a save that passed that check in the instant before the lock went can
// still land; then the change the other run saved meanwhile may be overwritten by it.
// The file is still always one run's whole content, never a mix, never empty.
class FileClaim {
public:
    enum class Outcome {
        Held,      // locked: the file may be read and replaced
        ReadOnly,  // no lock (none can be made or named here, or a pipe): read only;
                   // readOnlyReason() says why a change is refused
        Busy,      // another process holds the lock
        Failed,    // the error says why
    };
    enum class Missing { Refused, Allowed };

    // Claims `path` without waiting. With Missing::Allowed the file need not exist yet
    // (its folder must): a save creates it with mode 0666 less the umask.
    static Outcome take(const std::string& path, Missing missing, std::unique_ptr<FileClaim>& claim,
                        std::string& error);

    ~FileClaim();
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // The canonical name (a pipe: the name as given).
    const std::string& path() const { return m_path; }
    bool locked() const { return m_lock >= 0; }
    bool isPipe() const { return m_pipe; }
    const std::string& readOnlyReason() const { return m_readOnly; }

    // Reads the whole file, of at most `maxBytes` ("<size> bytes; <what> is at most
    // <maxBytes>"), and remembers which file it was for the save's check.
    bool read(std::uint64_t maxBytes, const char* what, std::string& content, std::string& error);
    // Whether a save would be refused before anything is written; the reason if so.
    bool checkReplaceable(std::string& error);
    // Replaces the file's content, or creates it, keeping its owner, group, mode, ACL and
    // extended attributes. False with "cannot save: <why>", the file as it was, no
    // temporary file of this run left.
    bool save(const std::string& content, std::string& error);

private:
    FileClaim() = default;
    bool checkUnchanged(std::string& error) const;
    bool checkReplaceable(struct stat& now, std::string& error) const;
    bool removeStaleTemporary(std::string* why = nullptr) const;
    std::string folderPath() const;

    std::string m_path;
    std::string m_name;       // within the folder
    int m_folder = -1;        // the folder, held by its handle
    int m_lock = -1;
    struct stat m_lockStatus {};
    bool m_pipe = false;
    bool m_exists = false;    // the file was there when last looked at by handle
    struct stat m_status {};  // the file as last read or saved
    std::string m_readOnly;
};

// Opens an append-only log (the trace, a recording): created with mode 0666 less the
// umask when missing; a regular file, a FIFO with a reader, and where `devices` says so a
// character device (a terminal, /dev/null). Refused when it is a name a run owns
// (ownedNameOf: one of `protectedFiles`, its lock or temporary file, or the lock or
// temporary file of any file that is there). -1 with the reason otherwise.
enum class Devices { Refused, Accepted };
int openLogForAppend(const std::string& path, const std::vector<std::string>& protectedFiles, Devices devices,
                     std::string& error);

// Whether a log descriptor the process was handed (uhf-reader-record's recording, named
// by VT310_RECORD_FD) may be written: the same checks as a log opened by its name, of its
// kind, its access and the files a run owns. False with the reason otherwise.
bool adoptedLogAccepted(int fd, const std::vector<std::string>& protectedFiles, Devices devices, std::string& error);

}  // namespace vt310base::storage

#endif
