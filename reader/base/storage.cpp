// SPDX-License-Identifier: MIT
#include "storage.h"

#include "counted.h"
#include "printable.h"
#include "write_all.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vt310base::storage {

namespace {

std::string causeOf(int error)
{
    return std::strerror(error);
}

// Closes the descriptor when it goes out of scope, unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports a failure (a file system that writes back on close).
    bool close()
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::string notRegular(mode_t mode)
{
    return "is " + kindOf(mode) + ", not a regular file";
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the extended attributes of the open file `from` (the POSIX ACL among them,
// which lives in "system.posix_acl_access") onto the open file `to`, by their handles:
// no path through /proc, which a chroot or a small container may not have. An attribute
// the file system or the caller's rights refuse is left out: the rest is still copied.
void copyExtendedAttributes(int from, int to)
{
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize <= 0)
        return;
    std::string names(static_cast<std::size_t>(listSize), '\0');
    const ssize_t listed = ::flistxattr(from, names.data(), names.size());
    if (listed <= 0)
        return;
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t start = 0; start < names.size();) {
        const std::string name = names.c_str() + start;
        start += name.size() + 1;
        const ssize_t valueSize = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (valueSize < 0)
            continue;
        std::string value(static_cast<std::size_t>(valueSize), '\0');
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0)
            continue;
        ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
    }
}

// Gives a new lock file the owner and group of the file it guards, where this user may
// (else it stays this user's), and the read and write bits of that file: flock needs
// only a descriptor, opening one only read access, so whoever may read or write the file
// gets read access to its lock.
void giveLockRights(int fd, const struct stat& guarded)
{
    if (guarded.st_uid != ::geteuid() || guarded.st_gid != ::getegid()) {
        const uid_t owner = ::geteuid() == 0 ? guarded.st_uid : static_cast<uid_t>(-1);
        [[maybe_unused]] const int given = ::fchown(fd, owner, guarded.st_gid);
    }
    mode_t mode = guarded.st_mode & 0666;
    mode |= (mode & 0222) << 1;
    ::fchmod(fd, mode);
}

// The rights a file made now gets: 0666 less the umask, this user's.
struct stat newFileStatus()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    status.st_mode = S_IFREG | (0666 & ~mask);
    status.st_uid = ::geteuid();
    status.st_gid = ::getegid();
    return status;
}

// Makes the lock file `name` in the folder `folder` with its rights in place before it
// has its name: an unnamed file in the folder gets them, then is linked under the name,
// so that a process killed meanwhile leaves no lock with the rights of its umask. Where
// the file system has no unnamed files, the lock is made under its name and given its
// rights at once. -1 with errno set, EEXIST when the name is taken (also by a symbolic
// link, never followed).
int makeLockFile(int folder, const std::string& name, const struct stat& guarded)
{
    const int unnamed = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        giveLockRights(unnamed, guarded);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        const int cause = errno;
        ::close(unnamed);
        errno = cause;
        if (cause != ENOENT)  // ENOENT: no /proc to name the unnamed file by
            return -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            0600);
    if (fd >= 0)
        giveLockRights(fd, guarded);
    return fd;
}

// Takes an flock without waiting, across signals. False with errno set.
bool tryLock(int fd)
{
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string kindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "not a regular file";
    }
}

std::string canonicalPath(const std::string& path)
{
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string result(resolved);
        std::free(resolved);
        return result;
    }
    if (errno != ENOENT)
        return std::string();
    // A file that is not there yet: its folder's canonical name and its own, unless the
    // name is a dangling symbolic link or no file name at all.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat status {};
    if (name.empty() || name == "." || name == ".." || ::lstat(path.c_str(), &status) == 0) {
        errno = ENOENT;
        return std::string();
    }
    char* folder = ::realpath(folderOf(path).c_str(), nullptr);
    if (folder == nullptr)
        return std::string();
    std::string result(folder);
    std::free(folder);
    return (result == "/" ? result : result + "/") + name;
}

bool statRegularFile(const std::string& path, struct stat& status, std::string& error)
{
    if (::stat(path.c_str(), &status) != 0) {
        error = "cannot read: " + causeOf(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = notRegular(status.st_mode);
        return false;
    }
    return true;
}

int openRegularFile(const std::string& path, struct stat& status, std::string& error)
{
    // Looked at before it is opened, so that no device is opened at all; opened without
    // blocking, so that a FIFO put in its place meanwhile does not hold the caller.
    if (!statRegularFile(path, status, error))
        return -1;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        error = "cannot read: " + causeOf(errno);
        return -1;
    }
    if (::fstat(file.get(), &status) != 0) {
        error = "cannot read: " + causeOf(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = notRegular(status.st_mode);
        return -1;
    }
    return file.release();
}

namespace {

// Reads the open file `fd`, a regular file or a pipe whose `status` was just taken, to
// its end into `content`: at most `maxBytes`, whatever its size said or it grew to.
bool readOpenFile(int fd, const struct stat& status, std::uint64_t maxBytes, const char* what,
                  std::string& content, std::string& error)
{
    const auto tooLarge = [&](std::uint64_t size) {
        error = counted(static_cast<long long>(size), "byte", "bytes") + "; " + what + " is at most " +
                std::to_string(maxBytes);
        return false;
    };
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return tooLarge(static_cast<std::uint64_t>(status.st_size));
    content.clear();
    if (S_ISREG(status.st_mode))
        content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read: " + causeOf(errno);
            return false;
        }
        if (got == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > maxBytes)  // grown since it was looked at
            return tooLarge(content.size());
    }
}

}  // namespace

bool readRegularFile(const std::string& path, std::uint64_t maxBytes, const char* what, std::string& content,
                     std::string& error)
{
    struct stat status {};
    Descriptor file(openRegularFile(path, status, error));
    if (file.get() < 0)
        return false;
    return readOpenFile(file.get(), status, maxBytes, what, content, error);
}

std::string lockPathOf(const std::string& canonicalFile)
{
    return canonicalFile + ".lock";
}

std::string temporaryPathOf(const std::string& canonicalFile)
{
    return canonicalFile + ".saving";
}

namespace {

const char kLockSuffix[] = ".lock";
const char kTemporarySuffix[] = ".saving";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file name part of a path.
std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a file of this name cannot have its lock and temporary file beside it: the longer
// of the two, the temporary, would pass the system's limit of a name or of a path.
std::string nameLimitProblem(const std::string& canonical)
{
    const std::string name = nameOf(canonical);
    const auto over = [&](const char* suffix) -> std::string {
        const std::size_t nameBytes = name.size() + std::strlen(suffix);
        if (nameBytes > NAME_MAX)
            return "its " + std::string(suffix == kLockSuffix ? "lock" : "temporary") + " file '" +
                   printable(canonical + suffix) + "' would have a name of " + std::to_string(nameBytes) +
                   " bytes, over the system's limit of " + std::to_string(NAME_MAX) + " (NAME_MAX)";
        const std::size_t pathBytes = canonical.size() + std::strlen(suffix) + 1;
        if (pathBytes > PATH_MAX)
            return "its " + std::string(suffix == kLockSuffix ? "lock" : "temporary") + " file '" +
                   printable(canonical + suffix) + "' would have a path of " + std::to_string(pathBytes) +
                   " bytes with its end, over the system's limit of " + std::to_string(PATH_MAX) + " (PATH_MAX)";
        return std::string();
    };
    // The lock first: when it cannot be named, it is the file a change needs first.
    std::string problem = over(kLockSuffix);
    if (problem.empty())
        problem = over(kTemporarySuffix);
    return problem;
}

// The same file with the same content, as far as its status tells: the change time too,
// which no program can set back, so a rewrite in place that restores the modification
// time (cp -p, touch -r) is still seen.
bool sameContent(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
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

}  // namespace

std::string ownedNameOf(const std::string& path, const std::vector<std::string>& files)
{
    const std::string canonical = canonicalPath(path);
    if (canonical.empty())
        return std::string();
    for (const std::string& file : files) {
        if (file.empty())
            continue;
        const std::string owned = canonicalPath(file);
        if (owned.empty())
            continue;
        if (canonical == owned)
            return "is the field file '" + printable(file) + "'";
        if (canonical == lockPathOf(owned))
            return "is the lock file of the field file '" + printable(file) + "'";
        if (canonical == temporaryPathOf(owned))
            return "is the temporary file of the field file '" + printable(file) + "'";
    }
    // The lock or temporary file of a file that is there, whichever program owns it.
    for (const char* suffix : {kLockSuffix, kTemporarySuffix}) {
        if (!endsWith(canonical, suffix))
            continue;
        const std::string stem = canonical.substr(0, canonical.size() - std::strlen(suffix));
        struct stat status {};
        if (::stat(stem.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return std::string("is the ") + (suffix == kLockSuffix ? "lock" : "temporary") + " file of '" +
                   printable(stem) + "'";
    }
    return std::string();
}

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
        error = (missing == Missing::Refused ? "cannot read: " : "cannot save: ") + causeOf(errno);
        return Outcome::Failed;
    }
    taken->m_path = canonical;
    taken->m_name = nameOf(canonical);
    if (taken->m_name.empty()) {  // "/": a folder with no folder of its own to hold
        error = notRegular(S_IFDIR);
        return Outcome::Failed;
    }
    taken->m_folder = ::open(folderOf(canonical).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (taken->m_folder < 0) {
        error = "cannot read: " + causeOf(errno);
        return Outcome::Failed;
    }
    const int folder = taken->m_folder;
    // The file is looked at before its lock is made: a name that is no regular file (a
    // folder, a device, a FIFO) leaves nothing beside it.
    if (::fstatat(folder, taken->m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode)) {
            error = notRegular(status.st_mode);
            return Outcome::Failed;
        }
        taken->m_exists = true;
        taken->m_status = status;
    } else if (errno != ENOENT || missing == Missing::Refused) {
        error = "cannot read: " + causeOf(errno);
        return Outcome::Failed;
    } else {
        status = newFileStatus();
    }
    taken->m_readOnly = nameLimitProblem(canonical);
    if (!taken->m_readOnly.empty()) {
        // No run can lock or replace this file, so none changes it while it is read.
        claim = std::move(taken);
        return Outcome::ReadOnly;
    }

    const std::string lockName = taken->m_name + kLockSuffix;
    const std::string lockShown = "lock file '" + printable(canonical + kLockSuffix) + "'";
    // The lock file may be removed or replaced between its open and its flock: the lock
    // counts only once the name is seen to name the file flocked.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::openat(folder, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == ENOENT) {
            struct stat folderStatus {};
            if (::fstat(folder, &folderStatus) == 0 && (folderStatus.st_mode & 0222) == 0) {
                taken->m_readOnly = "cannot create " + lockShown + ": the folder '" + printable(folderOf(canonical)) +
                                    "' is read-only (mode " + modeText(folderStatus.st_mode) + ")";
                claim = std::move(taken);
                return Outcome::ReadOnly;
            }
            fd = makeLockFile(folder, lockName, status);
            if (fd < 0 && errno == EEXIST)  // made by another process meanwhile
                continue;
            if (fd < 0) {
                const int cause = errno;
                const std::string why = "cannot create " + lockShown + ": " + causeOf(cause);
                if (cause == EACCES || cause == EROFS || cause == EPERM) {
                    taken->m_readOnly = why;
                    claim = std::move(taken);
                    return Outcome::ReadOnly;
                }
                error = why;
                return Outcome::Failed;
            }
        }
        if (fd < 0 && errno == ELOOP) {
            error = lockShown + " is a symbolic link; a lock is never taken through one";
            return Outcome::Failed;
        }
        if (fd < 0) {
            const int cause = errno;
            struct stat there {};
            const bool exists = ::fstatat(folder, lockName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
            error = lockShown + (exists ? " exists but cannot be opened: " : " cannot be opened: ") + causeOf(cause);
            return Outcome::Failed;
        }
        Descriptor file(fd);
        struct stat held {};
        if (::fstat(file.get(), &held) != 0) {
            error = lockShown + " cannot be opened: " + causeOf(errno);
            return Outcome::Failed;
        }
        if (!S_ISREG(held.st_mode)) {
            error = lockShown + " " + notRegular(held.st_mode);
            return Outcome::Failed;
        }
        if (!tryLock(file.get())) {
            const int cause = errno;
            error = "cannot lock '" + printable(canonical + kLockSuffix) + "': " + causeOf(cause);
            return cause == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
        }
        struct stat named {};
        if (::fstatat(folder, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, held))
            continue;  // removed or replaced meanwhile: the name's file is the lock
        taken->m_lock = file.release();
        taken->m_lockStatus = held;
        // Only the holder saves, so a temporary file no live run writes was left by a
        // killed save.
        taken->removeStaleTemporary();
        claim = std::move(taken);
        return Outcome::Held;
    }
    error = lockShown + " was replaced each time it was taken; not held";
    return Outcome::Failed;
}

FileClaim::~FileClaim()
{
    if (m_lock >= 0)
        ::close(m_lock);  // closing the only descriptor of the open file lets go of the lock
    if (m_folder >= 0)
        ::close(m_folder);
}

std::string FileClaim::folderPath() const
{
    return folderOf(m_path);
}

// A run writing its temporary file holds an flock on it; one that can be flocked was
// left by a run that ended. It is removed only while the name still names it. False
// when none was removed, with `why` saying what is there, if anything.
bool FileClaim::removeStaleTemporary(std::string* why) const
{
    const std::string name = m_name + kTemporarySuffix;
    const std::string shown = "the temporary file '" + printable(m_path + kTemporarySuffix) + "'";
    Descriptor file(::openat(m_folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    struct stat named {};
    const auto fail = [&](const std::string& reason) {
        if (why != nullptr)
            *why = shown + " " + reason;
        return false;
    };
    if (file.get() < 0)
        return fail(errno == ENOENT ? std::string("is gone")
                                    : "is there and cannot be opened to see whose it is: " + causeOf(errno));
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail("is there and is not a regular file");
    if (!tryLock(file.get()))
        return fail("is being written by another run");
    if (::fstatat(m_folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, status))
        return fail("was replaced while it was looked at");
    if (::unlinkat(m_folder, name.c_str(), 0) != 0)
        return fail("cannot be removed: " + causeOf(errno));
    return true;
}

bool FileClaim::read(std::uint64_t maxBytes, const char* what, std::string& content, std::string& error)
{
    Descriptor file(-1);
    if (m_pipe) {
        file.reset(::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (file.get() >= 0)
            ::fcntl(file.get(), F_SETFL, 0);  // a pipe's writer has its time
    } else {
        file.reset(
            ::openat(m_folder, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    }
    if (file.get() < 0) {
        error = "cannot read: " + causeOf(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = "cannot read: " + causeOf(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode) && !(m_pipe && S_ISFIFO(status.st_mode))) {
        error = notRegular(status.st_mode);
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
    struct stat named {};
    const bool lockThere = ::fstatat(m_folder, (m_name + kLockSuffix).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!lockThere && errno != ENOENT) {
        // Not gone: out of reach, as when the folder lost its search right meanwhile.
        error = "cannot save: cannot look at the lock file '" + printable(m_path + kLockSuffix) +
                "' any more: " + causeOf(errno);
        return false;
    }
    if (!lockThere || !sameFile(named, m_lockStatus)) {
        error = "cannot save: the lock file '" + printable(m_path + kLockSuffix) +
                "' was removed or replaced while this run held it";
        return false;
    }
    const bool exists = ::fstatat(m_folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        error = "cannot save: " + causeOf(errno);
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
    if (::fstat(m_folder, &folder) == 0 && (folder.st_mode & 0222) == 0) {
        error = "cannot save: the folder '" + printable(folderPath()) + "' is read-only (mode " +
                modeText(folder.st_mode) + "); no temporary file is made there";
        return false;
    }
    if (!m_exists)
        return true;
    // The file as it is now: its rights and names may have changed since it was read.
    if (::fstatat(m_folder, m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        error = "cannot save: " + causeOf(errno);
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
    if (::faccessat(m_folder, m_name.c_str(), W_OK, AT_EACCESS) != 0) {
        error = "cannot save: " + causeOf(errno);
        return false;
    }
    return true;
}

bool FileClaim::save(const std::string& content, std::string& error)
{
    struct stat former {};
    if (!checkReplaceable(former, error))
        return false;
    struct rlimit sizeLimit {};
    if (::getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
        content.size() > sizeLimit.rlim_cur) {
        error = "cannot save: " + counted(static_cast<long long>(content.size()), "byte", "bytes") +
                ", over this process's file size limit of " +
                std::to_string(sizeLimit.rlim_cur) + " bytes (RLIMIT_FSIZE, ulimit -f)";
        return false;
    }
    const std::string temporary = m_name + kTemporarySuffix;
    const auto create = [&] {
        // Private until it has the old file's rights: its content may not be for everyone.
        return ::openat(m_folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        m_exists ? 0600 : 0666);
    };
    Descriptor file(create());
    if (file.get() < 0) {
        // One there already: a killed run's is removed, a live run's is left alone.
        std::string cause = causeOf(errno);
        if (errno == EEXIST && removeStaleTemporary(&cause)) {
            file.reset(create());
            cause = causeOf(errno);
        }
        if (file.get() < 0) {
            error = "cannot save: " + cause;
            return false;
        }
    }
    struct stat written {};
    bool saved = tryLock(file.get()) && ::fstat(file.get(), &written) == 0;
    saved = saved && writeAllWithoutSignals(file.get(), content.data(), content.size());
    // The owner first: changing it clears the set-user and set-group bits the mode
    // restores; the mode before the ACL, which would otherwise lose its mask.
    // A save that cannot keep them says which: a user may give a file only a group of
    // their own, and only root another owner.
    std::string ownership;
    if (saved && m_exists && (former.st_uid != ::geteuid() || former.st_gid != ::getegid())) {
        saved = ::fchown(file.get(), former.st_uid, former.st_gid) == 0;
        if (!saved)
            ownership = former.st_uid != ::geteuid()
                            ? "cannot give the new file the field's owner (uid " + std::to_string(former.st_uid) +
                                  ") and group (gid " + std::to_string(former.st_gid) + "): "
                            : "cannot give the new file the field's group (gid " + std::to_string(former.st_gid) +
                                  "), which is not one of this user's: ";
    }
    if (saved && m_exists)
        saved = ::fchmod(file.get(), former.st_mode & 07777) == 0;
    if (saved && m_exists) {
        // The file this run read, opened again through the folder's handle to read its
        // attributes; one it cannot open again (its rights taken away meanwhile) keeps
        // none, as one on a file system without them.
        Descriptor formerFile(::openat(m_folder, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (formerFile.get() >= 0 && ::fstat(formerFile.get(), &opened) == 0 && sameFile(opened, former))
            copyExtendedAttributes(formerFile.get(), file.get());
    }
    if (saved)
        saved = ::fsync(file.get()) == 0;
    std::string cause = saved ? std::string() : "cannot save: " + ownership + causeOf(errno);
    // The last look before the rename: the lock, the file and the temporary file are
    // still the ones this run holds, read and wrote.
    struct stat named {};
    if (saved && !checkUnchanged(cause))
        saved = false;
    if (saved && (::fstatat(m_folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                  !sameFile(named, written))) {
        cause = "cannot save: the temporary file '" + printable(m_path + kTemporarySuffix) +
                "' was removed or replaced while it was written";
        saved = false;
    }
    if (saved && ::renameat(m_folder, temporary.c_str(), m_folder, m_name.c_str()) != 0) {
        cause = "cannot save: " + causeOf(errno);
        saved = false;
    }
    if (!saved) {
        error = cause;
        if (::fstatat(m_folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, written))
            ::unlinkat(m_folder, temporary.c_str(), 0);
        return false;
    }
    struct stat now {};
    if (::fstat(file.get(), &now) == 0) {
        m_status = now;
        m_exists = true;
    }
    file.close();
    // The directory entry of a rename reaches the disk only when the directory does.
    const int folder = ::openat(m_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);  // the change is made either way; this only hastens it to the disk
        ::close(folder);
    }
    return true;
}

namespace {

// The descriptor of this process that `path` names (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N), when it is open and still the file the name reaches; -1
// otherwise. Opening such a name again would give a second handle with an offset of its
// own, which writes over what the first one writes (a shell's `2>log`).
int descriptorNamedBy(const std::string& path)
{
    int number = -1;
    if (path == "/dev/stdin")
        number = 0;
    else if (path == "/dev/stdout")
        number = 1;
    else if (path == "/dev/stderr")
        number = 2;
    else {
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            const std::string start(prefix);
            if (path.compare(0, start.size(), start) != 0 || path.size() == start.size() ||
                path.size() > start.size() + 9)
                continue;
            const std::string digits = path.substr(start.size());
            if (digits.find_first_not_of("0123456789") == std::string::npos)
                number = std::stoi(digits);
        }
    }
    struct stat held {};
    struct stat named {};
    if (number < 0 || ::fstat(number, &held) != 0)
        return -1;
    // Where /proc is not mounted the name reaches nothing: the descriptor is what it meant.
    if (::stat(path.c_str(), &named) == 0 && !sameFile(named, held))
        return -1;
    return number;
}

}  // namespace

namespace {

// What a log may be: a regular file, a FIFO, and where the caller takes them, a character
// device (a terminal, /dev/null). A folder fails at the open by itself. False with why.
bool logKindAccepted(mode_t mode, Devices devices, std::string& error)
{
    if (S_ISREG(mode) || S_ISFIFO(mode) || S_ISDIR(mode) || (S_ISCHR(mode) && devices == Devices::Accepted))
        return true;
    error = "is " + kindOf(mode) + ", not a regular file or a FIFO" +
            (devices == Devices::Accepted ? " or a character device" : "");
    return false;
}

// Whether the open log `fd` may be written: of a kind a log may be, open for writing,
// and none of `protectedFiles` or their locks, whatever name reached it. False with why.
bool openLogAccepted(int fd, const std::vector<std::string>& protectedFiles, Devices devices, std::string& error)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = causeOf(errno);
        return false;
    }
    if (!logKindAccepted(status.st_mode, devices, error))
        return false;
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        error = "is open for reading only";
        return false;
    }
    for (const std::string& file : protectedFiles) {
        if (file.empty())
            continue;
        const std::string protectedCanonical = canonicalPath(file);
        struct stat guarded {};
        if ((::stat(file.c_str(), &guarded) == 0 && sameFile(status, guarded)) ||
            (!protectedCanonical.empty() && ::stat(lockPathOf(protectedCanonical).c_str(), &guarded) == 0 &&
             sameFile(status, guarded))) {
            error = "is a field file or its lock; not written";
            return false;
        }
    }
    return true;
}

}  // namespace

int openLogForAppend(const std::string& path, const std::vector<std::string>& protectedFiles, Devices devices,
                     std::string& error)
{
    // A log must not land in a file a run owns: checked by name before the open (which
    // may create it) and by the file itself after (another link to it).
    const std::string owned = ownedNameOf(path, protectedFiles);
    if (!owned.empty()) {
        error = owned + "; not written";
        return -1;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !logKindAccepted(status.st_mode, devices, error))
        return -1;
    // A descriptor the process already has is written through a copy of it, sharing its
    // offset, and keeps its flags: it is the program's. Any other log is opened without
    // blocking: a FIFO with no reader is an error at once, not a wait.
    const int inherited = descriptorNamedBy(path);
    Descriptor file(inherited >= 0 ? ::fcntl(inherited, F_DUPFD_CLOEXEC, 3)
                                   : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC |
                                                              O_NOCTTY,
                                            0666));
    if (file.get() < 0) {
        const int cause = errno;
        const bool fifo = ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
        error = cause == ENXIO && fifo ? std::string("is a FIFO with no reader") : causeOf(cause);
        return -1;
    }
    if (!openLogAccepted(file.get(), protectedFiles, devices, error))
        return -1;
    // Once open, a FIFO or a terminal takes lines as a pipe does, waiting while it is full.
    if (inherited < 0 && ::fstat(file.get(), &status) == 0 && !S_ISREG(status.st_mode))
        ::fcntl(file.get(), F_SETFL, O_APPEND);
    return file.release();
}

bool adoptedLogAccepted(int fd, const std::vector<std::string>& protectedFiles, Devices devices, std::string& error)
{
    return openLogAccepted(fd, protectedFiles, devices, error);
}

}  // namespace vt310base::storage
