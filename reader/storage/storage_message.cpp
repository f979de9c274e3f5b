// SPDX-License-Identifier: MIT
#include "storage_message.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace vt310storage {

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
    const unsigned bits = mode & 07777;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", bits);
    return text;
}

}  // namespace vt310storage
