// SPDX-License-Identifier: MIT
// A libvt310.so.1 whose one tag has an EPC of three bytes, no whole number of 16-bit
// words: what a reader may report, and no field file may hold.
#include "VT310.h"

#include <cstring>

namespace {
const unsigned char kOddEpc[] = {0xAB, 0xCD, 0xEF};
}

VT310::VT310() = default;

int VT310::VT_USBHIDInitial() { return 1; }
int VT310::VT_USBHIDFree() { return 0; }

int VT310::VT_G2_Inventory(int, bool, int, int, int* count, int* second, unsigned char* buffer)
{
    buffer[0] = sizeof kOddEpc;
    std::memcpy(buffer + 1, kOddEpc, sizeof kOddEpc);
    *count = 1;
    *second = 0;
    return 0;
}

// No user memory: every read fails.
int VT310::VT_G2_Read(int, int, unsigned char*, unsigned char, unsigned char, unsigned char, unsigned int, int*,
                      unsigned char*)
{
    return -1;
}

int VT310::VT_G2_Write(int, int, unsigned char*, unsigned char, unsigned char, unsigned int, int, unsigned char*)
{
    return -1;
}

int VT310::VT_G2_WriteEPC(int, int, unsigned char*, unsigned int) { return -1; }
int VT310::VT_Buzzer(int, int, int, int) { return 0; }
int VT310::VT_SCANReader(void (*)(int)) { return -1; }
