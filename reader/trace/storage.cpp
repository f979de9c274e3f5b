// SPDX-License-Identifier: MIT
#include "storage.h"

#include "counted.h"
#include "write_all.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vt310sim::storage {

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

// The directory entry of a rename reaches the disk only when the directory does.
void syncFolderOf(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // the change is made either way; this only hastens it to the disk
        ::close(fd);
    }
}

// Copies the extended attributes of `from` (the POSIX ACL among them, which lives in
// "system.posix_acl_access") onto the open file `to`. An attribute the file system or
// the caller's rights refuse is left out: the rest is still copied.
void copyExtendedAttributes(const std::string& from, int to)
{
    const ssize_t listSize = ::listxattr(from.c_str(), nullptr, 0);
    if (listSize <= 0)
        return;
    std::string names(static_cast<std::size_t>(listSize), '\0');
    const ssize_t listed = ::listxattr(from.c_str(), names.data(), names.size());
    if (listed <= 0)
        return;
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t start = 0; start < names.size();) {
        const std::string name = names.c_str() + start;
        start += name.size() + 1;
        const ssize_t valueSize = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (valueSize < 0)
            continue;
        std::string value(static_cast<std::size_t>(valueSize), '\0');
        const ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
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

// Makes the lock file with its rights in place before it has its name: an unnamed file
// in the folder gets them, then is linked under the name, so that a process killed
// meanwhile leaves no lock with the rights of its umask. Where the file system has no
// unnamed files, the lock is made under its name and given its rights at once. -1 with
// errno set, EEXIST when the name is taken (also by a symbolic link, never followed).
int makeLockFile(const std::string& lockPath, const struct stat& guarded)
{
    const int unnamed = ::open(folderOf(lockPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        giveLockRights(unnamed, guarded);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lockPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        const int cause = errno;
        ::close(unnamed);
        errno = cause;
        if (cause != ENOENT)  // ENOENT: no /proc to name the unnamed file by
            return -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0)
        giveLockRights(fd, guarded);
    return fd;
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

bool readRegularFile(const std::string& path, std::uint64_t maxBytes, const char* what, std::string& content,
                     std::string& error)
{
    struct stat status {};
    Descriptor file(openRegularFile(path, status, error));
    if (file.get() < 0)
        return false;
    const auto tooLarge = [&](std::uint64_t size) {
        error = counted(static_cast<long long>(size), "byte", "bytes") + "; " + what + " is at most " + std::to_string(maxBytes);
        return false;
    };
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return tooLarge(static_cast<std::uint64_t>(status.st_size));
    content.clear();
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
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

std::string temporaryPathOf(const std::string& path)
{
    return path + ".saving";
}

bool replaceFile(const std::string& path, const std::string& content, std::string& error)
{
    struct stat former {};
    const bool replacing = ::stat(path.c_str(), &former) == 0;
    if (!replacing && errno != ENOENT) {
        error = "cannot save: " + causeOf(errno);
        return false;
    }
    if (replacing && !S_ISREG(former.st_mode)) {
        error = "cannot save: " + notRegular(former.st_mode);
        return false;
    }
    // A file its owner made read-only is not rewritten behind its back.
    if (replacing && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        error = "cannot save: " + causeOf(errno);
        return false;
    }

    const std::string temporary = temporaryPathOf(path);
    ::unlink(temporary.c_str());  // a stale one from a killed replacement
    // Private until it has the old file's rights: its content may not be for everyone.
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                           replacing ? 0600 : 0666));
    bool saved = file.get() >= 0 && writeAll(file.get(), content.data(), content.size());
    // The owner first: changing it clears the set-user and set-group bits the mode
    // restores; the mode before the ACL, which would otherwise lose its mask.
    if (saved && replacing && (former.st_uid != ::geteuid() || former.st_gid != ::getegid()))
        saved = ::fchown(file.get(), former.st_uid, former.st_gid) == 0;
    if (saved && replacing)
        saved = ::fchmod(file.get(), former.st_mode & 07777) == 0;
    if (saved && replacing)
        copyExtendedAttributes(path, file.get());
    if (saved)
        saved = ::fsync(file.get()) == 0;
    if (saved)
        saved = file.close();
    if (saved)
        saved = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!saved) {
        error = "cannot save: " + causeOf(errno);
        file.close();
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolderOf(path);
    return true;
}

FileLock::Outcome FileLock::acquire(const std::string& canonicalFile, const struct stat& guarded,
                                    std::unique_ptr<FileLock>& lock, std::string& error)
{
    const std::string lockPath = lockPathOf(canonicalFile);
    const auto openExisting = [&] {
        return ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    };
    int fd = openExisting();
    if (fd < 0 && errno == ENOENT) {
        fd = makeLockFile(lockPath, guarded);
        if (fd < 0 && errno == EEXIST)  // made by another process meanwhile
            fd = openExisting();
        else if (fd < 0) {
            const int cause = errno;
            error = "cannot create lock file '" + lockPath + "': " + causeOf(cause);
            return cause == EACCES || cause == EROFS || cause == EPERM ? Outcome::CannotMake : Outcome::Failed;
        }
    }
    if (fd < 0 && errno == ELOOP) {
        error = "lock file '" + lockPath + "' is a symbolic link; a lock is never taken through one";
        return Outcome::Failed;
    }
    if (fd < 0) {
        error = "lock file '" + lockPath + "' exists but cannot be opened: " + causeOf(errno);
        return Outcome::Failed;
    }
    Descriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = "lock file '" + lockPath + "' cannot be opened: " + causeOf(errno);
        return Outcome::Failed;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "lock file '" + lockPath + "' " + notRegular(status.st_mode);
        return Outcome::Failed;
    }
    int locked;
    do {
        locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int cause = errno;
        error = "cannot lock '" + lockPath + "': " + causeOf(cause);
        return cause == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
    }
    lock.reset(new FileLock(file.release()));
    return Outcome::Held;
}

FileLock::~FileLock()
{
    ::close(m_fd);  // closing the only descriptor of the open file lets go of the lock
}

int openLogForAppend(const std::string& path, const std::vector<std::string>& protectedFiles, Devices devices,
                     std::string& error)
{
    // A log must not land in a file it would spoil: checked by name before the open
    // (which may create it) and by the file itself after (another link to it).
    const std::string canonical = canonicalPath(path);
    std::vector<struct stat> protectedStatus;
    for (const std::string& file : protectedFiles) {
        if (file.empty())
            continue;
        const std::string protectedCanonical = canonicalPath(file);
        if (!canonical.empty() && canonical == protectedCanonical) {
            error = "is the field file '" + file + "'; not written";
            return -1;
        }
        if (!canonical.empty() && !protectedCanonical.empty() && canonical == FileLock::lockPathOf(protectedCanonical)) {
            error = "is the lock file of the field file '" + file + "'; not written";
            return -1;
        }
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0)
            protectedStatus.push_back(status);
        if (!protectedCanonical.empty() && ::stat(FileLock::lockPathOf(protectedCanonical).c_str(), &status) == 0)
            protectedStatus.push_back(status);
    }
    // What a log may be: a regular file, a FIFO, and where the caller takes them, a
    // character device (a terminal, /dev/null). A folder fails at the open by itself.
    const auto refused = [&](mode_t mode) {
        if (S_ISREG(mode) || S_ISFIFO(mode) || S_ISDIR(mode) || (S_ISCHR(mode) && devices == Devices::Accepted))
            return false;
        error = "is " + kindOf(mode) + ", not a regular file or a FIFO" +
                (devices == Devices::Accepted ? " or a character device" : "");
        return true;
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && refused(status.st_mode))
        return -1;
    // Without blocking: a FIFO with no reader is an error at once, not a wait.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (file.get() < 0) {
        const int cause = errno;
        const bool fifo = ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
        error = cause == ENXIO && fifo ? std::string("is a FIFO with no reader") : causeOf(cause);
        return -1;
    }
    if (::fstat(file.get(), &status) != 0) {
        error = causeOf(errno);
        return -1;
    }
    if (refused(status.st_mode))
        return -1;
    for (const struct stat& guarded : protectedStatus) {
        if (sameFile(status, guarded)) {
            error = "is a field file or its lock; not written";
            return -1;
        }
    }
    // Once open, a FIFO or a terminal takes lines as a pipe does, waiting while it is full.
    if (!S_ISREG(status.st_mode))
        ::fcntl(file.get(), F_SETFL, O_APPEND);
    return file.release();
}

}  // namespace vt310sim::storage
