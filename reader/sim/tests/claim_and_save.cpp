// SPDX-License-Identifier: MIT
// One claim of the simulated reader and one save of its field file, between two calls of
// getppid() that mark where they start and end in a system call trace. The field file
// (VT310_SIM_FIELD) holds the tag 3008 with at least two bytes of user memory; the save
// writes 1122 to their start.
#include "VT310.h"

#include <unistd.h>

int main()
{
    getppid();
    VT310 reader;
    if (reader.VT_USBHIDInitial() <= 0)
        return 1;
    unsigned char epc[] = {0x30, 0x08};
    unsigned char data[] = {0x11, 0x22};
    const int written = reader.VT_G2_Write(1, 2, epc, 3, 0, 0, 2, data);
    getppid();
    reader.VT_USBHIDFree();
    return written == 0 ? 0 : 2;
}
