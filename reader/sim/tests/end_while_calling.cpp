// SPDX-License-Identifier: MIT
// A program that ends while threads of its own still call the simulator:
//
//     end-while-calling HOW THREADS
//
// starts THREADS threads that each open the reader, take an inventory, read and write
// the first tag's user memory and release it, over and over; with HOW `scan`, one more
// thread runs scan mode, whose callback takes an inventory. Once every thread has made
// its calls at least once (a barrier, so that the end comes while they are calling, on a
// loaded machine too), the program ends: `return` returns from main, `exit` calls exit,
// `scan` returns from main while the scan is calling back. Its state is on the threads'
// stacks or trivially destroyed: what the end takes away is the library's alone.
#include "VT310.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

pthread_barrier_t allCalling;

// Waits once for every thread to be calling; later calls pass.
void arrive(bool& arrived)
{
    if (!arrived) {
        arrived = true;
        pthread_barrier_wait(&allCalling);
    }
}

void callOnce(VT310& reader)
{
    unsigned char inventory[VT310_INVENTORY_BUFFER_BYTES];
    int count = 0;
    int bytes = 0;
    reader.VT_USBHIDInitial();
    if (reader.VT_G2_Inventory(1, false, 0, 0, &count, &bytes, inventory) == 0 && count > 0) {
        const int epcLength = inventory[0];
        unsigned char user[10];
        int length = 0;
        reader.VT_G2_Read(1, epcLength, inventory + 1, 3, 0, sizeof user, 0, &length, user);
        unsigned char data[4] = {0x00, 0x11, 0x22, 0x33};
        reader.VT_G2_Write(1, epcLength, inventory + 1, 3, 0, 0, sizeof data, data);
    }
    reader.VT_USBHIDFree();
}

void* keepCalling(void*)
{
    VT310 reader;
    bool arrived = false;
    for (;;) {
        callOnce(reader);
        arrive(arrived);
    }
    return nullptr;
}

thread_local bool scanArrived = false;

void onReader(int)
{
    VT310 reader;
    unsigned char inventory[VT310_INVENTORY_BUFFER_BYTES];
    int count = 0;
    int bytes = 0;
    reader.VT_G2_Inventory(1, false, 0, 0, &count, &bytes, inventory);
    arrive(scanArrived);
}

void* keepScanning(void*)
{
    VT310 reader;
    for (;;)
        reader.VT_SCANReader(onReader);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "return") != 0 && std::strcmp(argv[1], "exit") != 0 &&
                      std::strcmp(argv[1], "scan") != 0)) {
        std::fputs("usage: end-while-calling return|exit|scan THREADS\n", stderr);
        return 2;
    }
    const bool scan = std::strcmp(argv[1], "scan") == 0;
    const int threads = std::atoi(argv[2]);
    pthread_barrier_init(&allCalling, nullptr, static_cast<unsigned>(threads + (scan ? 1 : 0) + 1));
    for (int i = 0; i < threads + (scan ? 1 : 0); ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, i < threads ? keepCalling : keepScanning, nullptr) != 0) {
            std::fputs("end-while-calling: cannot start a thread\n", stderr);
            return 2;
        }
        pthread_detach(thread);
    }
    pthread_barrier_wait(&allCalling);
    if (std::strcmp(argv[1], "exit") == 0)
        std::exit(0);
    return 0;
}
