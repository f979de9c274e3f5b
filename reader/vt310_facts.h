// SPDX-License-Identifier: MIT
// What follows from the reader interface (VT310.h) for the code that stands on either
// side of it: the bounds of a call's byte arguments and where the records of an
// inventory lie. The simulator refuses the calls whose arguments are out of bounds, the
// trace (and so the recorder) shows the arguments and the records by them, the capture
// reads an inventory's records by them and the stand-in keeps its EPC within them. Plain
// standard C++ with no Qt, and no part of the installed development files: a user's
// program has VT310.h and its contract alone.
#ifndef VT310_FACTS_H
#define VT310_FACTS_H

#include <vector>

namespace vt310facts {

// The most bytes a call's byte argument may describe: an EPC of at most 255 bytes, all
// that the one length byte of an inventory record can give; data of at most 1,024 bytes,
// the most user memory a tag of the simulator holds (its tag model stays within this), and
// a bound on the length of a write's line in the trace.
constexpr int kMaxEpcArgumentBytes = 255;
constexpr int kMaxDataArgumentBytes = 1024;

// Whether a call's byte arguments describe bytes a caller may own: an EPC of 0 to 255
// bytes, tag memory data of 0 to 1,024 bytes, with a buffer unless empty. The trace
// shows them only then, and the simulator refuses a call whose arguments are not.
bool epcArgumentUsable(int epcLength, const unsigned char* epc);
bool dataArgumentUsable(int byteCount, const unsigned char* data);

// Where the records of an inventory lie: for each of `count` tags one length byte and
// that many EPC bytes, back to back from the buffer's start, as far as whole records lie
// within its first `bufferBytes` bytes. Each record's EPC, as offset and length.
struct InventoryRecord {
    int offset;  // of the EPC's first byte
    int length;
};
std::vector<InventoryRecord> inventoryRecords(int count, const unsigned char* buffer, int bufferBytes);

}  // namespace vt310facts

#endif
