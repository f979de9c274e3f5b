// SPDX-License-Identifier: MIT
// Writing a whole buffer to a file descriptor, for the trace, the recording and the
// field file.
#ifndef VT310_STORAGE_WRITE_ALL_H
#define VT310_STORAGE_WRITE_ALL_H

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace vt310storage {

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

// writeAll with SIGXFSZ and SIGPIPE blocked on this thread alone, so that a write past
// the file size limit fails with EFBIG, and a write into a pipe or FIFO whose reader has
// gone fails with EPIPE, instead of ending the process (each signal's default action):
// a log that cannot be written must not take the program with it. The kernel sends
// either signal to the writing thread, where it stays pending while blocked; it is taken
// off before the thread's mask is restored, unless one was pending before the write (the
// program's own, left for the program). With a signal ignored the kernel raises nothing
// and the write fails alike. Nothing else of the program's signal handling changes: no
// disposition, no other thread's mask.
inline bool writeAllWithoutSignals(int fd, const char* data, std::size_t size, std::size_t* written = nullptr)
{
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, SIGXFSZ);
    sigaddset(&raised, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &raised, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool sizePendingBefore = sigismember(&pending, SIGXFSZ) == 1;
    const bool pipePendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const bool whole = writeAll(fd, data, size, written);
    const int cause = errno;
    // Only a write that fails raises one: past the limit EFBIG, into a pipe with no
    // reader EPIPE.
    if (!whole && sigpending(&pending) == 0) {
        sigset_t takeOff;
        sigemptyset(&takeOff);
        if (!sizePendingBefore && sigismember(&pending, SIGXFSZ) == 1)
            sigaddset(&takeOff, SIGXFSZ);
        if (!pipePendingBefore && sigismember(&pending, SIGPIPE) == 1)
            sigaddset(&takeOff, SIGPIPE);
        const struct timespec now {};
        while (sigtimedwait(&takeOff, nullptr, &now) > 0 || errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = cause;
    return whole;
}

}  // namespace vt310storage

#endif
