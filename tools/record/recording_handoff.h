// SPDX-License-Identifier: MIT
// How uhf-reader-record hands a recording over to the recorder in the program it starts:
// the environment variables the command sets and the recorder reads, the form of the
// recording file's identity, and the byte the recorder sends back when a line is lost.
// Both sides use these and spell none of it themselves, so that they cannot drift apart.
//
// The variables' names are the environment's settings table's (settings.h). Plain C++
// and POSIX: the recorder links only the C and C++ runtimes.
#ifndef UHF_RECORDING_HANDOFF_H
#define UHF_RECORDING_HANDOFF_H

#include "settings.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace uhf::recording_handoff {

// The recording's name: the file the recorder opens when it has no descriptor of it.
inline constexpr const char* kRecordingVariable = vt310common::nameOf(vt310common::Setting::Record);
// The descriptor of the recording the command checked and opened, inherited across exec.
inline constexpr const char* kRecordingFdVariable = vt310common::nameOf(vt310common::Setting::RecordFd);
// That file's identity (fileIdOf), so that a descriptor number that came to name another
// file in a process of the program's is not written into.
inline constexpr const char* kFileIdVariable = vt310common::nameOf(vt310common::Setting::RecordFileId);
// The write end of a pipe to the command, where the recorder reports a lost line.
inline constexpr const char* kStatusFdVariable = vt310common::nameOf(vt310common::Setting::RecordStatusFd);

// What the recorder writes into the status pipe, once, when a line of the recording
// could not be written whole.
inline constexpr char kLineLost = '!';

// The identity of a file: "<device>:<inode>", both in decimal.
std::string fileIdOf(const struct stat& status);

// The device and inode that `id` names. False for anything but fileIdOf's own form: a
// sign, a space, a leading zero or a number out of range makes no identity, so that one
// file has one id.
bool parseFileId(std::string_view id, dev_t& device, ino_t& inode);

// Whether `fd` is open on the file that `id` names; false for no id, a malformed one or
// a descriptor that is not open.
bool isFileWithId(int fd, const char* id);

// The open descriptor whose number the environment variable holds. -1 when it is unset
// or empty, holds no number of a descriptor (text after the digits, a negative number,
// one past the largest int), or names one that is not open in this process.
int descriptorNamedIn(const char* variable);

}  // namespace uhf::recording_handoff

#endif
