// SPDX-License-Identifier: MIT
// Opens the simulated reader and dies without releasing it, as a demo killed mid-command.
#include "VT310.h"

#include <signal.h>

int main()
{
    VT310 reader;
    if (reader.VT_USBHIDInitial() <= 0)
        return 1;
    raise(SIGKILL);
    return 2;
}
