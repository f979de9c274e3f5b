// SPDX-License-Identifier: MIT
// Writing a whole buffer to a file descriptor, for the trace, the recording and the
// field file.
#ifndef VT310_SIM_WRITE_ALL_H
#define VT310_SIM_WRITE_ALL_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vt310sim {

// Writes all `size` bytes, going on after a short write or an interrupted one. False,
// with errno set (EIO for a write that took nothing), when it cannot.
inline bool writeAll(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace vt310sim

#endif
