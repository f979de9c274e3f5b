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

    // Opens the reader. Returns more than 0 on success; 0 or less is a failure, after
    // which nothing is to be released.
    int VT_USBHIDInitial();

    // Releases the reader that VT_USBHIDInitial opened. The result is not used.
    int VT_USBHIDFree();

    // Takes an inventory of the tags in the field.
    //   antenna        which antenna; the program passes 1
    //   flag, a, b     fixed arguments whose meaning the maker does not document; the
    //                  program passes true, 0, 0
    //   count          out: the number of tags found, one record each in `buffer`
    //   second         out: a second figure the program does not use
    //   buffer         out: the EPC records (length byte, EPC bytes), at most
    //                  VT310_INVENTORY_BUFFER_BYTES bytes
    // Returns a negative result on failure; otherwise `count` and `buffer` are filled.
    int VT_G2_Inventory(int antenna, bool flag, int a, int b, int* count, int* second,
                        unsigned char* buffer);

    // Reads tag memory of the tag whose EPC is given.
    //   antenna              which antenna; the program passes 1
    //   epcLength, epc       the tag's EPC: its length in bytes and its bytes
    //   bank                 the Gen2 memory bank: 0 reserved, 1 EPC, 2 TID, 3 user
    //   start                the first 16-bit word to read, a word address in the bank
    //   byteCount            how many bytes to read, at most 255
    //   accessPassword       the tag's access password; 0 for a tag that has none
    //   length               out: how many bytes were written into `data`
    //   data                 out: the bytes read, at most `byteCount`
    // Returns a negative result on failure.
    int VT_G2_Read(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                   unsigned char start, unsigned char byteCount, unsigned int accessPassword,
                   int* length, unsigned char* data);

    // Writes tag memory of the tag whose EPC is given. The access password comes before
    // the byte count here, the other way round from VT_G2_Read.
    //   antenna, epcLength, epc, bank, start, accessPassword   as for VT_G2_Read
    //   byteCount            how many bytes of `data` to write
    //   data                 the bytes to write
    // Returns a negative result on failure.
    int VT_G2_Write(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                    unsigned char start, unsigned int accessPassword, int byteCount,
                    unsigned char* data);

    // Writes a new EPC into the tag in the field; no EPC selects the tag, so every tag in
    // front of the antenna would take it: hold one tag to the reader.
    //   antenna              which antenna; the program passes 1
    //   epcLength, epc       the new EPC: its length in bytes and its bytes
    //   accessPassword       the tag's access password; 0 for a tag that has none
    // Returns a negative result on failure.
    int VT_G2_WriteEPC(int antenna, int epcLength, unsigned char* epc,
                       unsigned int accessPassword);

    // Sounds the reader's buzzer. The four integers are the maker's (the program passes
    // 1, 5, 5, 1); the result is not used.
    int VT_Buzzer(int a, int b, int c, int d);

    // Hands over to the reader's scan mode: calls `callback` with a reader identifier, as
    // the contract above says, and returns when scanning ends. The result is not used.
    int VT_SCANReader(void (*callback)(int readerId));
};

#endif
