// SPDX-License-Identifier: MIT
// The stand-in's scan, in a file of its own so that its calls to the other members
// cannot be bound or inlined at compile time: they go through the dynamic linker, which
// binds them to a preloaded library's definitions, as a recorder's.
#include "stand_in.h"

#include "VT310.h"

#include <thread>
#include <vector>

int VT310::VT_SCANReader(void (*callback)(int))
{
    stand_in::entered("VT_SCANReader");
    const stand_in::Settings& s = stand_in::settings();
    const long callbacks = s.callbacks;
    switch (s.scan) {
    case stand_in::Scan::CallerThread:
        for (long i = 0; i < callbacks; ++i)
            callback(stand_in::kReaderId);
        break;
    case stand_in::Scan::OwnThread: {
        std::thread scanner([callback, callbacks] {
            for (long i = 0; i < callbacks; ++i)
                callback(stand_in::kReaderId);
        });
        scanner.join();
        break;
    }
    case stand_in::Scan::SelfCalling: {
        int count = 0;
        int second = 0;
        std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
        for (long i = 0; i < callbacks; ++i) {
            VT_G2_Inventory(1, true, 0, 0, &count, &second, buffer.data());
            callback(stand_in::kReaderId);
            VT_Buzzer(1, 2, 3, 4);
        }
        break;
    }
    }
    return 0;
}
