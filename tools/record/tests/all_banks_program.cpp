// SPDX-License-Identifier: MIT
// A program of a user's own against libvt310.so.1, not the demo: it lists the tags, reads
// all four memory banks of each (reserved with the access password given, EPC, TID,
// user), writes a new first EPC word into the first tag through the EPC bank and user
// memory through the user bank, and reads back what it wrote; a last read of the
// passwords without the access password shows its failure. Every call's result and data
// go to standard output, one line each. The argument is the access password in hex
// (12345678 without one).
#include "VT310.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kAntenna = 1;

struct Epc {
    std::vector<unsigned char> bytes;
};

void printBytes(const unsigned char* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        std::printf("%02X", bytes[i]);
}

std::vector<Epc> inventory(VT310& reader)
{
    static unsigned char buffer[VT310_INVENTORY_BUFFER_BYTES];
    int count = 0;
    int second = 0;
    const int result = reader.VT_G2_Inventory(kAntenna, true, 0, 0, &count, &second, buffer);
    std::printf("inventory: %d, %d tags\n", result, result < 0 ? 0 : count);
    std::vector<Epc> epcs;
    int offset = 0;
    for (int i = 0; result >= 0 && i < count && offset < VT310_INVENTORY_BUFFER_BYTES; ++i) {
        const int length = buffer[offset];
        if (offset + 1 + length > VT310_INVENTORY_BUFFER_BYTES)
            break;
        epcs.push_back({std::vector<unsigned char>(buffer + offset + 1, buffer + offset + 1 + length)});
        std::printf("  EPC ");
        printBytes(buffer + offset + 1, length);
        std::printf("\n");
        offset += 1 + length;
    }
    return epcs;
}

void read(VT310& reader, Epc& epc, const char* what, unsigned char bank, unsigned char start, unsigned char count,
          unsigned int password)
{
    unsigned char data[255] = {};
    int length = -1;
    const int result = reader.VT_G2_Read(kAntenna, static_cast<int>(epc.bytes.size()), epc.bytes.data(), bank, start,
                                         count, password, &length, data);
    std::printf("read %s (bank %d, word %d, %d bytes): %d", what, bank, start, count, result);
    if (result >= 0 && length >= 0 && length <= count) {
        std::printf(" ");
        printBytes(data, length);
    }
    std::printf("\n");
}

void write(VT310& reader, Epc& epc, const char* what, unsigned char bank, unsigned char start,
           std::vector<unsigned char> data, unsigned int password)
{
    const int result = reader.VT_G2_Write(kAntenna, static_cast<int>(epc.bytes.size()), epc.bytes.data(), bank,
                                          start, password, static_cast<int>(data.size()), data.data());
    std::printf("write %s (bank %d, word %d): %d\n", what, bank, start, result);
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned int password =
        argc > 1 ? static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 16)) : 0x12345678;
    VT310 reader;
    const int opened = reader.VT_USBHIDInitial();
    std::printf("open: %d\n", opened);
    if (opened <= 0)
        return 0;
    std::vector<Epc> epcs = inventory(reader);
    for (Epc& epc : epcs) {
        const unsigned char epcBankBytes = static_cast<unsigned char>(4 + epc.bytes.size());
        read(reader, epc, "passwords", 0, 0, 8, password);
        read(reader, epc, "StoredCRC, PC word, EPC", 1, 0, epcBankBytes, password);
        read(reader, epc, "TID", 2, 0, 12, 0);
        read(reader, epc, "user memory", 3, 0, 8, 0);
    }
    if (!epcs.empty()) {
        Epc& first = epcs.front();
        write(reader, first, "the EPC's first word", 1, 2, {0xAB, 0xCD}, password);
        epcs = inventory(reader);
    }
    if (!epcs.empty()) {
        Epc& first = epcs.front();
        read(reader, first, "StoredCRC, PC word, EPC", 1, 0, static_cast<unsigned char>(4 + first.bytes.size()), 0);
        write(reader, first, "user memory", 3, 1, {0x11, 0x22, 0x33, 0x44}, password);
        read(reader, first, "user memory", 3, 0, 8, 0);
        read(reader, first, "passwords without the access password", 0, 0, 8, 0);
    }
    reader.VT_USBHIDFree();
    return 0;
}
