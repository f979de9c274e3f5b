// SPDX-License-Identifier: MIT
// Reading a regular file: a FIFO, device, socket or directory in its place is named in
// the error and left as it is, and nothing waits on it, since every open is
// non-blocking until the file is known to be regular.
#ifndef VT310_STORAGE_REGULAR_FILE_H
#define VT310_STORAGE_REGULAR_FILE_H

#include "unique_fd.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace vt310storage {

// The file `path` names (following symbolic links), which must be a regular file. False
// with the reason ("cannot read: ...", "is a FIFO, not a regular file") otherwise.
bool statRegularFile(const std::string& path, struct stat& status, std::string& error);

// Opens a regular file for reading, without waiting on whatever else the name is. No
// descriptor, with the reason, otherwise; `status` is the open file's.
UniqueFd openRegularFile(const std::string& path, struct stat& status, std::string& error);

// Reads a whole regular file of at most `maxBytes`. A larger one is refused unread
// ("<size> bytes; <what> is at most <maxBytes>").
bool readRegularFile(const std::string& path, std::uint64_t maxBytes, const char* what, std::string& content,
                     std::string& error);

// Reads the open file `fd`, a regular file or a pipe whose `status` was just taken, to
// its end: at most `maxBytes`, whatever its size said or it grew to meanwhile.
bool readOpenFile(int fd, const struct stat& status, std::uint64_t maxBytes, const char* what,
                  std::string& content, std::string& error);

}  // namespace vt310storage

#endif
