// SPDX-License-Identifier: MIT
// The stand-in libvt310.so.1's settings, read once from the environment, and its log;
// shared by the members (stand_in_reader.cpp) and the scan (stand_in_scan.cpp). Hidden,
// so that only the VT310 members are the library's symbols.
#ifndef UHF_STAND_IN_H
#define UHF_STAND_IN_H

#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

namespace stand_in {

// The reader identifier every scan calls back with.
constexpr int kReaderId = 9;

enum class Scan {
    CallerThread,  // calls back on the caller's thread
    OwnThread,     // calls back from a thread of the library's own
    SelfCalling,   // on the caller's thread, an inventory before each callback and the buzzer after it
};

struct Settings {
    std::vector<unsigned char> records;  // what every inventory writes: length byte and EPC, tag after tag
    int tags = 0;                        // the records' count
    bool userMemory = true;              // false: every read and write of tag memory fails
    Scan scan = Scan::CallerThread;
    long callbacks = 1;                  // callbacks a scan makes
    std::string log;                     // the file each member entered is appended to; empty: none
};

// The settings, read from the environment on first use. A setting that cannot be
// taken ends the process: one line on standard error naming it, then abort().
const Settings& settings();

// Appends the member's name to the log, if there is one.
void entered(const char* member);

}  // namespace stand_in

#pragma GCC visibility pop

#endif
