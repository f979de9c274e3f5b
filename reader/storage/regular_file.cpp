// SPDX-License-Identifier: MIT
#include "regular_file.h"

#include "counted.h"
#include "storage_message.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vt310storage {

using vt310common::counted;

// Takes a path to a file's whole content in steps: the kind is checked by name, the file opened,
// the kind checked again on the descriptor, and the bytes read up to a limit. The status filled in
// while opening goes on to the reading step, which takes the kind and size from it, so it has to
// describe that same descriptor. A step that fails leaves its reason in the error text and the
// later ones do not run.
bool statRegularFile(const std::string& path, struct stat& status, std::string& error)
{
    if (::stat(path.c_str(), &status) != 0) {
        error = withCause("cannot read", errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = notRegularFile(status.st_mode);
        return false;
    }
    return true;
}

UniqueFd openRegularFile(const std::string& path, struct stat& status, std::string& error)
{
    // Looked at before it is opened, so that no device is opened at all; opened without
    // blocking, so that a FIFO put in its place meanwhile does not hold the caller.
    if (!statRegularFile(path, status, error))
        return UniqueFd();
    UniqueFd file = openAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK);
    // Replaces the status taken by name with the open file's own, since the name may have come to
    // reach another file in between.
    if (!file.valid() || ::fstat(file.get(), &status) != 0) {
        error = withCause("cannot read", errno);
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
        error = notRegularFile(status.st_mode);
        return UniqueFd();
    }
    return file;
}

bool readOpenFile(int fd, const struct stat& status, std::uint64_t maxBytes, const char* what,
                  std::string& content, std::string& error)
{
    const auto tooLarge = [&](std::uint64_t size) {
        error = counted(static_cast<long long>(size), "byte", "bytes") + "; " + what + " is at most " +
                std::to_string(maxBytes);
        return false;
    };
    // A size equal to the limit passes: with 10 allowed, 10 is read and 11 is refused with content
    // untouched. A pipe is limited only by the loop below.
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return tooLarge(static_cast<std::uint64_t>(status.st_size));
    content.clear();
    if (S_ISREG(status.st_mode))
        content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = withCause("cannot read", errno);
            return false;
        }
        if (got == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so content passes the limit by at most one buffer, and the
        // size reported is what was read so far.
        if (content.size() > maxBytes)  // grown since it was looked at
            return tooLarge(content.size());
    }
}

bool readRegularFile(const std::string& path, std::uint64_t maxBytes, const char* what, std::string& content,
                     std::string& error)
{
    struct stat status {};
    const UniqueFd file = openRegularFile(path, status, error);
    return file.valid() && readOpenFile(file.get(), status, maxBytes, what, content, error);
}

}  // namespace vt310storage
