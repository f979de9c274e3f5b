// SPDX-License-Identifier: MIT
// What the storage layer compares of two looks at a file, and what a name in a folder it
// holds names now.
#ifndef VT310_STORAGE_FILE_STATUS_H
#define VT310_STORAGE_FILE_STATUS_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace vt310storage {

// One file, whatever names reach it.
inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file with the same size and modification time: all that can be compared of a
// file that a rename has just given a new change time.
inline bool sameFileAndModification(const struct stat& a, const struct stat& b)
{
    return sameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The same file with the same content, as far as its status tells: the change time too,
// which no program can set back, so a rewrite in place that restores the modification
// time (cp -p, touch -r) is still seen.
inline bool sameContent(const struct stat& a, const struct stat& b)
{
    return sameFileAndModification(a, b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Looks at what `name` names in the folder held by `folder`, never through a symbolic
// link. False with errno set (ENOENT: nothing).
inline bool lookAt(int folder, const std::string& name, struct stat& status)
{
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// What a name in a held folder names now, told apart by identity from one file.
enum class NameHolds {
    Nothing,      // no file has the name
    ThatFile,     // the file compared with
    AnotherFile,  // some other file, or a symbolic link
    Unknown,      // it cannot be looked at: the cause says why
};

inline NameHolds whatNameHolds(int folder, const std::string& name, const struct stat& file, int& cause)
{
    struct stat status {};
    if (!lookAt(folder, name, status)) {
        cause = errno;
        return cause == ENOENT ? NameHolds::Nothing : NameHolds::Unknown;
    }
    return sameFile(status, file) ? NameHolds::ThatFile : NameHolds::AnotherFile;
}

// Whether `name` in the held folder still names `file`: what a step that is about to
// rename or remove that name checks, whatever another program did meanwhile.
inline bool stillNames(int folder, const std::string& name, const struct stat& file)
{
    int cause = 0;
    return whatNameHolds(folder, name, file, cause) == NameHolds::ThatFile;
}

}  // namespace vt310storage

#endif
