// SPDX-License-Identifier: MIT
#include "owned_files.h"

#include "file_names.h"
#include "file_status.h"
#include "printable.h"

#include <cstring>
#include <utility>

namespace vt310storage {

using vt310common::printable;

OwnedFile OwnedFile::named(std::string label, std::string path)
{
    OwnedFile file;
    file.label = std::move(label);
    file.path = std::move(path);
    return file;
}

OwnedFile OwnedFile::identifiedBy(std::string label, dev_t device, ino_t inode)
{
    OwnedFile file;
    file.label = std::move(label);
    file.identified = true;
    file.device = device;
    file.inode = inode;
    return file;
}

namespace {

// The two files a run keeps beside a file: how their names end, what a message calls
// them, and how their paths are made from the file's.
struct Suffix {
    const char* text;
    const char* which;
    std::string (*pathOf)(const std::string& file);
};
const Suffix kOwnedSuffixes[] = {{kLockSuffix, "lock", lockPathOf}, {kTemporarySuffix, "temporary", temporaryPathOf}};

bool endsWith(const std::string& text, const char* end)
{
    const std::size_t size = std::strlen(end);
    return text.size() > size && text.compare(text.size() - size, size, end) == 0;
}

// A file that is there, by its name.
bool reaches(const std::string& path, struct stat& status)
{
    return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

// The lock or temporary file of the regular file that is there beside `canonical`, by
// its name: "is the lock file of 'G'".
std::string ownedBesideARegularFile(const std::string& canonical)
{
    for (const Suffix& suffix : kOwnedSuffixes) {
        if (!endsWith(canonical, suffix.text))
            continue;
        const std::string stem = canonical.substr(0, canonical.size() - std::strlen(suffix.text));
        struct stat status {};
        if (::stat(stem.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return std::string("is the ") + suffix.which + " file of '" + printable(stem) + "'";
    }
    return std::string();
}

}  // namespace

std::string ownerOfFile(const struct stat& status, const std::string& path, const std::vector<OwnedFile>& owned)
{
    for (const OwnedFile& file : owned) {
        if (file.identified) {
            if (status.st_dev == file.device && status.st_ino == file.inode)
                return "is " + file.label;
            continue;
        }
        struct stat other {};
        const std::string shown = file.label + " '" + printable(file.path) + "'";
        if (reaches(file.path, other) && sameFile(other, status))
            return "is " + shown;
        const std::string canonical = file.path.empty() ? std::string() : canonicalPath(file.path);
        if (canonical.empty())
            continue;
        for (const Suffix& suffix : kOwnedSuffixes)
            if (reaches(suffix.pathOf(canonical), other) && sameFile(other, status))
                return std::string("is the ") + suffix.which + " file of " + shown;
    }
    const std::string canonical = path.empty() ? std::string() : canonicalPath(path);
    return canonical.empty() ? std::string() : ownedBesideARegularFile(canonical);
}

std::string ownerOfName(const std::string& path, const std::vector<OwnedFile>& owned)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return ownerOfFile(status, path, owned);
    // Not there yet: what it would become, by its canonical name.
    const std::string canonical = canonicalPath(path);
    if (canonical.empty())
        return std::string();
    for (const OwnedFile& file : owned) {
        if (file.path.empty())
            continue;
        const std::string ownedCanonical = canonicalPath(file.path);
        if (ownedCanonical.empty())
            continue;
        const std::string shown = file.label + " '" + printable(file.path) + "'";
        if (canonical == ownedCanonical)
            return "is " + shown;
        for (const Suffix& suffix : kOwnedSuffixes)
            if (canonical == suffix.pathOf(ownedCanonical))
                return std::string("is the ") + suffix.which + " file of " + shown;
    }
    return ownedBesideARegularFile(canonical);
}

}  // namespace vt310storage
