// SPDX-License-Identifier: MIT
// Scan mode as a program sees it: for each callback, the reader identifier, whether it
// came on the thread that started the scan or on another, and the inventory made in it;
// then the scan's result.
#include "VT310.h"

#include <pthread.h>

#include <cstdio>

namespace {

VT310 reader;
pthread_t programThread;

void onReader(int readerId)
{
    static unsigned char buffer[VT310_INVENTORY_BUFFER_BYTES];
    int count = 0;
    int second = 0;
    const int result = reader.VT_G2_Inventory(1, true, 0, 0, &count, &second, buffer);
    std::printf("callback %d on %s thread: inventory %d, %d tags\n", readerId,
                pthread_equal(pthread_self(), programThread) ? "the program's" : "another", result, count);
}

}  // namespace

int main()
{
    programThread = pthread_self();
    std::printf("scan %d\n", reader.VT_SCANReader(onReader));
    return 0;
}
