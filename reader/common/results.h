// SPDX-License-Identifier: MIT
// The simulated reader's results: one failure result per cause, with the name the trace
// writes after it. Installed for programs of a user's own as
// include/vt310-sim/vt310_sim_results.h, beside VT310.h: #include <vt310_sim_results.h>
// with the CMake package or the pkg-config module vt310-sim.
//
// These codes are the simulator's own: the maker's library has results of its own. A
// program that is to run on the board relies on the sign alone: a negative result is a
// failure, and VT_USBHIDInitial above 0 means the reader is opened. An exact code is for
// a test that runs on the simulator (a test that a write to locked memory fails with
// VT310_ERR_MEMORY_LOCKED, say), never for the program's own decisions.
//
// The table is here, below both the simulator and the trace, because the simulator
// returns these codes and the trace format writes their names: neither depends on the
// other for it. It depends on nothing but the language.
#ifndef VT310_COMMON_RESULTS_H
#define VT310_COMMON_RESULTS_H

namespace vt310common {

enum VT310Result {
    VT310_OK = 0,
    VT310_ERR_NOT_ATTACHED = -1,    // no reader on the bus, or its field file is unusable
    VT310_ERR_BUSY = -2,            // another process holds the reader
    VT310_ERR_NOT_OPEN = -3,        // the operation needs an open reader
    VT310_ERR_NO_TAG = -4,          // no tag with that EPC, or no tag at all
    VT310_ERR_SEVERAL_TAGS = -5,    // an EPC write with more than one tag in the field
    VT310_ERR_MEMORY_OVERRUN = -6,  // the access runs past the end of the memory bank
    VT310_ERR_MEMORY_LOCKED = -7,   // the memory is locked against writing
    VT310_ERR_WRONG_PASSWORD = -8,  // the access password does not match the tag's
    VT310_ERR_STORAGE = -9,         // the change could not be saved to the field file
    VT310_ERR_INJECTED = -10,       // a failure asked for by the field file
    VT310_ERR_BAD_ARGUMENT = -11,   // an argument no tag could accept (bank, length)
    VT310_ERR_REPLAY_DIVERGED = -12,  // a replay met a call other than the recorded one, or
                                      // one past the recording's end
    VT310_ERR_NO_RESOURCES = -13,     // the simulator ran out of memory, or of threads for a scan
    VT310_ERR_READ_LOCKED = -14,      // a password read that its lock refuses (Gen2: memory locked)
    VT310_ERR_NOT_WRITABLE = -15,     // a write of the StoredCRC, which the tag computes itself
};

// The cause's name as the trace writes it; "" for a result that is none of the above.
constexpr const char* resultName(int result)
{
    switch (result) {
    case VT310_ERR_NOT_ATTACHED: return "NOT_ATTACHED";
    case VT310_ERR_BUSY: return "BUSY";
    case VT310_ERR_NOT_OPEN: return "NOT_OPEN";
    case VT310_ERR_NO_TAG: return "NO_TAG";
    case VT310_ERR_SEVERAL_TAGS: return "SEVERAL_TAGS";
    case VT310_ERR_MEMORY_OVERRUN: return "MEMORY_OVERRUN";
    case VT310_ERR_MEMORY_LOCKED: return "MEMORY_LOCKED";
    case VT310_ERR_WRONG_PASSWORD: return "WRONG_PASSWORD";
    case VT310_ERR_STORAGE: return "STORAGE";
    case VT310_ERR_INJECTED: return "INJECTED";
    case VT310_ERR_BAD_ARGUMENT: return "BAD_ARGUMENT";
    case VT310_ERR_REPLAY_DIVERGED: return "REPLAY_DIVERGED";
    case VT310_ERR_NO_RESOURCES: return "NO_RESOURCES";
    case VT310_ERR_READ_LOCKED: return "READ_LOCKED";
    case VT310_ERR_NOT_WRITABLE: return "NOT_WRITABLE";
    default: return "";
    }
}

}  // namespace vt310common

#endif
