// SPDX-License-Identifier: MIT
// The field file on disk, through the storage layer (storage.h): loaded whole from a
// regular file, and saved so that a process killed at any step leaves it with exactly
// its old or its new content, with its owner, group, mode, ACL and attributes kept.
// Paths are bytes, as the environment or the command line gave them.
#ifndef VT310_SIM_FIELD_FILE_H
#define VT310_SIM_FIELD_FILE_H

#include "field.h"

#include <QString>

#include <string>

namespace vt310sim {

// A field file is a few kilobytes; anything far larger is not one. Loading refuses a
// larger file, and no save writes one.
constexpr qint64 kMaxFieldFileBytes = 1 << 20;

bool loadFieldFile(const std::string& path, Field& field, QString& error);

// Replaces the file's content (storage::replaceFile). Indented JSON, or compact JSON
// where the indented form would exceed the size limit; a field that would not load again
// (too large even then, or a tag the loader refuses) is not saved. Callers hold the
// file's lock, so no other process saves the same file meanwhile. On failure returns
// false, says why, and leaves the file as it was.
bool saveFieldFile(const std::string& path, const Field& field, QString& error);

}  // namespace vt310sim

#endif
