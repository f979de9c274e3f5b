// SPDX-License-Identifier: MIT
// The files a run owns, which no log, recording or capture may be written into: a file
// it reads and replaces (with the lock and temporary file beside it), a file it has open
// (known by its device and inode, whatever name reaches it), and the lock or temporary
// file of any regular file that is there, whichever program owns it. Each is named in
// messages by the caller's label for it.
#ifndef VT310_STORAGE_OWNED_FILES_H
#define VT310_STORAGE_OWNED_FILES_H

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace vt310storage {

struct OwnedFile {
    std::string label;        // how a message names it: "the field file"
    std::string path;         // owned by its name (empty: none), its lock and temporary file too
    bool identified = false;  // owned as the file with this device and inode
    dev_t device = 0;
    ino_t inode = 0;

    static OwnedFile named(std::string label, std::string path);
    static OwnedFile identifiedBy(std::string label, dev_t device, ino_t inode);
    static OwnedFile identifiedBy(std::string label, const struct stat& status)
    {
        return identifiedBy(std::move(label), status.st_dev, status.st_ino);
    }
};

// What the existing file `status` is of the files a run owns, compared by device and
// inode: "is the field file 'F'", "is the lock file of the field file 'F'", "is the
// temporary file of the field file 'F'", "is the recording being replayed", or, for the
// lock or temporary file of any regular file there, "is the lock file of 'G'" (`path`,
// when the file was reached by one, tells which file that would be). Empty when it is
// none of them.
std::string ownerOfFile(const struct stat& status, const std::string& path, const std::vector<OwnedFile>& owned);

// The same for a name: by the file it reaches when there is one, otherwise by its
// canonical name, which a log or a save would create.
std::string ownerOfName(const std::string& path, const std::vector<OwnedFile>& owned);

}  // namespace vt310storage

#endif
