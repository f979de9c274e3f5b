// SPDX-License-Identifier: MIT
// Where the running program lies, so that a command finds the files it goes with
// (the recorder, the program it starts) relative to itself, in the build tree and
// installed alike.
#ifndef UHF_SELF_PATH_H
#define UHF_SELF_PATH_H

#include <string>

namespace uhf::command_line {

// The folder of the running executable (/proc/self/exe, symbolic links resolved);
// empty, with errno set, when it cannot be read.
std::string ownFolder();

}  // namespace uhf::command_line

#endif
