// SPDX-License-Identifier: MIT
// Calls every member of class VT310 once, the constructor first and the release last, a
// scan's callback making an inventory of its own, and prints each result and output on
// standard output: what the program got from the library. Its one argument names the
// step from which a preloaded failing_allocation.cpp counts allocations (constructor,
// open, inventory, read, write, writeEpc, buzzer, scan, release), so that a test fails
// each allocation from there on in turn; the program itself allocates nothing.
#include "VT310.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

const char* g_countFrom = "";

// Tells a preloaded failing_allocation.cpp to count from here when this is the step.
void step(const char* name)
{
    if (std::strcmp(name, g_countFrom) != 0)
        return;
    using Start = void (*)();
    if (const auto start = reinterpret_cast<Start>(dlsym(RTLD_DEFAULT, "uhf_count_allocations_from_here")))
        start();
}

unsigned char g_inventory[VT310_INVENTORY_BUFFER_BYTES];

void listTags(VT310& reader, const char* when)
{
    int count = 0;
    int second = 0;
    const int result = reader.VT_G2_Inventory(1, true, 0, 0, &count, &second, g_inventory);
    std::printf("%s inventory %d count=%d second=%d first=%02X\n", when, result, count, second, g_inventory[0]);
}

VT310* g_reader = nullptr;

void onScan(int readerId)
{
    std::printf("callback %d\n", readerId);
    listTags(*g_reader, "callback's");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: member-calls-driver STEP\n");
        return 2;
    }
    g_countFrom = argv[1];
    unsigned char epc[] = {0xFE, 0xED, 0xC0, 0xDE};
    unsigned char bytes[] = {0x00, 0x11, 0x22, 0x33};
    unsigned char data[16] = {};
    int length = 0;

    step("constructor");
    VT310 reader;
    g_reader = &reader;
    step("open");
    std::printf("open %d\n", reader.VT_USBHIDInitial());
    step("inventory");
    listTags(reader, "program's");
    step("read");
    const int read = reader.VT_G2_Read(1, 4, epc, 3, 0, 4, 0, &length, data);
    std::printf("read %d length=%d data=%02X%02X%02X%02X\n", read, length, data[0], data[1], data[2], data[3]);
    step("write");
    std::printf("write %d\n", reader.VT_G2_Write(1, 4, epc, 3, 0, 0, 4, bytes));
    step("writeEpc");
    std::printf("writeEpc %d\n", reader.VT_G2_WriteEPC(1, 4, epc, 0));
    step("buzzer");
    std::printf("buzzer %d\n", reader.VT_Buzzer(1, 2, 3, 4));
    step("scan");
    std::printf("scan %d\n", reader.VT_SCANReader(onScan));
    step("release");
    std::printf("release %d\n", reader.VT_USBHIDFree());
    return 0;
}
