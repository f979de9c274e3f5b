// SPDX-License-Identifier: MIT
// Class VT310: the reader maker's USB HID UHF RFID reader library, libvt310.so.1,
// as this program calls it. The library keeps all reader state inside itself; the
// class has no data members, so any library with these members and this soname can
// stand in for it at run time.
//
// Contract the program relies on
// - VT_USBHIDInitial opens the reader: a result of 0 or less is a failure. Every other
//   operation reports a failure by a negative result.
// - VT_G2_Inventory writes, for each tag it counts, one record: an unsigned length byte
//   L (0 to 255) followed by the L bytes of the tag's EPC. Records lie back to back: the
//   first starts at the buffer's first byte, each later one right after the last EPC
//   byte of the one before it. One inventory writes at most VT310_INVENTORY_BUFFER_BYTES
//   bytes (room for 64 records of 255-byte EPCs), and the tag count matches the records
//   written.
// - VT_G2_Read writes at most the requested byte count into the data buffer and sets the
//   length output to the number of bytes it wrote.
// - VT_SCANReader calls the callback with a reader identifier, possibly from a thread of
//   the library's own with a small stack, one call after another (never two at once),
//   and returns to the caller when scanning ends; meanwhile the caller only waits.
// - Memory bank 3 is the Gen2 user memory bank; start is a 16-bit word address in it.
#ifndef VT310_H
#define VT310_H

// The most bytes one VT_G2_Inventory call may write into the caller's buffer.
constexpr int VT310_INVENTORY_BUFFER_BYTES = 64 * (1 + 255);

class VT310 {
public:
    VT310();

    int VT_USBHIDInitial();
    int VT_USBHIDFree();
    int VT_G2_Inventory(int, bool, int, int, int*, int*, unsigned char*);
    int VT_G2_Read(int, int, unsigned char*, unsigned char, unsigned char, unsigned char,
                   unsigned int, int*, unsigned char*);
    int VT_G2_Write(int, int, unsigned char*, unsigned char, unsigned char, unsigned int,
                    int, unsigned char*);
    int VT_G2_WriteEPC(int, int, unsigned char*, unsigned int);
    int VT_Buzzer(int, int, int, int);
    int VT_SCANReader(void (*)(int));
};

#endif
