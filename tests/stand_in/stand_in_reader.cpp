// SPDX-License-Identifier: MIT
// A libvt310.so.1 that stands in for the maker's library in the tests and benchmarks,
// configured by the environment (read once, when the library is loaded):
//
//   VT310_STAND_IN_EPC=HEX          the one tag's EPC, 1 to 255 bytes (default FEEDC0DE)
//   VT310_STAND_IN_TAGS=N           instead, N tags (0 to 1260) with 12-byte EPCs: byte b
//                                   of tag i is (31 i + 17 b) mod 256
//   VT310_STAND_IN_USER_MEMORY=     42 (default): every user memory byte reads 42 however
//                                   far it is read, and writes succeed; none: every read
//                                   and write of tag memory fails (result -1)
//   VT310_STAND_IN_SCAN=            caller-thread (default): the scan calls back on the
//                                   caller's thread; own-thread: from a thread of its own;
//                                   self-calling: on the caller's thread, with an inventory
//                                   before each callback and the buzzer after it, called
//                                   through the library's dynamic symbols
//   VT310_STAND_IN_CALLBACKS=N      callbacks a scan makes (default 1), each with reader 9
//   VT310_STAND_IN_LOG=PATH         each member entered appends its name, one a line
//
// The reader opens with result 7, and an inventory's second figure is 7. Any other
// VT310_STAND_IN_ variable, or a value out of range, ends the process at load with one
// line on standard error naming the variable: a broken fixture fails loudly.
#include "stand_in.h"

#include "VT310.h"
#include "vt310_facts.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace stand_in {
namespace {

constexpr std::string_view kPrefix = "VT310_STAND_IN_";
constexpr const char* kNames[] = {"VT310_STAND_IN_EPC",  "VT310_STAND_IN_TAGS",      "VT310_STAND_IN_USER_MEMORY",
                                  "VT310_STAND_IN_SCAN", "VT310_STAND_IN_CALLBACKS", "VT310_STAND_IN_LOG"};
constexpr int kGeneratedEpcBytes = 12;
constexpr long kMaxTags = VT310_INVENTORY_BUFFER_BYTES / (1 + kGeneratedEpcBytes);
constexpr long kMaxCallbacks = 1000000000;

[[noreturn]] void refuse(const std::string& what)
{
    std::fprintf(stderr, "vt310-stand-in: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void refuseSetting(const char* name, const char* value, const std::string& wanted)
{
    refuse(std::string(name) + "='" + value + "': not " + wanted);
}

// A whole number from 0 to `max`, digits only.
long count(const char* name, const char* value, long max)
{
    const std::string wanted = "a count from 0 to " + std::to_string(max);
    const std::size_t digits = std::strlen(value);
    if (digits == 0 || digits > 10 || std::strspn(value, "0123456789") != digits)
        refuseSetting(name, value, wanted);
    const long number = std::strtol(value, nullptr, 10);
    if (number > max)
        refuseSetting(name, value, wanted);
    return number;
}

// An EPC as long as an inventory record's length byte allows.
void addEpc(Settings& s, const char* name, const char* hex)
{
    const std::string wanted =
        "an EPC of 1 to " + std::to_string(vt310facts::kMaxEpcArgumentBytes) + " bytes in hex digits";
    const std::size_t digits = std::strlen(hex);
    if (digits == 0 || digits % 2 != 0 || digits > 2 * std::size_t{vt310facts::kMaxEpcArgumentBytes})
        refuseSetting(name, hex, wanted);
    s.records.push_back(static_cast<unsigned char>(digits / 2));
    for (std::size_t i = 0; i < digits; i += 2) {
        unsigned byte = 0;
        const auto [end, error] = std::from_chars(hex + i, hex + i + 2, byte, 16);
        if (error != std::errc() || end != hex + i + 2)
            refuseSetting(name, hex, wanted);
        s.records.push_back(static_cast<unsigned char>(byte));
    }
    s.tags = 1;
}

Settings read()
{
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (text.substr(0, kPrefix.size()) != kPrefix)
            continue;
        const std::string_view name = text.substr(0, text.find('='));
        bool known = false;
        for (const char* candidate : kNames)
            known |= name == candidate;
        if (!known)
            refuse(std::string(name) + ": no such setting of the stand-in reader");
    }

    Settings s;
    const char* epc = std::getenv("VT310_STAND_IN_EPC");
    if (const char* tags = std::getenv("VT310_STAND_IN_TAGS")) {
        if (epc != nullptr)
            refuse("VT310_STAND_IN_TAGS and VT310_STAND_IN_EPC: set one, not both");
        s.tags = static_cast<int>(count("VT310_STAND_IN_TAGS", tags, kMaxTags));
        s.records.reserve(static_cast<std::size_t>(s.tags) * (1 + kGeneratedEpcBytes));
        for (int i = 0; i < s.tags; ++i) {
            s.records.push_back(kGeneratedEpcBytes);
            for (int b = 0; b < kGeneratedEpcBytes; ++b)
                s.records.push_back(static_cast<unsigned char>(i * 31 + b * 17));
        }
    } else {
        addEpc(s, "VT310_STAND_IN_EPC", epc != nullptr ? epc : "FEEDC0DE");
    }

    if (const char* memory = std::getenv("VT310_STAND_IN_USER_MEMORY")) {
        if (std::strcmp(memory, "none") == 0)
            s.userMemory = false;
        else if (std::strcmp(memory, "42") != 0)
            refuseSetting("VT310_STAND_IN_USER_MEMORY", memory, "42 or none");
    }

    if (const char* scan = std::getenv("VT310_STAND_IN_SCAN")) {
        if (std::strcmp(scan, "own-thread") == 0)
            s.scan = Scan::OwnThread;
        else if (std::strcmp(scan, "self-calling") == 0)
            s.scan = Scan::SelfCalling;
        else if (std::strcmp(scan, "caller-thread") != 0)
            refuseSetting("VT310_STAND_IN_SCAN", scan, "caller-thread, own-thread or self-calling");
    }

    if (const char* callbacks = std::getenv("VT310_STAND_IN_CALLBACKS"))
        s.callbacks = count("VT310_STAND_IN_CALLBACKS", callbacks, kMaxCallbacks);

    if (const char* log = std::getenv("VT310_STAND_IN_LOG")) {
        if (*log == '\0')
            refuseSetting("VT310_STAND_IN_LOG", log, "a file name");
        s.log = log;
    }
    return s;
}

// Read when the library is loaded, so that a bad setting stops the program before it
// starts rather than at some later call.
[[maybe_unused]] const Settings& loaded = settings();

}  // namespace

const Settings& settings()
{
    static const Settings read_once = read();
    return read_once;
}

void entered(const char* member)
{
    const std::string& path = settings().log;
    if (path.empty())
        return;
    FILE* log = std::fopen(path.c_str(), "a");
    if (log == nullptr || std::fprintf(log, "%s\n", member) < 0 || std::fclose(log) != 0)
        refuse("VT310_STAND_IN_LOG='" + path + "': cannot append to it: " + std::strerror(errno));
}

}  // namespace stand_in

using stand_in::entered;
using stand_in::settings;

VT310::VT310() = default;

int VT310::VT_USBHIDInitial()
{
    entered("VT_USBHIDInitial");
    return 7;
}

int VT310::VT_USBHIDFree()
{
    entered("VT_USBHIDFree");
    return 0;
}

int VT310::VT_G2_Inventory(int, bool, int, int, int* count, int* second, unsigned char* buffer)
{
    entered("VT_G2_Inventory");
    const stand_in::Settings& answer = settings();
    if (!answer.records.empty())
        std::memcpy(buffer, answer.records.data(), answer.records.size());
    *count = answer.tags;
    *second = 7;
    return 0;
}

int VT310::VT_G2_Read(int, int, unsigned char*, unsigned char, unsigned char, unsigned char byteCount,
                      unsigned int, int* length, unsigned char* data)
{
    entered("VT_G2_Read");
    if (!settings().userMemory)
        return -1;
    std::memset(data, 0x42, byteCount);
    *length = byteCount;
    return 0;
}

int VT310::VT_G2_Write(int, int, unsigned char*, unsigned char, unsigned char, unsigned int, int, unsigned char*)
{
    entered("VT_G2_Write");
    return settings().userMemory ? 0 : -1;
}

int VT310::VT_G2_WriteEPC(int, int, unsigned char*, unsigned int)
{
    entered("VT_G2_WriteEPC");
    return 0;
}

int VT310::VT_Buzzer(int, int, int, int)
{
    entered("VT_Buzzer");
    return 0;
}
