// SPDX-License-Identifier: MIT
#include "storage_message.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace vt310storage {

// Turns errno values and file modes into the wording of error messages, the longer phrases being
// built from the shorter ones. The system's text is copied into a string at once, because a later
// strerror call may overwrite its buffer.
std::string causeOf(int error)
{
    return std::strerror(error);
}

std::string withCause(const std::string& what, int error)
{
    return what + ": " + causeOf(error);
}

std::string kindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "not a regular file";
    }
}

std::string notRegularFile(mode_t mode)
{
    return "is " + kindOf(mode) + ", not a regular file";
}

std::string modeText(mode_t mode)
{
    // Four octal digits, the way chmod takes them: "0644".
    std::string text = "0000";
    // Keeps twelve bits, exactly four octal digits, and drops the file type. Filled from the
    // right: 0100644 gives 4, 4, 6, 0, so "0644".
    unsigned rest = mode & 07777u;
    for (auto digit = text.rbegin(); digit != text.rend(); ++digit, rest >>= 3)
        *digit = static_cast<char>('0' + (rest & 7u));
    return text;
}

}  // namespace vt310storage
