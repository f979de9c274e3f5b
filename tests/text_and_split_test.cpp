// SPDX-License-Identifier: MIT
// The program's hex text and inventory split, as the program itself has them.
#include "demo.h"
#include "VT310.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks hex formatting and the splitting of inventory buffers, mostly from tables of inputs and
// expected text. Byte cases go through hexOf to HexToStr; split cases are copied to the start of a
// full-size buffer, cut up by DivideEPCs and turned back into hex to compare. A buffer is a run of
// records, each a length byte followed by that many bytes. The remaining tests cover single
// digits, all byte values, the longest length used and a completely full buffer.
std::string hexOf(std::vector<unsigned char> bytes)
{
    return HexToStr(reinterpret_cast<char*>(bytes.data()), static_cast<unsigned char>(bytes.size()));
}

struct HexCase {
    std::vector<unsigned char> bytes;
    std::string text;
};

void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

// Leading zeros must survive, as in 0x0A giving "0A", and bytes from 0x80 up, which are negative
// where char is signed, must still give two digits.
const HexCase kHexCases[] = {
    {{}, ""},
    {{0x00}, "00"},
    {{0x0A}, "0A"},
    {{0xFF}, "FF"},
    {{0x5C}, "5C"},
    {{0x30, 0x08, 0x33, 0xB2}, "300833B2"},
    {{0x00, 0x0A, 0xFF, 0x09, 0x90}, "000AFF0990"},
};

class Bytes : public testing::TestWithParam<HexCase> {};

TEST_P(Bytes, AreUpperCaseTwoDigitsAByteWithoutSeparators)
{
    const HexCase& c = GetParam();
    EXPECT_EQ(hexOf(c.bytes), c.text);
}

// Named by the expected text: Hex300833B2, or NoBytes.
INSTANTIATE_TEST_SUITE_P(HexText, Bytes, testing::ValuesIn(kHexCases),
                         [](const testing::TestParamInfo<HexCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, so two rows must not share the same
                             // text.
                             return info.param.text.empty() ? std::string("NoBytes") : "Hex" + info.param.text;
                         });

TEST(HexText, NibblesAndBytes)
{
    const std::string digits = "0123456789ABCDEF";
    for (unsigned char n = 0; n < 16; ++n)
        EXPECT_EQ(halfbytetostr(n), std::string(1, digits[n]));
    EXPECT_EQ(BytetoStr(0x5C), "5C");
}

TEST(HexText, FormatsExactlyTheGivenLength)
{
    // The buffer is longer than either length asked for, so formatting too many bytes would show
    // as extra "AB" pairs.
    std::vector<unsigned char> bytes(300, 0xAB);
    std::string expected;
    for (int i = 0; i < 255; ++i)
        expected += "AB";
    EXPECT_EQ(HexToStr(reinterpret_cast<char*>(bytes.data()), 255), expected);
    EXPECT_EQ(HexToStr(reinterpret_cast<char*>(bytes.data()), 2), "ABAB");
}

// Every byte value, as printf's upper-case hex writes it.
TEST(HexText, EveryByteValue)
{
    std::vector<unsigned char> bytes(256);
    std::string expected;
    for (int value = 0; value < 256; ++value) {
        bytes[value] = static_cast<unsigned char>(value);
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", value);
        expected += pair;
        EXPECT_EQ(BytetoStr(static_cast<unsigned char>(value)), pair);
    }
    // 255 is the largest length an unsigned char can hold, so two overlapping runs cover the 256
    // values: bytes 0 to 254 give the first 510 digits, and bytes 1 to 255 give everything after
    // the leading "00".
    EXPECT_EQ(HexToStr(reinterpret_cast<char*>(bytes.data()), 255), expected.substr(0, 510));
    EXPECT_EQ(HexToStr(reinterpret_cast<char*>(bytes.data()) + 1, 255), expected.substr(2));
}

struct SplitCase {
    const char* name;
    int count;
    std::vector<unsigned char> buffer;  // the start of an inventory buffer
    std::vector<std::string> epcs;      // hex text of each entry
};

// The length must lie between 0 and 255 to fit its byte. record(3, 0x0A) gives 03 0A 0A 0A, and a
// length of 0 gives the length byte alone.
std::vector<unsigned char> record(int length, unsigned char fill)
{
    std::vector<unsigned char> bytes(1, static_cast<unsigned char>(length));
    bytes.insert(bytes.end(), length, fill);
    return bytes;
}

// The parts are gathered into a new vector, so the result can be assigned back to a vector that
// was itself one of the parts.
std::vector<unsigned char> join(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

// In "records back to back" the length bytes sit at offsets 0, 3 and 5. A zero-length record still
// counts as an entry, an empty one, and the next record starts one byte later.
const SplitCase kSplitCases[] = {
    {"count 0", 0, {4, 1, 2, 3, 4}, {}},
    {"negative count", -3, {4, 1, 2, 3, 4}, {}},
    {"one record", 1, {4, 0x30, 0x08, 0x33, 0xB2}, {"300833B2"}},
    {"count below the records", 1, {2, 0x11, 0x22, 2, 0x33, 0x44}, {"1122"}},
    {"records back to back", 3, {2, 0x11, 0x22, 1, 0x0A, 2, 0x00, 0xFF}, {"1122", "0A", "00FF"}},
    {"zero-length record", 2, {0, 2, 0xAB, 0xCD}, {"", "ABCD"}},
    {"255-byte record, then another", 2, join({record(255, 0xFF), record(3, 0x0A)}),
     {repeated("FF", 255), "0A0A0A"}},
};

class InventoryBuffer : public testing::TestWithParam<SplitCase> {};

TEST_P(InventoryBuffer, OneEntryPerCountedRecordInBufferOrder)
{
    const SplitCase& c = GetParam();
    // The filler makes an overrun visible: in "one record", a split that went on past the count
    // would take 0xEE as a length of 238 and add an entry.
    std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES, 0xEE);
    std::copy(c.buffer.begin(), c.buffer.end(), buffer.begin());
    QList<QByteArray> epcs;
    DivideEPCs(c.count, buffer.data(), epcs);
    std::vector<std::string> texts;
    for (const QByteArray& epc : epcs)
        texts.push_back(epc.toHex().toUpper().toStdString());
    EXPECT_EQ(texts, c.epcs);
}

INSTANTIATE_TEST_SUITE_P(DivideEPCs, InventoryBuffer, testing::ValuesIn(kSplitCases),
                         uhf_testing::rowName<SplitCase>);

TEST(DivideEPCs, AFullBufferOf255ByteRecordsSplitsWithoutReadingPastIt)
{
    // The most an inventory may write: 64 records of 255-byte EPCs, each EPC distinct.
    std::vector<unsigned char> buffer;
    // Each record takes 1 + 255 = 256 bytes, so 64 of them make 16384.
    for (int i = 0; i < 64; ++i)
        buffer = join({buffer, record(255, static_cast<unsigned char>(i))});
    // DivideEPCs is given no size, so the vector must be as large as the constant before the call
    // below.
    ASSERT_EQ(buffer.size(), static_cast<size_t>(VT310_INVENTORY_BUFFER_BYTES));
    QList<QByteArray> epcs;
    // A count beyond what the buffer holds stops at its end.
    DivideEPCs(1000, buffer.data(), epcs);
    // This must stop the test on a wrong size, since the next line indexes entry 63, whose fill
    // byte shows that the last record was reached intact.
    ASSERT_EQ(epcs.size(), 64);
    EXPECT_EQ(epcs[63], QByteArray(255, static_cast<char>(63)));
}

TEST(GetFirstEPC, IsTheFirstEntryOrEmpty)
{
    EXPECT_EQ(GetFirstEPC({QByteArray("\x12\x34", 2), QByteArray("\x56", 1)}), QByteArray("\x12\x34", 2));
    EXPECT_TRUE(GetFirstEPC({}).isEmpty());
}

}  // namespace
