// SPDX-License-Identifier: MIT
// The one owner of a file descriptor in the storage layer and the logs: closed when its
// owner ends, handed on only by release(), never closed twice. And the one way the layer
// opens a file or makes a pipe, each descriptor owned from the moment it exists.
#ifndef VT310_STORAGE_UNIQUE_FD_H
#define VT310_STORAGE_UNIQUE_FD_H

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vt310storage {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { close(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes the descriptor held, if any, and holds `fd`.
    void reset(int fd = -1)
    {
        close();
        m_fd = fd;
    }
    // Hands the descriptor on: this owner no longer closes it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now; false when the close failed (a file system that writes back on close),
    // with errno set. The descriptor is gone either way.
    bool close()
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd = -1;
};

// The two ends of a pipe, each owned from the moment the pipe exists.
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

// A close-on-exec pipe into `ends`; false with errno set, `ends` untouched.
inline bool makePipe(PipeEnds& ends)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    ends.read.reset(fds[0]);
    ends.write.reset(fds[1]);
    return true;
}

// Opens `name` in the folder held by `folder` (AT_FDCWD: a path as it is given) with
// `flags`, always close-on-exec, so that no program the process starts inherits it, and
// never as a controlling terminal. An open a signal interrupts (a FIFO waiting for its
// other end) is tried again. No descriptor, with errno set, when it cannot.
inline UniqueFd openAt(int folder, const std::string& name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

}  // namespace vt310storage

#endif
