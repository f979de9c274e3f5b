// SPDX-License-Identifier: MIT
// The names of a file a run reads and replaces, and of the two files a run keeps beside
// it: its lock "<file>.lock" and the temporary file "<file>.saving" a save writes before
// it takes the file's place. A path is bytes, passed to the system as it came.
#ifndef VT310_STORAGE_FILE_NAMES_H
#define VT310_STORAGE_FILE_NAMES_H

#include <string>

namespace vt310storage {

inline constexpr char kLockSuffix[] = ".lock";
inline constexpr char kTemporarySuffix[] = ".saving";

// The name every path of one file shares: absolute, with symbolic links, "." and ".."
// resolved. A file that does not exist yet gets its folder's canonical name and its own.
// Empty on failure, with errno set.
std::string canonicalPath(const std::string& path);

// The folder part of a path ("." for a bare name) and the file name part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The lock and the temporary file beside a file: given its canonical path, their paths;
// given its name within its folder, their names there.
std::string lockPathOf(const std::string& file);
std::string temporaryPathOf(const std::string& file);

// Why a file of this canonical name cannot have its lock and temporary file beside it:
// the longer of the two would pass the system's limit of a name (NAME_MAX) or of a path
// (PATH_MAX). Empty when they fit.
std::string nameLimitProblem(const std::string& canonicalFile);

}  // namespace vt310storage

#endif
