// SPDX-License-Identifier: MIT
// Exclusive hold of the simulated reader across processes, as the kernel grants a USB
// device to one program: an flock on a lock file beside the field file's canonical path.
// The kernel lets go of it when the holder exits in any way, SIGKILL included, so the
// file is created once, never deleted, and carries nothing.
#ifndef VT310_SIM_READER_LOCK_H
#define VT310_SIM_READER_LOCK_H

#include <memory>
#include <string>

namespace vt310sim {

class ReaderLock {
public:
    enum class Outcome { Held, Busy, Failed };

    // Takes the lock without waiting. `error` is the errno of a failure.
    static Outcome acquire(const std::string& lockPath, std::unique_ptr<ReaderLock>& lock, int& error);
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    explicit ReaderLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// The name every path of one field file shares: absolute, with symbolic links, "." and
// ".." resolved. Empty on failure, with errno set.
std::string canonicalPath(const std::string& path);

}  // namespace vt310sim

#endif
