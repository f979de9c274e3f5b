// SPDX-License-Identifier: MIT
#include "log_file.h"

#include "file_status.h"
#include "storage_message.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vt310storage {

// Opening such a name again would give a second handle with an offset of its own, which
// writes over what the first one writes (a shell's `2>log`).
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
        for (const std::string start : {"/dev/fd/", "/proc/self/fd/"}) {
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

namespace {

// What a log may be: a regular file whose mode lets it be written, a FIFO, and where the
// caller takes them, a character device. A regular file its owner made read-only is not
// appended to, whoever runs: root may write anything, but not behind the owner's back.
// False with why.
bool logKindAccepted(mode_t mode, Devices devices, std::string& error)
{
    if (S_ISREG(mode) && (mode & 0222) == 0) {
        error = "is read-only (mode " + modeText(mode) + ")";
        return false;
    }
    if (S_ISREG(mode) || S_ISFIFO(mode) || (S_ISCHR(mode) && devices == Devices::Accepted))
        return true;
    error = "is " + kindOf(mode) + ", not a regular file or a FIFO" +
            (devices == Devices::Accepted ? " or a character device" : "");
    return false;
}

// Opens the log `path` that is not a descriptor of this process: an existing one as it
// is, a missing one made by this open (never through a symbolic link to nowhere, which
// would make a file wherever the link points). Without blocking: a FIFO with no reader is
// an error at once, not a wait. No descriptor, with errno set, and `dangling` when the
// name is such a link.
UniqueFd openNamedLog(const std::string& path, bool& dangling)
{
    dangling = false;
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK;
    for (int attempt = 0; attempt < 4; ++attempt) {
        UniqueFd existing = openAt(AT_FDCWD, path, flags);
        if (existing.valid() || errno != ENOENT)
            return existing;
        UniqueFd made = openAt(AT_FDCWD, path, flags | O_CREAT | O_EXCL, 0666);
        if (made.valid() || errno != EEXIST)
            return made;
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &link) != 0) {
            dangling = true;
            return UniqueFd();
        }
        // Made by another process meanwhile: opened as it is.
    }
    errno = EEXIST;
    return UniqueFd();
}

// Whether the open log `fd`, reached by `path` (empty: handed over), may be written: of
// a kind a log may be, open for writing, and none of the files a run owns. False with why.
bool openLogAccepted(int fd, const std::string& path, const std::vector<OwnedFile>& owned, Devices devices,
                     std::string& error)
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
    if (const std::string owner = ownerOfFile(status, path, owned); !owner.empty()) {
        error = owner + "; not written";
        return false;
    }
    return true;
}

}  // namespace

UniqueFd openLogForAppend(const std::string& path, const std::vector<OwnedFile>& owned, Devices devices,
                          std::string& error)
{
    struct stat status {};
    const bool there = ::stat(path.c_str(), &status) == 0;
    // Nothing is opened that a run owns or that may not be a log (opening a device may do
    // something), and a name a run owns is not created: the name's file is known by its
    // identity here, and again once open, whatever took the name meanwhile; a name not
    // there yet by what it would become.
    if (const std::string owner = there ? ownerOfFile(status, path, owned) : ownerOfName(path, owned);
        !owner.empty()) {
        error = owner + "; not written";
        return UniqueFd();
    }
    if (there && !logKindAccepted(status.st_mode, devices, error))
        return UniqueFd();
    // A descriptor the process already has is written through a copy of it, sharing its
    // offset, and keeps its flags: it is the program's.
    const int inherited = descriptorNamedBy(path);
    bool dangling = false;
    UniqueFd file = inherited >= 0 ? UniqueFd(::fcntl(inherited, F_DUPFD_CLOEXEC, 3)) : openNamedLog(path, dangling);
    if (!file.valid()) {
        const int cause = errno;
        const bool fifo = ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
        if (cause == ENXIO && fifo)
            error = "is a FIFO with no reader";
        else if (dangling)
            error = "is a symbolic link to a file that is not there; no log is made through one";
        else
            error = causeOf(cause);
        return UniqueFd();
    }
    if (!openLogAccepted(file.get(), path, owned, devices, error))
        return UniqueFd();
    // Once open, a FIFO or a terminal takes lines as a pipe does, waiting while it is full.
    if (inherited < 0 && ::fstat(file.get(), &status) == 0 && !S_ISREG(status.st_mode))
        ::fcntl(file.get(), F_SETFL, O_APPEND);
    return file;
}

bool adoptedLogAccepted(int fd, const std::vector<OwnedFile>& owned, Devices devices, std::string& error)
{
    return openLogAccepted(fd, std::string(), owned, devices, error);
}

}  // namespace vt310storage
