// SPDX-License-Identifier: MIT
// The stand-in's scan, in a file of its own so that its calls to the other members
// cannot be bound or inlined at compile time: they go through the dynamic linker.
#include "self_calling_reader.h"

#include "VT310.h"

int VT310::VT_SCANReader(void (*callback)(int))
{
    logEntry("VT_SCANReader");
    int count = 0;
    int second = 0;
    unsigned char buffer[VT310_INVENTORY_BUFFER_BYTES];
    VT_G2_Inventory(1, true, 0, 0, &count, &second, buffer);
    callback(5);
    VT_Buzzer(1, 2, 3, 4);
    return 0;
}
