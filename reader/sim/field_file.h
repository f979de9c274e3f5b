// SPDX-License-Identifier: MIT
// The field file on disk: loaded whole, and saved so that a process killed at any step
// leaves it with exactly its old or its new content.
#ifndef VT310_SIM_FIELD_FILE_H
#define VT310_SIM_FIELD_FILE_H

#include "field.h"

#include <QString>

namespace vt310sim {

// A field file is a few kilobytes; anything far larger is not one. Loading refuses a
// larger file, and no save writes one.
constexpr qint64 kMaxFieldFileBytes = 1 << 20;

// The one name a save writes its new content to before it takes the field file's place;
// whoever holds the reader next removes one that a killed save left behind.
QString temporaryPathOf(const QString& fieldPath);

bool loadFieldFile(const QString& path, Field& field, QString& error);

// Replaces the file's content: the new content goes to the temporary file, which takes
// the owner, group and mode of the file it replaces, reaches the disk, and is renamed
// over it. Indented JSON, or compact JSON where the indented form would exceed the size
// limit; a field too large even then is not saved. Callers hold the reader, so no other
// process saves the same file meanwhile. On failure returns false, says why, and leaves
// the file as it was.
bool saveFieldFile(const QString& path, const Field& field, QString& error);

}  // namespace vt310sim

#endif
