// SPDX-License-Identifier: MIT
// How the storage layer says why something failed: one line, a name through printable()
// (printable.h), the system's cause after a colon.
#ifndef VT310_STORAGE_STORAGE_MESSAGE_H
#define VT310_STORAGE_STORAGE_MESSAGE_H

#include <sys/types.h>

#include <string>

namespace vt310storage {

// The system's text for `error`: "Permission denied".
std::string causeOf(int error);
// "<what>: <causeOf(error)>": "cannot read: Permission denied".
std::string withCause(const std::string& what, int error);

// "a FIFO", "a directory", "a character device", ... for a file that is not regular.
std::string kindOf(mode_t mode);
// "is a FIFO, not a regular file".
std::string notRegularFile(mode_t mode);
// The permission bits as chmod takes them: "0444".
std::string modeText(mode_t mode);

}  // namespace vt310storage

#endif
