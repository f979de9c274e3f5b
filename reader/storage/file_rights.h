// SPDX-License-Identifier: MIT
// The rights a file the storage layer makes gets: a lock those who may use the file it
// guards may open, and a replacement that keeps the old file's owner, group, mode, ACL
// and extended attributes.
#ifndef VT310_STORAGE_FILE_RIGHTS_H
#define VT310_STORAGE_FILE_RIGHTS_H

#include <sys/stat.h>

#include <string>

namespace vt310storage {

// The rights a file made now gets: 0666 less the umask, this user's.
struct stat newFileStatus();

// Gives a new lock file the owner and group of the file it guards, where this user may
// (else it stays this user's), and the read and write bits of that file, each write bit
// also as a read bit: whoever may read or write the file may open its lock to flock it.
void giveLockRights(int lock, const struct stat& guarded);

// Gives the open file `to` the owner, group and mode of `former`, and the extended
// attributes (the POSIX ACL among them) of the open file `formerFile` when there is one
// (-1: none to copy), in the order that keeps them all: the owner first, since changing
// it clears the set-user and set-group bits the mode restores; the mode before the ACL,
// which would otherwise lose its mask. False when the owner, group or mode cannot be
// given, with why ("cannot give the new file the group of the file it replaces (gid 5),
// which is not one of this user's: Operation not permitted"); an attribute the file system or the caller's rights
// refuse is left out, as on a file system without them.
bool giveRightsOf(const struct stat& former, int formerFile, int to, std::string& error);

}  // namespace vt310storage

#endif
