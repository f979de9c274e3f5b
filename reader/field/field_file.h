// SPDX-License-Identifier: MIT
// The field file on disk, through the storage layer (file_claim.h, regular_file.h): loaded whole from a
// regular file (or, for reading only, a pipe), and saved under the file's claim so that
// a process killed at any step leaves it with exactly its old or its new content, with
// its owner, group, mode, ACL and attributes kept. Paths are bytes, as the environment
// or the command line gave them. A failure's reason is one line.
#ifndef VT310_FIELD_FIELD_FILE_H
#define VT310_FIELD_FIELD_FILE_H

#include "field.h"
#include "file_claim.h"

#include <cstdint>
#include <string>

namespace vt310field {

// A field file is a few kilobytes; anything far larger is not one. Loading refuses a
// larger file, and no save writes one.
constexpr std::int64_t kMaxFieldFileBytes = 1 << 20;

bool loadFieldFile(const std::string& path, Field& field, std::string& error);
// Loads the file a claim holds, through the claim (which remembers the file it read).
bool loadFieldFile(vt310storage::FileClaim& claim, Field& field, std::string& error);

// What a save writes: the JSON of the field in the layout of the file it was read from
// (Field::layout; indented for a field the simulator made), written compact where the
// indented form would exceed the size limit. Of a tag read from the file, the keys the
// file gave it and those whose values left their defaults: a change that only rewrites
// bytes the file holds saves to a file of the same size. False, with "cannot save: ..." as the reason, for a field that
// would not load again (too large even then, or a tag the loader refuses).
bool fieldFileContent(const Field& field, std::string& content, std::string& error);

// Replaces the claimed file's content with the field (vt310storage::FileClaim::save). On
// failure returns false, says why, and leaves the file as it was.
bool saveFieldFile(vt310storage::FileClaim& claim, const Field& field, std::string& error);

// Claims `path` (which need not exist yet) and saves the field into it at once: the
// same claim and save as the simulated reader's. Busy while a reader holds the file.
bool saveFieldFile(const std::string& path, const Field& field, std::string& error);

// Claims `path` and saves the field into it only when, read through that claim, it holds
// a field file or nothing: the file looked at is the file replaced. A file holding
// anything else is left as it is ("it holds no field file (<why>); not replaced").
bool replaceFieldFile(const std::string& path, const Field& field, std::string& error);

// Whether replaceFieldFile would refuse `path` before anything is written: a file that
// is no regular file, is held, must not be rewritten, cannot be named with its lock, or
// holds something other than a field file.
bool fieldFileReplaceable(const std::string& path, std::string& error);

}  // namespace vt310field

#endif
