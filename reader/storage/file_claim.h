// SPDX-License-Identifier: MIT
// A claim of one file that a run reads and replaces: the simulated reader's field file,
// a capture's target, a recording replaced as a whole. Taking it opens the file's folder
// once and holds that folder by its handle; from then on the lock, the reads, the
// temporary file and the rename all go through the handle, so that a folder renamed or
// replaced by a symbolic link meanwhile changes nothing: the claim keeps to the file it
// found.
//
// - Only a regular file is claimed. A FIFO, device, socket or directory in its place is
//   named in the error and left as it is; nothing waits on it. A pipe (a FIFO with no
//   name, as `<(command)` gives) is read once, as it comes, and never replaced.
// - The lock is an flock on "<file>.lock" in that folder, made once and never removed,
//   never reached through a symbolic link, with the rights of the file it guards
//   whatever the umask. Once flocked, it is checked to be the file the name still names;
//   the kernel lets go of it when its holder ends in any way.
// - A save writes one temporary file "<file>.saving" beside the file (O_EXCL, flocked
//   while it is written), gives it the old file's owner, group, mode, ACL and extended
//   attributes, makes it reach the disk, and puts it in the file's place. Just before
//   it writes and again just before that last step, it checks that the lock it holds is
//   still the one named and that the file is still the one it read (device, inode, size,
//   modification and change time): otherwise it fails naming what changed, and nothing
//   is written. The last step exchanges the two files and looks at the one it displaced:
//   when that is not the file the run read (another program's rename landed in between),
//   it is exchanged back and the save fails; a file that was not there is made only if it
//   still is not. When the exchange back fails or finds yet another file, each file is
//   looked at where it is: the save holds exactly when the file holds this run's content,
//   and another program's file left under the temporary name is first linked under a
//   name of its own, "<file>.saving-XXXXXX", which nothing removes; the line says where
//   each is. A process killed at any point leaves the old or the new content and at most
//   the one temporary file, which the next holder of the lock removes; no run removes a
//   temporary file another live run is writing.
// - A file that must not be rewritten is not, whoever runs, root included: a file whose
//   mode has no write bit, a file with more than one name (a hard link: a rename would
//   split them), a file in a folder whose mode has no write bit (no lock or temporary
//   file is made there), a pipe, a file whose lock or temporary name would pass NAME_MAX
//   or PATH_MAX, and a save larger than the process may write (RLIMIT_FSIZE). Such a
//   file is still read; its claim holds no lock where none can be made or named.
//
// What a claim cannot stop: a process that removes or replaces a held lock lets a second
// run claim the file alongside the first. Each save checks its lock right before it puts
// its file in place, so only a save that passed that check in the instant before the lock
// went can still land; then the change the other run saved meanwhile may be overwritten
// by it. The file is still always one run's whole content, never a mix, never empty.
// Where the file system cannot exchange two files (renameat2's RENAME_EXCHANGE), the
// last step is a plain rename, and an editor's rename in the instant after the last
// check is overwritten.
#ifndef VT310_STORAGE_FILE_CLAIM_H
#define VT310_STORAGE_FILE_CLAIM_H

#include "unique_fd.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vt310storage {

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

    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // The canonical name (a pipe: the name as given).
    const std::string& path() const { return m_path; }
    bool locked() const { return m_lock.valid(); }
    bool isPipe() const { return m_pipe; }
    // Whether the file was there when the claim last looked at it.
    bool fileExists() const { return m_exists; }
    const std::string& readOnlyReason() const { return m_readOnly; }

    // Reads the whole file, of at most `maxBytes` ("<size> bytes; <what> is at most
    // <maxBytes>"), and remembers which file it was for the save's check.
    bool read(std::uint64_t maxBytes, const char* what, std::string& content, std::string& error);
    // Whether a save would be refused before anything is written; the reason if so.
    bool checkReplaceable(std::string& error);
    // Replaces the file's content, or creates it, keeping its owner, group, mode, ACL and
    // extended attributes. True exactly when the file holds `content` at the end. False
    // with "cannot save: <why>", the file holding another's content (as it was, or
    // another program's that landed meanwhile), no temporary file of this run left.
    bool save(const std::string& content, std::string& error);
    // After a save that returned true: empty, or one line on what else it found, for the
    // caller to show: another program's file displaced by the last step that could not
    // be put back, and where it is now ("... the file it displaced is kept as
    // '<file>.saving-XXXXXX'").
    const std::string& lastSaveNote() const { return m_saveNote; }

private:
    FileClaim() = default;
    // Holds the folder of `canonical` and looks at the file in it; `status` is the file's,
    // or the one a new file would get.
    Outcome holdFolder(const std::string& canonical, Missing missing, struct stat& status, std::string& error);
    // Takes the lock of the file whose rights are `guarded`.
    Outcome takeLock(const struct stat& guarded, std::string& error);
    bool checkUnchanged(std::string& error) const;
    bool checkReplaceable(struct stat& now, std::string& error) const;
    // Opens this run's temporary file, removing one a killed run left.
    UniqueFd createTemporary(std::string& error) const;
    // Gives this run's temporary file the rights of the file it replaces, `former`.
    bool giveFormerRights(int file, const struct stat& former, std::string& error) const;
    // Whether the lock, the file and this run's temporary file (`written`) are still the
    // ones this run holds, read and wrote, just before it puts the file in place.
    bool checkBeforePuttingInPlace(const struct stat& written, std::string& error) const;
    // Puts the written temporary file (`written`, by identity) in the file's place; true
    // when the file holds it. False with why; this run's file is then either still under
    // the temporary name, for the caller to remove, or gone.
    bool putInPlace(const struct stat& written, std::string& error);
    // The end of a save whose exchange displaced another program's file and then tried to
    // exchange it back (`putBack`, or failed with `backCause`).
    bool settleAfterPutBack(const struct stat& written, bool putBack, int backCause, std::string& error);
    // Gives the file under the temporary name a name of its own that no run removes; that
    // name, or empty with why.
    std::string keepAside(std::string& why) const;
    std::string pathInFolder(const std::string& name) const;
    bool removeStaleTemporary(std::string* why = nullptr) const;
    std::string lockName() const;
    std::string temporaryName() const;

    std::string m_path;
    std::string m_name;       // within the folder
    UniqueFd m_folder;        // the folder, held by its handle
    UniqueFd m_lock;
    struct stat m_lockStatus {};
    bool m_pipe = false;
    bool m_exists = false;    // the file was there when last looked at by handle
    struct stat m_status {};  // the file as last read or saved
    std::string m_readOnly;
    std::string m_saveNote;
};

}  // namespace vt310storage

#endif
