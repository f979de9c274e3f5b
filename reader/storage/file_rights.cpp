// SPDX-License-Identifier: MIT
#include "file_rights.h"

#include "storage_message.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace vt310storage {

namespace {

// Copies the extended attributes of the open file `from` onto the open file `to`, by
// their handles: no path through /proc, which a chroot or a small container may not have.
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

}  // namespace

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

void giveLockRights(int lock, const struct stat& guarded)
{
    if (guarded.st_uid != ::geteuid() || guarded.st_gid != ::getegid()) {
        const uid_t owner = ::geteuid() == 0 ? guarded.st_uid : static_cast<uid_t>(-1);
        [[maybe_unused]] const int given = ::fchown(lock, owner, guarded.st_gid);
    }
    mode_t mode = guarded.st_mode & 0666;
    mode |= (mode & 0222) << 1;
    ::fchmod(lock, mode);
}

bool giveRightsOf(const struct stat& former, int formerFile, int to, std::string& error)
{
    // A user may give a file only a group of their own, and only root another owner: a
    // refusal says which of the two it was.
    if ((former.st_uid != ::geteuid() || former.st_gid != ::getegid()) &&
        ::fchown(to, former.st_uid, former.st_gid) != 0) {
        const std::string what =
            former.st_uid != ::geteuid()
                ? "cannot give the new file the owner and group of the file it replaces (uid " +
                      std::to_string(former.st_uid) + ", gid " + std::to_string(former.st_gid) + ")"
                : "cannot give the new file the group of the file it replaces (gid " + std::to_string(former.st_gid) +
                      "), which is not one of this user's";
        error = withCause(what, errno);
        return false;
    }
    if (::fchmod(to, former.st_mode & 07777) != 0) {
        error = withCause("cannot give the new file the mode of the file it replaces (" + modeText(former.st_mode) + ")",
                          errno);
        return false;
    }
    if (formerFile >= 0)
        copyExtendedAttributes(formerFile, to);
    return true;
}

}  // namespace vt310storage
