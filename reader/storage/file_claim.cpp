// SPDX-License-Identifier: MIT
#include "file_claim.h"

#include "counted.h"
#include "file_names.h"
#include "file_rights.h"
#include "file_status.h"
#include "printable.h"
#include "regular_file.h"
#include "storage_message.h"
#include "write_all.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace vt310storage {

using vt310common::printable;
using vt310common::counted;

namespace {

// The random letters that tell one kept file "<file>.saving-XXXXXX" from another.
constexpr std::size_t kKeptTagBytes = 6;

// Takes an flock without waiting, across signals. False with errno set.
bool tryLock(int fd)
{
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// Opens what `name` names in the held folder to look at it: never through a symbolic
// link, and without waiting on a FIFO.
UniqueFd openToLookAt(int folder, const std::string& name)
{
    return openAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

// Makes the lock file `name` in the folder `folder` with its rights in place before it
// has its name: an unnamed file in the folder gets them, then is linked under the name,
// so that a process killed meanwhile leaves no lock with the rights of its umask. Where
// the file system has no unnamed files, the lock is made under its name and given its
// rights at once. No descriptor, with errno set, EEXIST when the name is taken (also by
// a symbolic link, never followed).
UniqueFd makeLockFile(int folder, const std::string& name, const struct stat& guarded)
{
    UniqueFd unnamed = openAt(folder, ".", O_TMPFILE | O_RDWR, 0600);
    if (unnamed.valid()) {
        giveLockRights(unnamed.get(), guarded);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        if (errno != ENOENT)  // ENOENT: no /proc to name the unnamed file by
            return UniqueFd();
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return UniqueFd();
    }
    UniqueFd named = openAt(folder, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (named.valid())
        giveLockRights(named.get(), guarded);
    return named;
}

// A FIFO that has no name in the file system: a pipe, as `<(command)` or /dev/fd/N give.
bool isUnnamedFifo(const std::string& path, const struct stat& status)
{
    if (!S_ISFIFO(status.st_mode))
        return false;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return true;
    std::free(resolved);
    return false;
}

// Renames `from` to `to` in `folder` with renameat2's `flags`, or with a plain rename
// where the file system or the kernel has no such rename; `plain` says which it was.
bool renameIn(int folder, const std::string& from, const std::string& to, unsigned flags, bool& plain)
{
    plain = false;
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), flags) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    plain = true;
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

}  // namespace

FileClaim::Outcome FileClaim::take(const std::string& path, Missing missing, std::unique_ptr<FileClaim>& claim,
                                   std::string& error)
{
    std::unique_ptr<FileClaim> taken(new FileClaim);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && isUnnamedFifo(path, status)) {
        // A pipe is read once, as it comes; nothing can be put in its place.
        taken->m_path = path;
        taken->m_pipe = true;
        taken->m_readOnly = "it is a pipe, not a regular file";
        claim = std::move(taken);
        return Outcome::ReadOnly;
    }
    const std::string canonical = canonicalPath(path);
    if (canonical.empty()) {
        error = withCause(missing == Missing::Refused ? "cannot read" : "cannot save", errno);
        return Outcome::Failed;
    }
    Outcome outcome = taken->holdFolder(canonical, missing, status, error);
    if (outcome == Outcome::Failed)
        return outcome;
    taken->m_readOnly = nameLimitProblem(canonical);
    // A file no run can lock or replace is changed by none while it is read.
    if (taken->m_readOnly.empty())
        outcome = taken->takeLock(status, error);
    else
        outcome = Outcome::ReadOnly;
    if (outcome == Outcome::Held || outcome == Outcome::ReadOnly)
        claim = std::move(taken);
    return outcome;
}

FileClaim::Outcome FileClaim::holdFolder(const std::string& canonical, Missing missing, struct stat& status,
                                         std::string& error)
{
    m_path = canonical;
    m_name = nameOf(canonical);
    if (m_name.empty()) {  // "/": a folder with no folder of its own to hold
        error = notRegularFile(S_IFDIR);
        return Outcome::Failed;
    }
    m_folder = openAt(AT_FDCWD, folderOf(canonical), O_PATH | O_DIRECTORY);
    if (!m_folder.valid()) {
        error = withCause("cannot read", errno);
        return Outcome::Failed;
    }
    // The file is looked at before its lock is made: a name that is no regular file (a
    // folder, a device, a FIFO) leaves nothing beside it.
    if (lookAt(m_folder.get(), m_name, status)) {
        if (!S_ISREG(status.st_mode)) {
            error = notRegularFile(status.st_mode);
            return Outcome::Failed;
        }
        m_exists = true;
        m_status = status;
    } else if (errno != ENOENT || missing == Missing::Refused) {
        error = withCause("cannot read", errno);
        return Outcome::Failed;
    } else {
        status = newFileStatus();
    }
    return Outcome::Held;
}

FileClaim::Outcome FileClaim::takeLock(const struct stat& guarded, std::string& error)
{
    const int folder = m_folder.get();
    const std::string name = lockName();
    const std::string shown = "lock file '" + printable(lockPathOf(m_path)) + "'";
    // The lock file may be removed or replaced between its open and its flock: the lock
    // counts only once the name is seen to name the file flocked.
    for (int attempt = 0; attempt < 8; ++attempt) {
        UniqueFd lock = openToLookAt(folder, name);
        if (!lock.valid() && errno == ENOENT) {
            struct stat folderStatus {};
            if (::fstat(folder, &folderStatus) == 0 && (folderStatus.st_mode & 0222) == 0) {
                m_readOnly = "cannot create " + shown + ": the folder '" + printable(folderOf(m_path)) +
                             "' is read-only (mode " + modeText(folderStatus.st_mode) + ")";
                return Outcome::ReadOnly;
            }
            lock = makeLockFile(folder, name, guarded);
            if (!lock.valid() && errno == EEXIST)  // made by another process meanwhile
                continue;
            if (!lock.valid()) {
                const int cause = errno;
                const std::string why = withCause("cannot create " + shown, cause);
                if (cause == EACCES || cause == EROFS || cause == EPERM) {
                    m_readOnly = why;
                    return Outcome::ReadOnly;
                }
                error = why;
                return Outcome::Failed;
            }
        }
        if (!lock.valid()) {
            const int cause = errno;
            struct stat there {};
            if (cause == ELOOP)
                error = shown + " is a symbolic link; a lock is never taken through one";
            else if (lookAt(folder, name, there))
                error = withCause(shown + " exists but cannot be opened", cause);
            else
                error = withCause(shown + " cannot be opened", cause);
            return Outcome::Failed;
        }
        struct stat held {};
        if (::fstat(lock.get(), &held) != 0) {
            error = withCause(shown + " cannot be opened", errno);
            return Outcome::Failed;
        }
        if (!S_ISREG(held.st_mode)) {
            error = shown + " " + notRegularFile(held.st_mode);
            return Outcome::Failed;
        }
        if (!tryLock(lock.get())) {
            const int cause = errno;
            error = withCause("cannot lock '" + printable(lockPathOf(m_path)) + "'", cause);
            return cause == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
        }
        if (!stillNames(folder, name, held))
            continue;  // removed or replaced meanwhile: the name's file is the lock
        m_lock = std::move(lock);
        m_lockStatus = held;
        // Only the holder saves, so a temporary file no live run writes was left by a
        // killed save.
        removeStaleTemporary();
        return Outcome::Held;
    }
    error = shown + " was replaced each time it was taken; not held";
    return Outcome::Failed;
}

std::string FileClaim::lockName() const
{
    return lockPathOf(m_name);
}

std::string FileClaim::temporaryName() const
{
    return temporaryPathOf(m_name);
}

// A run writing its temporary file holds an flock on it; one that can be flocked was
// left by a run that ended. It is removed only while the name still names it. False
// when none was removed, with `why` saying what is there, if anything.
bool FileClaim::removeStaleTemporary(std::string* why) const
{
    const std::string name = temporaryName();
    const std::string shown = "the temporary file '" + printable(temporaryPathOf(m_path)) + "'";
    const UniqueFd file = openToLookAt(m_folder.get(), name);
    struct stat status {};
    const auto fail = [&](const std::string& reason) {
        if (why != nullptr)
            *why = shown + " " + reason;
        return false;
    };
    if (!file.valid())
        return fail(errno == ENOENT ? std::string("is gone")
                                    : withCause("is there and cannot be opened to see whose it is", errno));
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail("is there and is not a regular file");
    if (!tryLock(file.get()))
        return fail("is being written by another run");
    if (!stillNames(m_folder.get(), name, status))
        return fail("was replaced while it was looked at");
    if (::unlinkat(m_folder.get(), name.c_str(), 0) != 0)
        return fail(withCause("cannot be removed", errno));
    return true;
}

bool FileClaim::read(std::uint64_t maxBytes, const char* what, std::string& content, std::string& error)
{
    UniqueFd file;
    if (m_pipe) {
        file = openAt(AT_FDCWD, m_path, O_RDONLY | O_NONBLOCK);
        if (file.valid())
            ::fcntl(file.get(), F_SETFL, 0);  // a pipe's writer has its time
    } else {
        file = openToLookAt(m_folder.get(), m_name);
    }
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0) {
        error = withCause("cannot read", errno);
        return false;
    }
    if (!S_ISREG(status.st_mode) && !(m_pipe && S_ISFIFO(status.st_mode))) {
        error = notRegularFile(status.st_mode);
        return false;
    }
    if (!readOpenFile(file.get(), status, maxBytes, what, content, error))
        return false;
    if (!m_pipe && ::fstat(file.get(), &status) == 0) {
        m_exists = true;
        m_status = status;
    }
    return true;
}

// Whether the lock this run holds is still the one named, and the file still the one it
// read (or still missing).
bool FileClaim::checkUnchanged(std::string& error) const
{
    const std::string shownLock = "the lock file '" + printable(lockPathOf(m_path)) + "'";
    int cause = 0;
    switch (whatNameHolds(m_folder.get(), lockName(), m_lockStatus, cause)) {
    case NameHolds::ThatFile:
        break;
    case NameHolds::Unknown:
        // Not gone: out of reach, as when the folder lost its search right meanwhile.
        error = withCause("cannot save: cannot look at " + shownLock + " any more", cause);
        return false;
    case NameHolds::Nothing:
    case NameHolds::AnotherFile:
        error = "cannot save: " + shownLock + " was removed or replaced while this run held it";
        return false;
    }
    struct stat named {};
    const bool exists = lookAt(m_folder.get(), m_name, named);
    if (!exists && errno != ENOENT) {
        error = withCause("cannot save", errno);
        return false;
    }
    if (exists != m_exists || (exists && !sameContent(named, m_status))) {
        error = std::string("cannot save: the file was ") +
                (!exists ? "removed" : !m_exists ? "made by another process" : "replaced or changed") +
                " since this run read it";
        return false;
    }
    return true;
}

bool FileClaim::checkReplaceable(std::string& error)
{
    struct stat now {};
    return checkReplaceable(now, error);
}

bool FileClaim::checkReplaceable(struct stat& now, std::string& error) const
{
    if (!m_readOnly.empty()) {
        error = "cannot save: " + m_readOnly;
        return false;
    }
    if (!checkUnchanged(error))
        return false;
    struct stat folder {};
    if (::fstat(m_folder.get(), &folder) == 0 && (folder.st_mode & 0222) == 0) {
        error = "cannot save: the folder '" + printable(folderOf(m_path)) + "' is read-only (mode " +
                modeText(folder.st_mode) + "); no temporary file is made there";
        return false;
    }
    if (!m_exists)
        return true;
    // The file as it is now: its rights and names may have changed since it was read.
    if (!lookAt(m_folder.get(), m_name, now)) {
        error = withCause("cannot save", errno);
        return false;
    }
    // Looked at by the mode alone: root may write anything, but a file its owner made
    // read-only is not rewritten behind their back, whoever runs.
    if ((now.st_mode & 0222) == 0) {
        error = "cannot save: the file is read-only (mode " + modeText(now.st_mode) + ")";
        return false;
    }
    if (now.st_nlink > 1) {
        error = "cannot save: the file has " + std::to_string(now.st_nlink) +
                " names (hard links); replacing it would split them";
        return false;
    }
    if (::faccessat(m_folder.get(), m_name.c_str(), W_OK, AT_EACCESS) != 0) {
        error = withCause("cannot save", errno);
        return false;
    }
    return true;
}

UniqueFd FileClaim::createTemporary(std::string& error) const
{
    const std::string name = temporaryName();
    const auto create = [&] {
        // Private until it has the old file's rights: its content may not be for everyone.
        return openAt(m_folder.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, m_exists ? 0600 : 0666);
    };
    UniqueFd file = create();
    if (file.valid())
        return file;
    // One there already: a killed run's is removed, a live run's is left alone.
    std::string cause = withCause("cannot save", errno);
    std::string why;
    if (errno == EEXIST && removeStaleTemporary(&why)) {
        file = create();
        cause = withCause("cannot save", errno);
    } else if (!why.empty()) {
        cause = "cannot save: " + why;
    }
    if (!file.valid())
        error = cause;
    return file;
}

namespace {

// Whether the process may write a file of `bytes` (RLIMIT_FSIZE); why not, if not.
bool withinFileSizeLimit(std::size_t bytes, std::string& error)
{
    struct rlimit sizeLimit {};
    if (::getrlimit(RLIMIT_FSIZE, &sizeLimit) != 0 || sizeLimit.rlim_cur == RLIM_INFINITY ||
        bytes <= sizeLimit.rlim_cur)
        return true;
    error = "cannot save: " + counted(static_cast<long long>(bytes), "byte", "bytes") +
            ", over this process's file size limit of " + std::to_string(sizeLimit.rlim_cur) +
            " bytes (RLIMIT_FSIZE, ulimit -f)";
    return false;
}

// Flocks this run's new temporary file, so that no other run takes it for a killed
// save's, and learns which file it is. False with why.
bool lockAndIdentify(int file, struct stat& written, std::string& error)
{
    if (tryLock(file) && ::fstat(file, &written) == 0)
        return true;
    error = withCause("cannot save", errno);
    return false;
}

// Removes this run's temporary file when a save ends without putting it in place, and
// only while the name still names it: whatever another program put there is left alone.
class TemporaryFileUndo {
public:
    TemporaryFileUndo(int folder, std::string name, const struct stat& written)
        : m_folder(folder), m_name(std::move(name)), m_written(written)
    {
    }
    ~TemporaryFileUndo()
    {
        if (m_armed && stillNames(m_folder, m_name, m_written))
            ::unlinkat(m_folder, m_name.c_str(), 0);
    }
    TemporaryFileUndo(const TemporaryFileUndo&) = delete;
    TemporaryFileUndo& operator=(const TemporaryFileUndo&) = delete;

    // The file is in place (or another program's took its name): nothing to undo.
    void dismiss() { m_armed = false; }

private:
    int m_folder;
    std::string m_name;
    struct stat m_written;
    bool m_armed = true;
};

// Writes the whole content into this run's temporary file. False with why.
bool writeContent(int file, const std::string& content, std::string& error)
{
    if (writeAllWithoutSignals(file, content.data(), content.size()))
        return true;
    error = withCause("cannot save", errno);
    return false;
}

}  // namespace

bool FileClaim::giveFormerRights(int file, const struct stat& former, std::string& error) const
{
    if (!m_exists)
        return true;  // a new file keeps the rights it was made with
    // The file this run read, opened again through the folder's handle to read its
    // attributes; one it cannot open again (its rights taken away meanwhile) keeps none,
    // as one on a file system without them.
    UniqueFd formerFile = openToLookAt(m_folder.get(), m_name);
    struct stat opened {};
    if (formerFile.valid() && (::fstat(formerFile.get(), &opened) != 0 || !sameFile(opened, former)))
        formerFile.reset();
    std::string why;
    if (giveRightsOf(former, formerFile.get(), file, why))
        return true;
    error = "cannot save: " + why;
    return false;
}

// The last look before the file is put in place: the lock, the file and the temporary
// file are still the ones this run holds, read and wrote.
bool FileClaim::checkBeforePuttingInPlace(const struct stat& written, std::string& error) const
{
    if (!checkUnchanged(error))
        return false;
    if (stillNames(m_folder.get(), temporaryName(), written))
        return true;
    error = "cannot save: the temporary file '" + printable(temporaryPathOf(m_path)) +
            "' was removed or replaced while it was written";
    return false;
}

bool FileClaim::save(const std::string& content, std::string& error)
{
    m_saveNote.clear();
    struct stat former {};
    if (!checkReplaceable(former, error) || !withinFileSizeLimit(content.size(), error))
        return false;
    UniqueFd file = createTemporary(error);
    struct stat written {};
    if (!file.valid() || !lockAndIdentify(file.get(), written, error))
        return false;
    TemporaryFileUndo undo(m_folder.get(), temporaryName(), written);
    if (!writeContent(file.get(), content, error) || !giveFormerRights(file.get(), former, error))
        return false;
    if (::fsync(file.get()) != 0) {
        error = withCause("cannot save", errno);
        return false;
    }
    if (!checkBeforePuttingInPlace(written, error) || !putInPlace(written, error))
        return false;
    undo.dismiss();
    struct stat now {};
    if (::fstat(file.get(), &now) == 0) {
        m_status = now;
        m_exists = true;
    }
    file.close();
    // The directory entry of a rename reaches the disk only when the directory does.
    const UniqueFd folder = openAt(m_folder.get(), ".", O_RDONLY | O_DIRECTORY);
    if (folder.valid())
        ::fsync(folder.get());  // the change is made either way; this only hastens it to the disk
    return true;
}

bool FileClaim::putInPlace(const struct stat& written, std::string& error)
{
    const int folder = m_folder.get();
    const std::string temporary = temporaryName();
    bool plain = false;
    if (!m_exists) {
        // Made only while no other process has made the file since it was looked at.
        if (renameIn(folder, temporary, m_name, RENAME_NOREPLACE, plain))
            return true;
        error = errno == EEXIST ? std::string("cannot save: the file was made by another process since this run read it")
                                : withCause("cannot save", errno);
        return false;
    }
    // The two files change places in one step, and the one displaced is looked at: a
    // rename of another program's that landed after the last check is found there.
    if (!renameIn(folder, temporary, m_name, RENAME_EXCHANGE, plain)) {
        error = errno == ENOENT ? std::string("cannot save: the file was removed since this run read it")
                                : withCause("cannot save", errno);
        return false;
    }
    if (plain)
        return true;  // the old file is gone with the rename; nothing is left to look at
    // The exchange itself gives the displaced file a new change time: the file is known
    // by its identity, size and modification time here, its change time having been
    // compared at the last check.
    struct stat displaced {};
    if (lookAt(folder, temporary, displaced) && sameFileAndModification(displaced, m_status)) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return true;
    }
    // Another program's file: exchanged back into its place, and this run's content goes.
    const bool putBack = ::renameat2(folder, temporary.c_str(), folder, m_name.c_str(), RENAME_EXCHANGE) == 0;
    const int backCause = putBack ? 0 : errno;
    return settleAfterPutBack(written, putBack, backCause, error);
}

// Once the put back was tried, each file is looked at where it is now: the save holds
// exactly when the file holds this run's content. Another program's file left under the
// temporary name, which the next claim removes as a killed save's, is given a name of
// its own first; the line says where each content is.
bool FileClaim::settleAfterPutBack(const struct stat& written, bool putBack, int backCause, std::string& error)
{
    const std::string shownFile = "'" + printable(m_path) + "'";
    const std::string shownTemporary = "'" + printable(temporaryPathOf(m_path)) + "'";
    int temporaryCause = 0;
    const NameHolds atTemporary = whatNameHolds(m_folder.get(), temporaryName(), written, temporaryCause);
    if (putBack && atTemporary == NameHolds::ThatFile) {
        // The usual end: the other program's file is back; the caller removes this run's.
        error = "cannot save: the file was replaced or changed since this run read it";
        return false;
    }
    std::string keptAs;
    std::string keepCause;
    if (atTemporary == NameHolds::AnotherFile)
        keptAs = keepAside(keepCause);
    int fileCause = 0;
    const NameHolds inPlace = whatNameHolds(m_folder.get(), m_name, written, fileCause);

    std::string what = "the file was replaced or changed since this run read it";
    what += putBack ? ", and again while this run put it back" : " and could not be put back (" + causeOf(backCause) + ")";
    what += ": ";
    switch (inPlace) {
    case NameHolds::ThatFile:
        what += "this run's content is in " + shownFile;
        break;
    case NameHolds::AnotherFile:
        what += putBack ? "the file it put back is in " + shownFile
                        : "another program's file took this run's place in " + shownFile;
        break;
    case NameHolds::Nothing:
        what += shownFile + " was removed";
        break;
    case NameHolds::Unknown:
        what += withCause(shownFile + " cannot be looked at", fileCause);
        break;
    }
    const std::string displacedOne = putBack ? "the one that took this run's place" : "the file it displaced";
    switch (atTemporary) {
    case NameHolds::AnotherFile:
        if (!keptAs.empty())
            what += ", " + displacedOne + " is kept as '" + printable(pathInFolder(keptAs)) + "'";
        else
            what += ", " + displacedOne + " is left in " + shownTemporary +
                    ", which the next run to claim the file removes: it could not be given a name of its own (" +
                    keepCause + ")";
        break;
    case NameHolds::Nothing:
        what += ", " + displacedOne + " was removed from " + shownTemporary + " by another program";
        break;
    case NameHolds::Unknown:
        what += ", " + withCause(shownTemporary + " cannot be looked at", temporaryCause);
        break;
    case NameHolds::ThatFile:  // the caller removes it
        break;
    }
    if (inPlace == NameHolds::ThatFile) {
        // The file holds this run's content, so the change is kept, whatever else it found.
        m_saveNote = what;
        return true;
    }
    error = "cannot save: " + what;
    return false;
}

std::string FileClaim::pathInFolder(const std::string& name) const
{
    const std::string folder = folderOf(m_path);
    return (folder == "/" ? folder : folder + "/") + name;
}

// Gives the file under the temporary name a second name, "<file>.saving-XXXXXX", that no
// run removes, then takes the temporary name away only while it still names that file:
// whatever another program does meanwhile, no content is lost. The name kept, or empty
// with `why`.
std::string FileClaim::keepAside(std::string& why) const
{
    const int folder = m_folder.get();
    const std::string temporary = temporaryName();
    // Within NAME_MAX: a file name near the limit gives up its last bytes to the suffix.
    std::string base = m_name;
    const std::size_t suffixBytes = temporaryPathOf(std::string()).size() + 1 + kKeptTagBytes;
    if (base.size() + suffixBytes > NAME_MAX)
        base.resize(NAME_MAX - suffixBytes);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::mt19937 pick(entropy());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = temporaryPathOf(base) + "-";
        for (std::size_t i = 0; i < kKeptTagBytes; ++i)
            name += letters[letter(pick)];
        // A link never replaces a name. Where no hard link can be made (a file system
        // without them, or EPERM for another user's file where the system protects hard
        // links), a rename that does not replace one either.
        if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
            int cause = errno;
            if (cause == EPERM || cause == EOPNOTSUPP || cause == EMLINK) {
                if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
                    return name;
                cause = errno;
            }
            if (cause == EEXIST)
                continue;
            why = causeOf(cause);
            return std::string();
        }
        struct stat kept {};
        if (lookAt(folder, name, kept) && stillNames(folder, temporary, kept))
            ::unlinkat(folder, temporary.c_str(), 0);
        return name;
    }
    why = "every name tried was taken";
    return std::string();
}

}  // namespace vt310storage
