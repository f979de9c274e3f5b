// SPDX-License-Identifier: MIT
// The interface's facts: which byte arguments a caller may own, and where an inventory's
// records lie in its buffer, read only as far as whole records lie within it.
#include "VT310.h"
#include "vt310_facts.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <climits>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace {

namespace facts = vt310facts;
using Bytes = std::vector<unsigned char>;

// A call's byte argument: its length, and whether a buffer comes with it.
struct Argument {
    const char* name;
    int length;
    bool withBuffer;
    bool usable;
};

void PrintTo(const Argument& c, std::ostream* os)
{
    *os << c.name;
}

// A buffer as long as the longest argument of either kind, so that a row's length never
// describes more than the buffer holds.
const unsigned char* bufferFor(const Argument& c)
{
    static const Bytes buffer(facts::kMaxDataArgumentBytes + 1, 0x5A);
    return c.withBuffer ? buffer.data() : nullptr;
}

const Argument kEpcArguments[] = {
    {"empty without a buffer", 0, false, true},
    {"empty with a buffer", 0, true, true},
    {"one byte", 1, true, true},
    {"twelve bytes", 12, true, true},
    {"the longest a length byte gives", 255, true, true},
    {"one byte past a length byte", 256, true, false},
    {"as long as the longest data", 1024, true, false},
    {"one byte without a buffer", 1, false, false},
    {"the longest without a buffer", 255, false, false},
    {"a negative length", -1, true, false},
    {"the least int", INT_MIN, true, false},
    {"the greatest int", INT_MAX, true, false},
};

class EpcArgument : public testing::TestWithParam<Argument> {};

TEST_P(EpcArgument, IsUsableOnlyWithinTheLengthByte)
{
    const Argument& c = GetParam();
    EXPECT_EQ(facts::epcArgumentUsable(c.length, bufferFor(c)), c.usable);
}

INSTANTIATE_TEST_SUITE_P(Vt310Facts, EpcArgument, testing::ValuesIn(kEpcArguments), uhf_testing::rowName<Argument>);

const Argument kDataArguments[] = {
    {"empty without a buffer", 0, false, true},
    {"empty with a buffer", 0, true, true},
    {"one byte", 1, true, true},
    {"as long as the longest EPC", 255, true, true},
    {"one byte past the longest EPC", 256, true, true},
    {"the most user memory", 1024, true, true},
    {"one byte past the most user memory", 1025, true, false},
    {"one byte without a buffer", 1, false, false},
    {"the most without a buffer", 1024, false, false},
    {"a negative count", -1, true, false},
    {"the least int", INT_MIN, true, false},
    {"the greatest int", INT_MAX, true, false},
};

class DataArgument : public testing::TestWithParam<Argument> {};

TEST_P(DataArgument, IsUsableOnlyWithinTheMostUserMemory)
{
    const Argument& c = GetParam();
    EXPECT_EQ(facts::dataArgumentUsable(c.length, bufferFor(c)), c.usable);
}

INSTANTIATE_TEST_SUITE_P(Vt310Facts, DataArgument, testing::ValuesIn(kDataArguments), uhf_testing::rowName<Argument>);

// Records as an inventory writes them: a length byte, then that many EPC bytes.
Bytes records(std::initializer_list<Bytes> epcs)
{
    Bytes buffer;
    for (const Bytes& epc : epcs) {
        buffer.push_back(static_cast<unsigned char>(epc.size()));
        buffer.insert(buffer.end(), epc.begin(), epc.end());
    }
    return buffer;
}

// The most an inventory may write: its whole buffer of records of 255-byte EPCs, 64 of
// them, each EPC distinct.
constexpr int kFullInventoryTags = VT310_INVENTORY_BUFFER_BYTES / (1 + 255);

Bytes fullInventory()
{
    Bytes buffer;
    for (int tag = 0; tag < kFullInventoryTags; ++tag) {
        buffer.push_back(255);
        buffer.insert(buffer.end(), 255, static_cast<unsigned char>(tag));
    }
    return buffer;
}

// Each record of a full inventory: its EPC right after its length byte, 256 bytes apart.
std::vector<std::pair<int, int>> fullInventoryRecords()
{
    std::vector<std::pair<int, int>> found;
    for (int tag = 0; tag < kFullInventoryTags; ++tag)
        found.push_back({tag * 256 + 1, 255});
    return found;
}

struct Inventory {
    const char* name;
    int count;
    Bytes buffer;
    std::optional<int> bufferBytes;          // the size passed; none: the buffer's own
    bool withBuffer;
    std::vector<std::pair<int, int>> found;  // each record's EPC: offset, length
};

void PrintTo(const Inventory& c, std::ostream* os)
{
    *os << c.name;
}

const Bytes kTwoRecords = records({{0x30, 0x08}, {0xAB, 0xCD, 0xEF}});  // 02 3008 03 ABCDEF, 7 bytes
const std::optional<int> kWholeBuffer;

std::vector<Inventory> inventories()
{
    return {
        {"two records back to back", 2, kTwoRecords, kWholeBuffer, true, {{1, 2}, {4, 3}}},
        {"one record of two counted", 1, kTwoRecords, kWholeBuffer, true, {{1, 2}}},
        {"a count of none", 0, kTwoRecords, kWholeBuffer, true, {}},
        {"a negative count", -1, kTwoRecords, kWholeBuffer, true, {}},
        {"no buffer", 2, {}, 7, false, {}},
        {"a buffer of no bytes", 2, kTwoRecords, 0, true, {}},
        {"a negative buffer size", 2, kTwoRecords, -1, true, {}},
        {"an empty EPC between two", 3, records({{0x11}, {}, {0x22, 0x33}}), kWholeBuffer, true,
         {{1, 1}, {3, 0}, {4, 2}}},
        {"an empty EPC as the buffer's last byte", 2, records({{0x11}, {}}), kWholeBuffer, true, {{1, 1}, {3, 0}}},
        {"a count past the records", 5, kTwoRecords, kWholeBuffer, true, {{1, 2}, {4, 3}}},
        {"a record cut by the buffer's end", 2, kTwoRecords, 6, true, {{1, 2}}},
        {"a record that just fits", 2, kTwoRecords, 7, true, {{1, 2}, {4, 3}}},
        {"an EPC past the buffer's end", 1, {0x02, 0x30, 0x08, 0x00}, 2, true, {}},
        {"the longest EPC", 1, records({Bytes(255, 0xFF)}), kWholeBuffer, true, {{1, 255}}},
        {"the longest EPC a byte short", 1, records({Bytes(255, 0xFF)}), 255, true, {}},
        {"a full inventory", kFullInventoryTags, fullInventory(), kWholeBuffer, true, fullInventoryRecords()},
        {"a full inventory with a count past it", INT_MAX, fullInventory(), kWholeBuffer, true,
         fullInventoryRecords()},
    };
}

class InventoryRecords : public testing::TestWithParam<Inventory> {};

TEST_P(InventoryRecords, LieBackToBackWithinTheBuffer)
{
    const Inventory& c = GetParam();
    const int bufferBytes = c.bufferBytes.value_or(static_cast<int>(c.buffer.size()));
    std::vector<std::pair<int, int>> found;
    for (const facts::InventoryRecord& record :
         facts::inventoryRecords(c.count, c.withBuffer ? c.buffer.data() : nullptr, bufferBytes))
        found.push_back({record.offset, record.length});
    EXPECT_EQ(found, c.found);
}

INSTANTIATE_TEST_SUITE_P(Vt310Facts, InventoryRecords, testing::ValuesIn(inventories()),
                         uhf_testing::rowName<Inventory>);

}  // namespace
