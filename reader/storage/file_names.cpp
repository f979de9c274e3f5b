// SPDX-License-Identifier: MIT
#include "file_names.h"

#include "printable.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vt310storage {

using vt310common::printable;

namespace {

std::string resolved(const std::string& path)
{
    // Owned from the moment realpath returns it: the copy into the string may throw.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return std::string();
    return std::string(real.get());
}

}  // namespace

std::string canonicalPath(const std::string& path)
{
    if (std::string result = resolved(path); !result.empty())
        return result;
    if (errno != ENOENT)
        return std::string();
    // A file that is not there yet: its folder's canonical name and its own, unless the
    // name is a dangling symbolic link or no file name at all.
    const std::string name = nameOf(path);
    struct stat status {};
    if (name.empty() || name == "." || name == ".." || ::lstat(path.c_str(), &status) == 0) {
        errno = ENOENT;
        return std::string();
    }
    const std::string folder = resolved(folderOf(path));
    if (folder.empty())
        return std::string();
    return (folder == "/" ? folder : folder + "/") + name;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lockPathOf(const std::string& file)
{
    return file + kLockSuffix;
}

std::string temporaryPathOf(const std::string& file)
{
    return file + kTemporarySuffix;
}

std::string nameLimitProblem(const std::string& canonicalFile)
{
    const auto over = [](const std::string& path, const char* which) -> std::string {
        const std::string shown = std::string("its ") + which + " file '" + printable(path) + "'";
        const std::size_t nameBytes = nameOf(path).size();
        if (nameBytes > NAME_MAX)
            return shown + " would have a name of " + std::to_string(nameBytes) +
                   " bytes, over the system's limit of " + std::to_string(NAME_MAX) + " (NAME_MAX)";
        const std::size_t pathBytes = path.size() + 1;
        if (pathBytes > PATH_MAX)
            return shown + " would have a path of " + std::to_string(pathBytes) +
                   " bytes with its end, over the system's limit of " + std::to_string(PATH_MAX) + " (PATH_MAX)";
        return std::string();
    };
    // The lock first: when it cannot be named, it is the file a change needs first.
    std::string problem = over(lockPathOf(canonicalFile), "lock");
    if (problem.empty())
        problem = over(temporaryPathOf(canonicalFile), "temporary");
    return problem;
}

}  // namespace vt310storage
