// SPDX-License-Identifier: MIT
#include "reader_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vt310sim {

ReaderLock::Outcome ReaderLock::acquire(const std::string& lockPath, std::unique_ptr<ReaderLock>& lock, int& error)
{
    // Read access is enough for flock, so a lock file made by one user (root, say) can
    // be opened and locked by another who may read it.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = errno;
        return Outcome::Failed;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
    }
    lock.reset(new ReaderLock(fd));
    return Outcome::Held;
}

ReaderLock::~ReaderLock()
{
    ::close(m_fd);  // closing the only descriptor of the open file lets go of the lock
}

std::string canonicalPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace vt310sim
