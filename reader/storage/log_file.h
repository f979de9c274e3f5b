// SPDX-License-Identifier: MIT
// Append-only logs: the trace and the recordings. A log is a regular file, a FIFO with a
// reader (one with none is an error, not a wait), or, where the caller takes them, a
// character device (a terminal, /dev/null). A log never lands in a file a run owns
// (owned_files.h): the open file is compared with them by device and inode, whatever
// name reached it; a name that is not there yet is refused when it would become one.
#ifndef VT310_STORAGE_LOG_FILE_H
#define VT310_STORAGE_LOG_FILE_H

#include "owned_files.h"
#include "unique_fd.h"

#include <string>
#include <vector>

namespace vt310storage {

enum class Devices { Refused, Accepted };

// Opens the log `path` for appending, created with mode 0666 less the umask when
// missing. A name for a descriptor this process already has (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N) is written through a copy of that descriptor, sharing its
// offset, so that no line overwrites another. No descriptor, with the reason, otherwise.
UniqueFd openLogForAppend(const std::string& path, const std::vector<OwnedFile>& owned, Devices devices,
                          std::string& error);

// The descriptor of this process that `path` names (/dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N) when it is open and still the file the name
// reaches; -1 otherwise. Such a log is the program's own file, written at its offset.
int descriptorNamedBy(const std::string& path);

// Whether a log descriptor the process was handed (uhf-reader-record's recording) may be
// written: the checks a log opened by its name passes, of its kind, its access and the
// files a run owns. False with the reason otherwise.
bool adoptedLogAccepted(int fd, const std::vector<OwnedFile>& owned, Devices devices, std::string& error);

}  // namespace vt310storage

#endif
