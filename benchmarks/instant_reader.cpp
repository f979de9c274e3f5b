// SPDX-License-Identifier: MIT
// A libvt310.so.1 that costs next to nothing, for measuring the program's own cost in
// scan mode: every inventory answers at once with the same INSTANT_READER_TAGS tags
// (12-byte EPCs, default 10), and scan mode calls back INSTANT_READER_CALLBACKS times
// (default 1) from a thread of its own, with reader 1, then returns.
#include "VT310.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kEpcBytes = 12;
constexpr int kRecordBytes = 1 + kEpcBytes;
constexpr int kMaxTags = VT310_INVENTORY_BUFFER_BYTES / kRecordBytes;

long setting(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : fallback;
}

// The records of one inventory, built once: a length byte, then the EPC, tag after tag.
struct Inventory {
    int tags;
    std::vector<unsigned char> records;

    Inventory()
    {
        tags = static_cast<int>(setting("INSTANT_READER_TAGS", 10));
        if (tags < 0 || tags > kMaxTags)
            tags = 0;
        records.reserve(static_cast<std::size_t>(tags) * kRecordBytes);
        for (int i = 0; i < tags; ++i) {
            records.push_back(kEpcBytes);
            for (int b = 0; b < kEpcBytes; ++b)
                records.push_back(static_cast<unsigned char>(i * 31 + b * 17));
        }
    }
};

const Inventory& inventory()
{
    static const Inventory built;
    return built;
}

}  // namespace

VT310::VT310() = default;

int VT310::VT_USBHIDInitial() { return 1; }
int VT310::VT_USBHIDFree() { return 0; }

int VT310::VT_G2_Inventory(int, bool, int, int, int* count, int* second, unsigned char* buffer)
{
    const Inventory& answer = inventory();
    if (!answer.records.empty())
        std::memcpy(buffer, answer.records.data(), answer.records.size());
    *count = answer.tags;
    *second = 0;
    return 0;
}

int VT310::VT_G2_Read(int, int, unsigned char*, unsigned char, unsigned char, unsigned char byteCount,
                      unsigned int, int* length, unsigned char* data)
{
    std::memset(data, 0, byteCount);
    *length = byteCount;
    return 0;
}

int VT310::VT_G2_Write(int, int, unsigned char*, unsigned char, unsigned char, unsigned int, int,
                       unsigned char*)
{
    return 0;
}

int VT310::VT_G2_WriteEPC(int, int, unsigned char*, unsigned int) { return 0; }
int VT310::VT_Buzzer(int, int, int, int) { return 0; }

int VT310::VT_SCANReader(void (*callback)(int))
{
    const long callbacks = setting("INSTANT_READER_CALLBACKS", 1);
    inventory();
    std::thread scanner([callback, callbacks] {
        for (long i = 0; i < callbacks; ++i)
            callback(1);
    });
    scanner.join();
    return 0;
}
