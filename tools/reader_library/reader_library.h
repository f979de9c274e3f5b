// SPDX-License-Identifier: MIT
// Which libvt310.so.1 a board tool runs on, and whether it is the simulated reader: on a
// board it must be the maker's library, found where the loader looks, and the tools say
// which file it was, so that a capture or a recording of the simulator is never taken
// for a reader's. The simulator says that it is one by exporting the symbol
// vt310_simulated_reader (reader/sim/simulated_reader_marker.cpp); the maker's library
// has no such symbol.
#ifndef UHF_READER_LIBRARY_H
#define UHF_READER_LIBRARY_H

#include <string>

namespace uhf::reader_library {

struct Library {
    bool found = false;
    std::string path;        // the file the loader took, as it names it
    bool simulator = false;  // it is the simulated reader
    std::string error;       // when not found: the loader's words
};

// The libvt310.so.1 this process has loaded, as a program linked against it has.
Library loaded();

// The libvt310.so.1 the loader finds for a program with no search path of its own:
// through LD_LIBRARY_PATH, then where the system keeps libraries (ld.so.cache, /lib,
// /usr/lib). It is loaded in a child process that ends at once, so that nothing of the
// library runs in this one.
Library lookUp();

// The library for a message: its path, escaped, and ", the simulated reader" for the
// simulator.
std::string describe(const Library& library);

}  // namespace uhf::reader_library

#endif
