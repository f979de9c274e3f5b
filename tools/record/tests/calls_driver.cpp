// SPDX-License-Identifier: MIT
// Calls class VT310 with arguments the demo never uses: access passwords, outputs left
// out, counts out of range, a scan without a callback. The recorder's lines for them are
// compared with the simulator's trace of the same calls. An argument, in hex, is the
// access password of the calls that give one the tag's (12345678 without it), so that a
// replay can be made with another.
#include "VT310.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    const unsigned int password =
        argc > 1 ? static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 16)) : 0x12345678;
    VT310 reader;
    unsigned char epc[] = {0x12, 0x34};
    unsigned char unknownEpc[] = {0x99};
    unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04};
    unsigned char data[255] = {};
    static unsigned char inventory[VT310_INVENTORY_BUFFER_BYTES];
    int count = 0;
    int second = 0;
    int length = 0;

    reader.VT_USBHIDFree();
    reader.VT_G2_Read(1, 2, epc, 3, 0, 4, 0, &length, data);
    reader.VT_USBHIDInitial();
    reader.VT_USBHIDInitial();
    reader.VT_G2_Inventory(2, false, 1, 3, &count, &second, inventory);
    reader.VT_G2_Inventory(1, true, 0, 0, nullptr, nullptr, nullptr);
    reader.VT_G2_Read(1, 2, epc, 3, 1, 4, password, &length, data);
    reader.VT_G2_Read(1, 2, epc, 3, 0, 255, 0, &length, data);
    reader.VT_G2_Read(1, 2, epc, 1, 0, 4, 0, &length, data);
    reader.VT_G2_Read(1, 2, epc, 3, 0, 4, 0, nullptr, nullptr);
    reader.VT_G2_Read(1, 1, unknownEpc, 3, 0, 2, 0, &length, data);
    reader.VT_G2_Read(1, 0, nullptr, 3, 0, 2, 0, &length, data);
    reader.VT_G2_Write(1, 2, epc, 3, 2, password, 4, bytes);
    reader.VT_G2_Write(1, 2, epc, 3, 0, 0x11111111, 4, bytes);
    reader.VT_G2_Write(1, 2, epc, 3, 0, 0, 2000, bytes);
    reader.VT_G2_Write(1, 2, epc, 3, 0, 0, -1, bytes);
    reader.VT_G2_Write(1, 2, epc, 3, 0, 0, 0, nullptr);
    reader.VT_G2_WriteEPC(1, 2, epc, password);
    reader.VT_G2_WriteEPC(1, -1, epc, 0);
    reader.VT_G2_WriteEPC(1, 300, epc, 0);
    reader.VT_Buzzer(-1, 0, 7, 255);
    reader.VT_SCANReader(nullptr);
    reader.VT_USBHIDFree();
    return 0;
}
