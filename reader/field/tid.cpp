// SPDX-License-Identifier: MIT
#include "tid.h"

#include <string_view>
#include <unordered_map>

namespace vt310field {

namespace {

std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size, std::uint64_t hash = 0xCBF29CE484222325ull)
{
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// Bytes as a key of a map, in place: the bytes stay where they are meanwhile.
std::string_view viewOf(const std::uint8_t* bytes, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

std::string_view viewOf(const Bytes& bytes)
{
    return viewOf(bytes.data(), bytes.size());
}

std::string_view epcOf(const Tag& tag)
{
    return viewOf(tag.epcMemory.data(), 2 * static_cast<std::size_t>(tag.epcWords));
}

Bytes tidFor(std::string_view epc, int sameEpcBefore)
{
    const auto count = static_cast<std::uint32_t>(sameEpcBefore);
    const std::uint8_t countBytes[] = {std::uint8_t(count >> 24), std::uint8_t(count >> 16), std::uint8_t(count >> 8),
                                       std::uint8_t(count)};
    return simulatedTid(fnv1a(countBytes, 4, fnv1a(reinterpret_cast<const std::uint8_t*>(epc.data()), epc.size())));
}

// The serial number is the TID's last six bytes: the next one, wrapping.
void nextSerial(Bytes& tid)
{
    for (auto byte = tid.rbegin(); byte != tid.rbegin() + 6 && ++*byte == 0; ++byte) {
    }
}

}  // namespace

bool tidMayRepeat(const Bytes& tid)
{
    // Classes 0xE2 and 0xE3 are Gen2's; 0xE0 (ISO/IEC 15963) always holds a serial number,
    // and of other classes nothing is sure.
    constexpr std::uint8_t kXtidBit = 0x80;            // of byte 1
    constexpr std::uint8_t kSerializationBits = 0xE0;  // of byte 4, the XTID header's first
    constexpr std::size_t kXtidHeaderEnd = 6;
    if (tid.size() < 2 || (tid[0] != 0xE2 && tid[0] != 0xE3))
        return false;
    if ((tid[1] & kXtidBit) == 0)
        return true;
    return tid.size() >= kXtidHeaderEnd && (tid[4] & kSerializationBits) == 0;
}

Bytes simulatedTid(std::uint64_t serial)
{
    // E2 | XTID 1, security 0, file 0, designer 0x1FF, model 0x001 | XTID header 0x2000.
    Bytes tid = {0xE2, 0x9F, 0xF0, 0x01, 0x20, 0x00, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        tid[6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((serial >> (40 - 8 * i)) & 0xFF);
    return tid;
}

Bytes derivedTid(const Bytes& epc, int sameEpcBefore)
{
    return tidFor(viewOf(epc), sameEpcBefore);
}

Bytes derivedTidOf(const Tag& tag, int sameEpcBefore)
{
    return tidFor(epcOf(tag), sameEpcBefore);
}

std::vector<int> sameEpcsBefore(const std::vector<Tag>& tags)
{
    std::unordered_map<std::string_view, int> seen;
    seen.reserve(tags.size());
    std::vector<int> before;
    before.reserve(tags.size());
    for (const Tag& tag : tags)
        before.push_back(seen[epcOf(tag)]++);
    return before;
}

std::optional<TidClash> giveDerivedTids(std::vector<Tag>& tags, const std::vector<bool>& tidGiven)
{
    // The TIDs taken, as views of the tags' own, which stay where they are meanwhile.
    std::unordered_map<std::string_view, std::size_t> taken;
    taken.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (!tidGiven[i])
            continue;
        const auto [it, added] = taken.emplace(viewOf(*tags[i].tid), i);
        if (!added && !tidMayRepeat(*tags[i].tid))
            return TidClash{i, it->second};
    }
    const std::vector<int> before = sameEpcsBefore(tags);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tidGiven[i])
            continue;
        Bytes tid = tidFor(epcOf(tags[i]), before[i]);
        while (taken.count(viewOf(tid)) != 0)
            nextSerial(tid);
        tags[i].tid = std::move(tid);
        taken.emplace(viewOf(*tags[i].tid), i);
    }
    return std::nullopt;
}

}  // namespace vt310field
