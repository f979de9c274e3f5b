// SPDX-License-Identifier: MIT
// Which texts are the beginning of a trace line: every piece a writer killed part way
// through a line can leave, of every shape of line, and none of the texts a recording
// that is no trace holds; and which lines are cut lines, such a piece with the mark the
// next writer puts after it (a replay skips those, and refuses the others).
#include "cut_line.h"
#include "trace_format.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <ostream>
#include <string>

namespace {

struct LineCase {
    const char* name;
    std::string text;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

// Whole lines of every shape, as the simulator and the recorder write them.
const LineCase kWholeLines[] = {
    {"an open", "VT_USBHIDInitial() -> 1"},
    {"a release that failed with its cause", "VT_USBHIDFree() -> -3 NOT_OPEN"},
    {"an inventory with its outputs",
     "VT_G2_Inventory(1, true, 0, 0) -> 0 count=2 second=26 "
     "buffer=0C300833B2DDD90140000000000C300833B2DDD9014000000001"},
    {"an inventory that found no tag", "VT_G2_Inventory(1, false, 0, 0) -> -4 NO_TAG"},
    {"a read with a masked password",
     "VT_G2_Read(1, 12, 300833B2DDD9014000000000, 3, 0, 10, ********) -> 0 length=10 data=00010203040506070809"},
    {"a read with no EPC shown", "VT_G2_Read(1, 300, , 3, 0, 10, 0) -> -11 BAD_ARGUMENT"},
    {"a write", "VT_G2_Write(1, 8, 300833B2DDD90140, 1, 2, ********, 2, ABCD) -> 0"},
    {"an EPC write that was injected", "VT_G2_WriteEPC(1, 4, 12345678, 0) -> -10 injected"},
    {"a buzzer", "VT_Buzzer(1, 5, 5, 1) -> 0"},
    {"a scan at the least result", "VT_SCANReader(callback) -> -2147483648"},
    {"a callback", "callback(12)"},
    {"lower case hex", "VT_G2_Read(1, 2, 30a8, 3, 0, 2, 0) -> 0 length=2 data=0a0b"},
};

class EveryBeginningOf : public testing::TestWithParam<LineCase> {};

// Each of the line's first 1, 2, ... bytes is a beginning, and so is the whole line;
// each, marked, is a cut line, and no line the parser reads, whatever the bytes left:
// those of a cut inside hex at a whole byte or inside a number read as a line unmarked.
TEST_P(EveryBeginningOf, BeginsATraceLineAndMarkedIsACutLine)
{
    const std::string& line = GetParam().text;
    vt310trace::ParsedLine parsed;
    std::string error;
    ASSERT_TRUE(vt310trace::parseLine(line, parsed, error)) << error;
    for (std::size_t size = 1; size <= line.size(); ++size) {
        const std::string piece = line.substr(0, size);
        const std::string marked = piece + std::string(vt310trace::kCutLineEnd);
        EXPECT_TRUE(vt310trace::beginsATraceLine(piece)) << piece;
        EXPECT_TRUE(vt310trace::isCutLine(marked)) << marked;
        EXPECT_FALSE(vt310trace::parseLine(marked, parsed, error)) << marked;
    }
}

INSTANTIATE_TEST_SUITE_P(CutLine, EveryBeginningOf, testing::ValuesIn(kWholeLines), uhf_testing::rowName<LineCase>);

// Texts that no writer's line begins with: a byte out of place, or bytes past a whole line.
const LineCase kNoBeginnings[] = {
    {"an empty text", ""},
    {"a comment", "# board 7"},
    {"words", "hello world"},
    {"a field file", "{\"tags\": []}"},
    {"a call in lower case", "vt_usbhidinitial"},
    {"a call without its arrow", "VT_USBHIDInitial() 1"},
    {"a result that is no number", "VT_USBHIDInitial() -> one"},
    {"a letter for a number", "VT_Buzzer(1, x"},
    {"a number past 32 bits", "VT_USBHIDInitial() -> 2147483648"},
    {"a number below 32 bits", "VT_USBHIDInitial() -> -2147483649"},
    {"eleven digits", "callback(12345678901"},
    {"a callback without its number", "callback()"},
    {"a flag neither true nor false", "VT_G2_Inventory(1, yes"},
    {"a password neither 0 nor masked", "VT_G2_WriteEPC(1, 4, 12345678, 1234"},
    {"half a byte of hex in an argument", "VT_G2_Read(1, 2, 300, "},
    {"a letter in the hex of the outputs", "VT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=0212G4"},
    {"outputs in another order", "VT_G2_Inventory(1, true, 0, 0) -> 0 second="},
    {"outputs of a call that has none", "VT_Buzzer(1, 5, 5, 1) -> 0 length=0"},
    {"a cause of a call that has no outputs followed by more", "VT_Buzzer(1, 5, 5, 1) -> -3 NOT_OPEN x"},
    {"two lines run together",
     "VT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=02VT_USBHIDFree() -> 0"},
    {"a byte after a whole callback", "callback(1) "},
    {"an escape in a call", "VT_USB\x1b[2J"},
    {"a NUL in a call", std::string("VT_G2\0Read", 10)},
};

class NoBeginning : public testing::TestWithParam<LineCase> {};

TEST_P(NoBeginning, OfATraceLine)
{
    EXPECT_FALSE(vt310trace::beginsATraceLine(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(CutLine, NoBeginning, testing::ValuesIn(kNoBeginnings), uhf_testing::rowName<LineCase>);

struct MarkCase {
    const char* name;
    std::string line;
    bool cut;
};

void PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << c.name;
}

// The mark makes a cut line only after the beginning of a trace line, and only as the
// next writer puts it: at the very end, after a space.
const MarkCase kMarkCases[] = {
    {"a cut call", "VT_G2_Inventory(1, tr [cut]", true},
    {"a call cut inside its outputs at a whole byte",
     "VT_G2_Inventory(1, true, 0, 0) -> 0 count=2 second=26 buffer=0C30 [cut]", true},
    {"a line whose newline alone was cut", "VT_USBHIDInitial() -> 1 [cut]", true},
    {"a cut callback", "callback( [cut]", true},
    {"a cut line without its mark", "VT_G2_Inventory(1, tr", false},
    {"the mark without its space", "VT_G2_Inventory(1, tr[cut]", false},
    {"the mark in the middle", "VT_G2_Inventory(1, tr [cut] ", false},
    {"the mark alone", " [cut]", false},
    {"words marked", "hello world [cut]", false},
    {"a comment marked", "# board 7 [cut]", false},
};

class TheMark : public testing::TestWithParam<MarkCase> {};

TEST_P(TheMark, MakesACutLineOnlyAfterTheBeginningOfOne)
{
    EXPECT_EQ(vt310trace::isCutLine(GetParam().line), GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(CutLine, TheMark, testing::ValuesIn(kMarkCases), uhf_testing::rowName<MarkCase>);

}  // namespace
