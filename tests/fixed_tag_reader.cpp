// SPDX-License-Identifier: MIT
// A second, minimal libvt310.so.1 that answers differently from the simulator: one
// fixed tag and no failures. It stands in for the maker's library in the tests that
// swap the library under the unchanged program.
#include "VT310.h"

#include <cstring>

namespace {
const unsigned char kFixedEpc[] = {0xFE, 0xED, 0xC0, 0xDE};
}

VT310::VT310() = default;

int VT310::VT_USBHIDInitial() { return 7; }
int VT310::VT_USBHIDFree() { return 0; }

int VT310::VT_G2_Inventory(int, bool, int, int, int* count, int* second, unsigned char* buffer)
{
    buffer[0] = sizeof kFixedEpc;
    std::memcpy(buffer + 1, kFixedEpc, sizeof kFixedEpc);
    *count = 1;
    *second = 0;
    return 0;
}

int VT310::VT_G2_Read(int, int, unsigned char*, unsigned char, unsigned char, unsigned char byteCount,
                      unsigned int, int* length, unsigned char* data)
{
    std::memset(data, 0x42, byteCount);
    *length = byteCount;
    return 0;
}

int VT310::VT_G2_Write(int, int, unsigned char*, unsigned char, unsigned char, unsigned int, int, unsigned char*)
{
    return 0;
}

int VT310::VT_G2_WriteEPC(int, int, unsigned char*, unsigned int) { return 0; }
int VT310::VT_Buzzer(int, int, int, int) { return 0; }

int VT310::VT_SCANReader(void (*callback)(int))
{
    callback(9);
    return 0;
}
