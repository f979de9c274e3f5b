// SPDX-License-Identifier: MIT
#include "run_folder.h"

#include "printable.h"
#include "storage_message.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <vector>

namespace uhf::sim_runner {

namespace {

using vt310storage::UniqueFd;

constexpr std::string_view kPrefix = "uhf-reader-demo-sim.";
constexpr std::size_t kRandomLetters = 6;
constexpr const char* kFolderSuffix = ".d";

// "uhf-reader-demo-sim.XXXXXX" with six random letters and digits.
std::string randomName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLetters];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet, early at boot: the name needs only to differ, not to be secret.
        unsigned long mix = static_cast<unsigned long>(std::time(nullptr)) * 2654435761UL ^
                            static_cast<unsigned long>(getpid()) ^ reinterpret_cast<unsigned long>(&mix);
        for (unsigned char& byte : bytes) {
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
            byte = static_cast<unsigned char>(mix >> 33);
        }
    }
    std::string name(kPrefix);
    for (unsigned char byte : bytes)
        name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

bool isLockName(std::string_view name)
{
    return name.size() == kPrefix.size() + kRandomLetters && name.substr(0, kPrefix.size()) == kPrefix;
}

// Takes the write lock on the whole of the open file `fd`: waiting for it, or, with
// `wait` false, failing at once when another process holds it. A POSIX record lock
// belongs to the process that takes it: unlike a flock, a child made by fork does not
// hold it, so COMMAND never holds the run's lock, not even between fork and exec, and
// the lock is free the moment the runner is gone.
bool lockWhole(int fd, bool wait)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int result;
    while ((result = fcntl(fd, wait ? F_SETLKW : F_SETLK, &whole)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `dir` is still the file open as `fd`.
bool stillNamed(int dir, const std::string& name, int fd)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(open, named);
}

enum class Linked { yes, nameTaken, unsupported, failed };

// Gives the locked unnamed file `fd` the name `name` in `dir`: through /proc/self/fd,
// or, where no /proc is mounted, AT_EMPTY_PATH (which needs CAP_DAC_READ_SEARCH).
Linked linkIntoPlace(int fd, int dir, const std::string& name)
{
    const std::string byProc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, byProc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return Linked::yes;
    if (errno == EEXIST)
        return Linked::nameTaken;
    if (errno != ENOENT && errno != EPERM && errno != EACCES)
        return Linked::failed;
    if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
        return Linked::yes;
    if (errno == EEXIST)
        return Linked::nameTaken;
    return errno == ENOENT || errno == EPERM || errno == EACCES ? Linked::unsupported : Linked::failed;
}

// A new lock file in `dir`, held. The file is locked before it has its name where the
// file system makes unnamed files (O_TMPFILE) and the name can be given: no other run
// ever sees it unlocked. Elsewhere it is created and then locked, and a sweep may take
// it in that moment and remove it; the name is checked once the lock is held, and a
// file that lost its name is given up for a new one.
bool makeLock(int dir, UniqueFd& lock, std::string& name, int& cause)
{
    bool unnamedFiles = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = randomName();
        if (unnamedFiles) {
            UniqueFd unnamed(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            if (unnamed.valid()) {
                // A new file, which nobody else has: only a lack of locks (ENOLCK) fails.
                if (!lockWhole(unnamed.get(), false)) {
                    cause = errno;
                    return false;
                }
                const Linked linked = linkIntoPlace(unnamed.get(), dir, name);
                if (linked == Linked::yes) {
                    lock = std::move(unnamed);
                    return true;
                }
                if (linked == Linked::nameTaken)
                    continue;
                if (linked == Linked::failed) {
                    cause = errno;
                    return false;
                }
            } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                cause = errno;
                return false;
            }
            unnamedFiles = false;
        }
        UniqueFd named(openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!named.valid()) {
            if (errno == EEXIST)
                continue;
            cause = errno;
            return false;
        }
        if (!lockWhole(named.get(), true)) {
            cause = errno;
            unlinkat(dir, name.c_str(), 0);
            return false;
        }
        if (stillNamed(dir, name, named.get())) {
            lock = std::move(named);
            return true;
        }
    }
    cause = EEXIST;
    return false;
}

// A folder's entries read through its descriptor, which the DIR takes over from `fd`;
// null, `fd` still owning it, when it cannot.
DIR* openedFolder(UniqueFd& fd)
{
    DIR* folder = fdopendir(fd.get());
    if (folder != nullptr)
        fd.release();
    return folder;
}

std::string inTmpdir(const std::string& tmpdir, int cause)
{
    return "cannot make this run's folder in '" + vt310common::printable(tmpdir) +
           "': " + vt310storage::causeOf(cause);
}

}  // namespace

bool RunFolder::make(const std::string& tmpdir, std::string& error)
{
    m_tmpdir.reset(open(tmpdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_tmpdir.valid()) {
        error = inTmpdir(tmpdir, errno);
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        int cause = 0;
        if (!makeLock(m_tmpdir.get(), m_lock, m_lockName, cause)) {
            error = inTmpdir(tmpdir, cause);
            return false;
        }
        const std::string folderName = m_lockName + kFolderSuffix;
        if (mkdirat(m_tmpdir.get(), folderName.c_str(), 0700) == 0) {
            m_folder.reset(openat(m_tmpdir.get(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (m_folder.valid()) {
                m_path = tmpdir + "/" + folderName;
                return true;
            }
        }
        const int folderCause = errno;
        unlinkat(m_tmpdir.get(), m_lockName.c_str(), 0);
        m_lock.reset();
        // A folder of that name with no lock: not one of ours to remove, and not ours to use.
        if (folderCause != EEXIST) {
            error = inTmpdir(tmpdir, folderCause);
            return false;
        }
    }
    error = inTmpdir(tmpdir, EEXIST);
    return false;
}

void RunFolder::remove()
{
    if (!m_lock.valid()) {
        m_tmpdir.reset();
        return;
    }
    if (m_folder.valid()) {
        m_folder.reset();
        removeTree(m_tmpdir.get(), (m_lockName + kFolderSuffix).c_str());
    }
    unlinkat(m_tmpdir.get(), m_lockName.c_str(), 0);
    m_lock.reset();
    m_tmpdir.reset();
}

bool removeTree(int parent, const char* name)
{
    UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return (errno == ENOTDIR || errno == ELOOP) ? unlinkat(parent, name, 0) == 0 : errno == ENOENT;
    DIR* folder = openedFolder(fd);
    if (folder == nullptr)
        return false;
    // The names first, then the removals: a folder read while it shrinks may skip some.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.emplace_back(entryName);
    }
    for (const std::string& entryName : names)
        if (unlinkat(dirfd(folder), entryName.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
            removeTree(dirfd(folder), entryName.c_str());
    closedir(folder);
    return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

void sweepEndedRuns(const std::string& tmpdir)
{
    UniqueFd fd(open(tmpdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* folder = fd.valid() ? openedFolder(fd) : nullptr;
    if (folder == nullptr)
        return;
    std::vector<std::string> locks;
    while (const dirent* entry = readdir(folder))
        if (isLockName(entry->d_name))
            locks.emplace_back(entry->d_name);
    const int dir = dirfd(folder);
    for (const std::string& name : locks) {
        // Opened for writing, as a write lock needs; never created, never followed.
        UniqueFd lock(openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat status {};
        if (!lock.valid() || fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid())
            continue;
        // Held: its run is still going.
        if (!lockWhole(lock.get(), false))
            continue;
        // Another sweep may have removed it meanwhile, and a new run taken the name.
        if (!stillNamed(dir, name, lock.get()))
            continue;
        const std::string folderName = name + kFolderSuffix;
        struct stat folderStatus {};
        if (fstatat(dir, folderName.c_str(), &folderStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(folderStatus.st_mode) && folderStatus.st_uid == geteuid())
            removeTree(dir, folderName.c_str());
        unlinkat(dir, name.c_str(), 0);
    }
    closedir(folder);
}

}  // namespace uhf::sim_runner
