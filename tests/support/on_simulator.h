// SPDX-License-Identifier: MIT
// The board tools run on the libvt310.so.1 the loader finds, never on the simulator by
// where they were built: a test that runs them on the simulator says so, with the
// simulator's folder first in LD_LIBRARY_PATH.
#ifndef UHF_TOOLS_ON_SIMULATOR_H
#define UHF_TOOLS_ON_SIMULATOR_H

#include "process.h"

#include <string>
#include <utility>
#include <vector>

// `entries` with the libvt310.so.1 of `folder` put in front of the program. Under the
// emulator the loader's variable goes through QEMU_SET_ENV: set plainly, the host's
// loader would take it for the emulator's.
inline std::vector<std::string> libraryInFront(const std::string& folder, std::vector<std::string> entries = {})
{
    const std::string path = "LD_LIBRARY_PATH=" + folder;
    entries.push_back(underEmulation() ? "QEMU_SET_ENV=" + path : path);
    return entries;
}

// `entries` with the simulator put in front of the program.
inline std::vector<std::string> onTheSimulator(std::vector<std::string> entries = {})
{
    return libraryInFront(UHF_SIMULATOR_DIR, std::move(entries));
}

#endif
