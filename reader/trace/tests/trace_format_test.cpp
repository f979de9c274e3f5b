// SPDX-License-Identifier: MIT
// The trace's lines read back: what the formatter writes, parseLine() gives back, and a
// line of any other shape is refused. A replay answers from what it reads here.
#include "trace_format.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using vt310common::Operation;
namespace trace = vt310trace;
using Bytes = std::vector<unsigned char>;

// One row: the line a trace holds and what parseLine() must make of it. All but the last row build
// `line` with the formatter, so a change to either side that the other does not follow fails here.
struct RoundTrip {
    const char* name;
    std::string line;
    Operation operation;
    std::string call;
    int result;
    // The result as the line spells it, cause included: "-4 NO_TAG" here goes with -4 in `result`.
    std::string resultText;
    // Tells outputs that are empty from no outputs at all: an inventory of count 0 has true here
    // and no bytes, a failed read has false.
    bool hasOutputs;
    // An inventory's count or a read's length. Lines without outputs leave it 0.
    int firstOutput;
    // An inventory's second number. A read has none, so its rows expect 0.
    int secondOutput;
    Bytes bytes;
};

// Two bytes, matching the length 2 given to readCall() below, so the call shows them as 3008.
const unsigned char kEpc[] = {0x30, 0x08};
// A record is a length byte and that many bytes: 02 30 08 is the first, 00 the second. The row
// that uses all six bytes gives a count of 2, so only those four bytes may come back, and 01 AB
// stays out of the buffer.
const unsigned char kRecords[] = {0x02, 0x30, 0x08, 0x00, 0x01, 0xAB};  // 3008, empty EPC, then a stray byte
// 0x0B must keep its leading zero in the text (A00BFF), or the digits would no longer pair up into
// bytes.
const unsigned char kData[] = {0xA0, 0x0B, 0xFF};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RoundTrip.
// A failing row is then shown by its name and not by a dump of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<RoundTrip> roundTrips()
{
    // The password is not 0, so the rows expect ******** in its place. The last row has a password
    // of 0, which is written as it is.
    const std::string read = trace::readCall(1, 2, kEpc, 3, 0, 3, 0x12345678);
    // The inventory rows expect this same string back, so they check that the parser keeps the
    // call's text, not how the formatter spells it.
    const std::string inventory = trace::inventoryCall(1, true, 0, 0);
    // The three ways to a result text are all here: a code with its cause ("-4 NO_TAG"), a forced
    // one ("-10 injected") and the bare number ("-4"). The read's length of -1 beside three bytes
    // is deliberate input: the number and the data are read back independently, and neither is
    // corrected to fit the other.
    return {
        {"an open", trace::callLine(trace::openCall(), trace::resultText(1, false), ""), Operation::Open,
         "VT_USBHIDInitial()", 1, "1", false, 0, 0, {}},
        {"a failure with its cause", trace::callLine(read, trace::resultText(-4, false), ""), Operation::Read,
         "VT_G2_Read(1, 2, 3008, 3, 0, 3, ********)", -4, "-4 NO_TAG", false, 0, 0, {}},
        {"a forced failure", trace::callLine(trace::scanCall(), trace::resultText(-10, true), ""), Operation::Scan,
         "VT_SCANReader(callback)", -10, "-10 injected", false, 0, 0, {}},
        {"a recorded failure", trace::callLine(trace::buzzerCall(1, 5, 5, 1), trace::bareResultText(-4), ""),
         Operation::Buzzer, "VT_Buzzer(1, 5, 5, 1)", -4, "-4", false, 0, 0, {}},
        {"an inventory's records",
         trace::callLine(inventory, "0", trace::inventoryOutputs(2, 6, kRecords, sizeof kRecords)),
         Operation::Inventory, inventory, 0, "0", true, 2, 6, {0x02, 0x30, 0x08, 0x00}},
        {"an empty inventory", trace::callLine(inventory, "0", trace::inventoryOutputs(0, 0, kRecords, 0)),
         Operation::Inventory, inventory, 0, "0", true, 0, 0, {}},
        {"a read's data", trace::callLine(read, "0", trace::readOutputs(-1, kData, sizeof kData)), Operation::Read,
         "VT_G2_Read(1, 2, 3008, 3, 0, 3, ********)", 0, "0", true, -1, 0, {0xA0, 0x0B, 0xFF}},
        {"lower-case hex", "VT_G2_Read(1, 0, , 3, 0, 1, 0) -> 0 length=1 data=ab", Operation::Read,
         "VT_G2_Read(1, 0, , 3, 0, 1, 0)", 0, "0", true, 1, 0, {0xAB}},
    };
}

class ReadsBack : public testing::TestWithParam<RoundTrip> {};

TEST_P(ReadsBack, WhatItWrites)
{
    const RoundTrip& c = GetParam();
    trace::ParsedLine parsed;
    std::string error;
    // Fatal on failure, since the checks below would otherwise compare fields of a line that was
    // not read.
    ASSERT_TRUE(trace::parseLine(c.line, parsed, error)) << c.line << ": " << error;
    EXPECT_FALSE(parsed.isCallback);
    // Must come before the next line, which dereferences the pointer.
    ASSERT_NE(parsed.operation, nullptr);
    EXPECT_EQ(parsed.operation->operation, c.operation);
    EXPECT_EQ(parsed.call, c.call);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(parsed.resultText, c.resultText);
    EXPECT_EQ(parsed.hasOutputs, c.hasOutputs);
    EXPECT_EQ(parsed.firstOutput, c.firstOutput);
    EXPECT_EQ(parsed.secondOutput, c.secondOutput);
    EXPECT_EQ(parsed.bytes, c.bytes);
}

// gtest evaluates roundTrips() when it registers the tests, not during static initialization, and
// ValuesIn() copies the rows, so the returned vector may be a temporary.
INSTANTIATE_TEST_SUITE_P(TraceFormat, ReadsBack, testing::ValuesIn(roundTrips()), uhf_testing::rowName<RoundTrip>);

// A callback line carries only a number. The negative one shows that its sign survives both the
// writing and the reading.
TEST(TraceFormat, ReadsBackACallbackLine)
{
    trace::ParsedLine callback;
    std::string error;
    ASSERT_TRUE(trace::parseLine(trace::callbackLine(-3), callback, error)) << error;
    EXPECT_TRUE(callback.isCallback);
    EXPECT_EQ(callback.readerId, -3);
}

// A line to refuse for its shape. The reason's wording is left open here; the tables further down
// pin it.
struct OtherLine {
    const char* name;
    // A plain C string will do because no row holds a NUL; a line with one needs a std::string
    // with its length, as in ControlByteLine.
    const char* line;
};

void PrintTo(const OtherLine& c, std::ostream* os)
{
    *os << c.name;
}

// Near misses of good lines. "ABC" is refused because three digits are no whole number of bytes,
// 99999999999 because it does not fit an int, and "1 2" because what follows a result must be more
// than a stray number.
const OtherLine kOtherLines[] = {
    {"empty", ""},
    {"no result", "VT_USBHIDInitial()"},
    {"arrow without result", "VT_USBHIDInitial() ->"},
    {"arrow and space without result", "VT_USBHIDInitial() -> "},
    {"trailing space", "VT_USBHIDInitial() -> 1 "},
    {"bare word after the result", "VT_USBHIDInitial() -> 1 2"},
    {"result beyond int", "VT_USBHIDInitial() -> 99999999999"},
    {"two minus signs", "VT_USBHIDInitial() -> --1"},
    {"unknown call", "VT_USBHIDInit() -> 1"},
    {"call without parentheses", "VT_USBHIDInitial -> 1"},
    {"call in lower case", "vt_usbhidinitial() -> 1"},
    {"callback number not a number", "callback(x)"},
    {"callback unclosed", "callback(1"},
    {"callback without number", "callback()"},
    {"odd hex digits", "VT_G2_Read(1, 2, 3008, 3, 0, 3, 0) -> 0 length=3 data=ABC"},
    {"outputs out of order", "VT_G2_Read(1, 2, 3008, 3, 0, 3, 0) -> 0 data=ABCDEF length=3"},
    {"inventory without buffer", "VT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3"},
    {"inventory with an unknown output", "VT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=021234 more=1"},
    {"count not a number", "VT_G2_Inventory(1, true, 0, 0) -> 0 count=x second=3 buffer=021234"},
    {"write with an empty argument", "VT_G2_Write(1, 2, 3008, 3, 0, 0, 0, ) -> 0 length=0 data="},
};

class RefusesAnyOtherLine : public testing::TestWithParam<OtherLine> {};

TEST_P(RefusesAnyOtherLine, WithAReason)
{
    const char* const line = GetParam().line;
    trace::ParsedLine parsed;
    std::string error;
    // The quotes make an empty line or a trailing space visible in the failure message.
    EXPECT_FALSE(trace::parseLine(line, parsed, error)) << "taken: '" << line << "'";
    // `error` starts empty, so text in it was put there by this parse.
    EXPECT_FALSE(error.empty()) << line;
}

INSTANTIATE_TEST_SUITE_P(TraceFormat, RefusesAnyOtherLine, testing::ValuesIn(kOtherLines),
                         uhf_testing::rowName<OtherLine>);

// A call whose arguments do not fit its shape: each argument is of its kind (a 32-bit
// number, "true" or "false", hex of whole bytes, "0" or "********", "callback") and the
// call has as many as its shape, with ", " between. The good line beside each row, one
// argument away, is read, so that the row is refused for that argument alone.
struct BadArgumentLine {
    const char* name;
    // Must be accepted, or the row would not show which argument is at fault.
    const char* goodLine;
    const char* badLine;
    // The whole message, compared exactly. One of the wrong kind is named by its position, counted
    // from 1; a wrong number of arguments or a wrong separator gives "the arguments are not ..."
    // with the full shape.
    const char* error;
};

void PrintTo(const BadArgumentLine& c, std::ostream* os)
{
    *os << c.name;
}

// "1,5, 5, 1" has three pieces between its ", " separators where a buzzer needs four, so it gets
// the message about the whole shape. 2147483648 is one more than the largest signed 32-bit number.
// Several good lines carry failures such as -4 or -11: arguments are held to their shape whatever
// the result.
const BadArgumentLine kBadArgumentLines[] = {
    {"an open with an argument", "VT_USBHIDInitial() -> 1", "VT_USBHIDInitial(1) -> 1",
     "the arguments are not 'VT_USBHIDInitial()'"},
    {"a release with an argument", "VT_USBHIDFree() -> 0", "VT_USBHIDFree(0) -> 0",
     "the arguments are not 'VT_USBHIDFree()'"},
    {"an inventory flag neither true nor false", "VT_G2_Inventory(1, true, 0, 0) -> -4 NO_TAG",
     "VT_G2_Inventory(1, yes, 0, 0) -> -4 NO_TAG",
     "argument 2 of 'VT_G2_Inventory(N, true|false, N, N)' is not 'true' or 'false'"},
    {"an inventory short of an argument", "VT_G2_Inventory(1, true, 0, 0) -> 0 count=0 second=0 buffer=",
     "VT_G2_Inventory(1, true, 0) -> 0 count=0 second=0 buffer=",
     "the arguments are not 'VT_G2_Inventory(N, true|false, N, N)'"},
    {"a read's antenna a letter", "VT_G2_Read(1, 2, 3008, 3, 0, 3, 0) -> 0 length=3 data=A00BFF",
     "VT_G2_Read(x, 2, 3008, 3, 0, 3, 0) -> 0 length=3 data=A00BFF",
     "argument 1 of 'VT_G2_Read(N, N, HEX, N, N, N, 0|********)' is not a 32-bit number"},
    {"a read's EPC half a byte long", "VT_G2_Read(1, 2, 3008, 3, 0, 3, 0) -> -4 NO_TAG",
     "VT_G2_Read(1, 2, 300, 3, 0, 3, 0) -> -4 NO_TAG",
     "argument 3 of 'VT_G2_Read(N, N, HEX, N, N, N, 0|********)' is not hex of whole bytes"},
    {"a read's password shown", "VT_G2_Read(1, 2, 3008, 3, 0, 3, ********) -> -8 WRONG_PASSWORD",
     "VT_G2_Read(1, 2, 3008, 3, 0, 3, 1234) -> -8 WRONG_PASSWORD",
     "argument 7 of 'VT_G2_Read(N, N, HEX, N, N, N, 0|********)' is not '0' or '********'"},
    {"a write's bank past 32 bits", "VT_G2_Write(1, 2, 3008, 3, 2, 0, 2, ABCD) -> -11 BAD_ARGUMENT",
     "VT_G2_Write(1, 2, 3008, 2147483648, 2, 0, 2, ABCD) -> -11 BAD_ARGUMENT",
     "argument 4 of 'VT_G2_Write(N, N, HEX, N, N, 0|********, N, HEX)' is not a 32-bit number"},
    {"a write's data no hex", "VT_G2_Write(1, 2, 3008, 1, 2, 0, 2, ABCD) -> 0",
     "VT_G2_Write(1, 2, 3008, 1, 2, 0, 2, ABZZ) -> 0",
     "argument 8 of 'VT_G2_Write(N, N, HEX, N, N, 0|********, N, HEX)' is not hex of whole bytes"},
    {"an EPC write's password shown", "VT_G2_WriteEPC(1, 4, 12345678, 0) -> 0",
     "VT_G2_WriteEPC(1, 4, 12345678, 5) -> 0",
     "argument 4 of 'VT_G2_WriteEPC(N, N, HEX, 0|********)' is not '0' or '********'"},
    {"a buzzer's number with a fraction", "VT_Buzzer(1, 5, 5, 1) -> 0", "VT_Buzzer(1, 5, 5, 1.5) -> 0",
     "argument 4 of 'VT_Buzzer(N, N, N, N)' is not a 32-bit number"},
    {"a buzzer's arguments without their spaces", "VT_Buzzer(1, 5, 5, 1) -> 0", "VT_Buzzer(1,5, 5, 1) -> 0",
     "the arguments are not 'VT_Buzzer(N, N, N, N)'"},
    {"a buzzer with an argument too many", "VT_Buzzer(1, 5, 5, 1) -> 0", "VT_Buzzer(1, 5, 5, 1, 9) -> 0",
     "the arguments are not 'VT_Buzzer(N, N, N, N)'"},
    {"a scan's callback named otherwise", "VT_SCANReader(callback) -> 0", "VT_SCANReader(cb) -> 0",
     "argument 1 of 'VT_SCANReader(callback)' is not 'callback'"},
};

class RefusesABadArgument : public testing::TestWithParam<BadArgumentLine> {};

TEST_P(RefusesABadArgument, NamingIt)
{
    const BadArgumentLine& c = GetParam();
    trace::ParsedLine parsed;
    std::string error;
    // Fatal on failure: if the good line is refused, the bad line's refusal proves nothing about
    // its argument.
    ASSERT_TRUE(trace::parseLine(c.goodLine, parsed, error)) << c.goodLine << ": " << error;
    EXPECT_FALSE(trace::parseLine(c.badLine, parsed, error)) << "taken: '" << c.badLine << "'";
    // The good line was parsed with the same `error`, so this also needs the second parse to set
    // its own reason. Rewording a message or a shape's text means changing the table too.
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(TraceFormat, RefusesABadArgument, testing::ValuesIn(kBadArgumentLines),
                         uhf_testing::rowName<BadArgumentLine>);

// A byte no writer puts in a line: the line is refused, naming the byte and where it is,
// so that no message quotes a NUL (which would cut it) or an escape sequence.
struct ControlByteLine {
    const char* name;
    // A std::string, since it may hold a NUL in the middle or at the end.
    std::string line;
    std::string error;
};

void PrintTo(const ControlByteLine& c, std::ostream* os)
{
    *os << c.name;
}

// The explicit lengths (26 and 24) keep the NULs: built from the bare literal, the first line
// would stop after 16 bytes and the second would become a good line. Positions count from 1:
// "callback(" is nine bytes, so the escape after it is byte 10. Some rows also break a call's
// shape, yet the byte is what the message must name.
const ControlByteLine kControlByteLines[] = {
    {"a NUL in a call", std::string("VT_Buzzer(1, 5, \0, 1) -> 0", 26),
     "a NUL byte at byte 17 of the line; no trace line holds one"},
    {"a NUL after the result", std::string("VT_USBHIDInitial() -> 1\0", 24),
     "a NUL byte at byte 24 of the line; no trace line holds one"},
    {"an escape in a callback", "callback(\x1b[2J1)",
     "the control character 0x1B at byte 10 of the line; no trace line holds one"},
    {"a tab before the result", "VT_USBHIDInitial() ->\t1",
     "the control character 0x09 at byte 22 of the line; no trace line holds one"},
    {"a carriage return inside", "VT_USBHIDInitial()\r -> 1",
     "the control character 0x0D at byte 19 of the line; no trace line holds one"},
    {"a delete in the outputs", "VT_G2_Read(1, 2, 3008, 3, 0, 3, 0) -> 0 length=3 data=AB\x7f",
     "the control character 0x7F at byte 57 of the line; no trace line holds one"},
};

class RefusesAControlByte : public testing::TestWithParam<ControlByteLine> {};

TEST_P(RefusesAControlByte, NamingIt)
{
    const ControlByteLine& c = GetParam();
    trace::ParsedLine parsed;
    std::string error;
    // The line is not streamed into the failure message as in the tests above; that would send its
    // raw control byte to the test's output.
    EXPECT_FALSE(trace::parseLine(c.line, parsed, error));
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(TraceFormat, RefusesAControlByte, testing::ValuesIn(kControlByteLines),
                         uhf_testing::rowName<ControlByteLine>);

}  // namespace
