// SPDX-License-Identifier: MIT
// What the storage layer compares of two looks at a file.
#ifndef VT310_STORAGE_FILE_STATUS_H
#define VT310_STORAGE_FILE_STATUS_H

#include <sys/stat.h>

namespace vt310storage {

// One file, whatever names reach it.
inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file with the same content, as far as its status tells: the change time too,
// which no program can set back, so a rewrite in place that restores the modification
// time (cp -p, touch -r) is still seen.
inline bool sameContent(const struct stat& a, const struct stat& b)
{
    return sameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace vt310storage

#endif
