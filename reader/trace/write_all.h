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
// with errno set (EIO for a write that took nothing), when it cannot; `written`, when
// given, says how many bytes the file took either way.
inline bool writeAll(int fd, const char* data, std::size_t size, std::size_t* written = nullptr)
{
    std::size_t done = 0;
    const auto finish = [&](bool whole) {
        if (written != nullptr)
            *written = done;
        return whole;
    };
    while (done < size) {
        const ssize_t took = ::write(fd, data + done, size - done);
        if (took < 0 && errno == EINTR)
            continue;
        if (took <= 0) {
            if (took == 0)
                errno = EIO;
            return finish(false);
        }
        done += static_cast<std::size_t>(took);
    }
    return finish(true);
}

}  // namespace vt310sim

#endif
