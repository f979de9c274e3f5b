// SPDX-License-Identifier: MIT
// A libvt310.so.1 stand-in that calls its own members: its scan makes an inventory and
// sounds the buzzer itself, through the symbols a preloaded library interposes, and
// calls back on the caller's thread. Every member entered is appended to the file named
// by VT310_STANDIN_LOG, so a test sees the library's own calls happen.
#include "self_calling_reader.h"

#include "VT310.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const unsigned char kEpc[] = {0xFE, 0xED, 0xC0, 0xDE};
}

void logEntry(const char* member)
{
    const char* path = std::getenv("VT310_STANDIN_LOG");
    if (path == nullptr)
        return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", member);
        std::fclose(log);
    }
}

VT310::VT310() = default;

int VT310::VT_USBHIDInitial()
{
    logEntry("VT_USBHIDInitial");
    return 1;
}

int VT310::VT_USBHIDFree()
{
    logEntry("VT_USBHIDFree");
    return 0;
}

int VT310::VT_G2_Inventory(int, bool, int, int, int* count, int* second, unsigned char* buffer)
{
    logEntry("VT_G2_Inventory");
    buffer[0] = sizeof kEpc;
    std::memcpy(buffer + 1, kEpc, sizeof kEpc);
    *count = 1;
    *second = 7;
    return 0;
}

int VT310::VT_G2_Read(int, int, unsigned char*, unsigned char, unsigned char, unsigned char byteCount, unsigned int,
                      int* length, unsigned char* data)
{
    logEntry("VT_G2_Read");
    std::memset(data, 0x42, byteCount);
    *length = byteCount;
    return 0;
}

int VT310::VT_G2_Write(int, int, unsigned char*, unsigned char, unsigned char, unsigned int, int, unsigned char*)
{
    logEntry("VT_G2_Write");
    return 0;
}

int VT310::VT_G2_WriteEPC(int, int, unsigned char*, unsigned int)
{
    logEntry("VT_G2_WriteEPC");
    return 0;
}

int VT310::VT_Buzzer(int, int, int, int)
{
    logEntry("VT_Buzzer");
    return 0;
}
