// SPDX-License-Identifier: MIT
#include "recording_handoff.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

namespace uhf::recording_handoff {

namespace {

// A decimal number as fileIdOf writes one: digits only, no leading zero, within Number.
template <typename Number>
bool parseDecimal(std::string_view text, Number& value)
{
    static_assert(std::numeric_limits<Number>::is_integer && !std::numeric_limits<Number>::is_signed);
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return false;
    Number parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const Number digit = static_cast<Number>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With a maximum
        // of 255 and 25 parsed so far, digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6
        // gives 24 and is refused.
        if (parsed > (std::numeric_limits<Number>::max() - digit) / 10)
            return false;
        parsed = static_cast<Number>(parsed * 10 + digit);
    }
    value = parsed;
    return true;
}

}  // namespace

std::string fileIdOf(const struct stat& status)
{
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

bool parseFileId(std::string_view id, dev_t& device, ino_t& inode)
{
    // Splits at the first colon; a second one would fall into the inode part and fail there as a
    // non-digit.
    const std::size_t colon = id.find(':');
    if (colon == std::string_view::npos)
        return false;
    // Parsed into locals so that a bad inode leaves the caller's device untouched too.
    dev_t parsedDevice = 0;
    ino_t parsedInode = 0;
    if (!parseDecimal(id.substr(0, colon), parsedDevice) || !parseDecimal(id.substr(colon + 1), parsedInode))
        return false;
    device = parsedDevice;
    inode = parsedInode;
    return true;
}

bool isFileWithId(int fd, const char* id)
{
    dev_t device = 0;
    ino_t inode = 0;
    struct stat status {};
    // The order matters: `status` is compared only once fstat has filled it.
    return id != nullptr && parseFileId(id, device, inode) && ::fstat(fd, &status) == 0 &&
           status.st_dev == device && status.st_ino == inode;
}

int descriptorNamedIn(const char* variable)
{
    const char* named = std::getenv(variable);
    if (named == nullptr || *named == '\0')
        return -1;
    char* end = nullptr;
    // strtol sets errno only on failure, so a leftover value would look like a range error.
    errno = 0;
    const long fd = std::strtol(named, &end, 10);
    // Text without digits leaves `end` at its start, so the `*end` test refuses it too.
    if (errno != 0 || *end != '\0' || fd < 0 || fd > INT_MAX)
        return -1;
    if (::fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return -1;
    return static_cast<int>(fd);
}

}  // namespace uhf::recording_handoff
