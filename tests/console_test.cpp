// SPDX-License-Identifier: MIT
// The demo end to end: a selection on standard input, the console text byte for byte,
// the exit status, and the reader calls the simulated reader saw, in order.
#include "console_fixture.h"
#include "field_builder.h"

#include <gtest/gtest.h>
#include <row_name.h>

namespace {

using Lines = std::vector<std::string>;
using vt310common::Operation;

// Twelve bytes. That length shows up again as the 0C record prefix, the 13 of a one-tag inventory
// and the 12 in kRead and kWrite, so an EPC of another length needs all of them changed.
const std::string kEpc = "300833B2DDD9014000000000";
// Sixteen bytes, more than the ten a read asks for: the rows expect only A0 to A9, so printing too
// much would show.
const std::string kUser = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
// Returned by value, so each row chains inject() or scan() onto its own copy and cannot disturb
// another row's field.
FieldBuilder oneTag() { return FieldBuilder().tag(kEpc, kUser); }
// A zero-length EPC between two others.
FieldBuilder threeTags() { return FieldBuilder().tag("E2001234").tag("").tag("0A00FF00"); }
// json() writes an empty "tags" array here. That is a different case from an empty
// Scenario::field, which leaves the simulator on its built-in field with two tags.
const std::string kNoTag = FieldBuilder().json();
const std::string kDetached = FieldBuilder().detached().json();

// Trace lines are compared as whole strings: the call with its arguments, the result, then either
// the values handed back, a named error such as NOT_ATTACHED, or "injected" when the field file
// forced the result.
const std::string kOpen = "VT_USBHIDInitial() -> 1";
const std::string kOpenDetached = "VT_USBHIDInitial() -> -1 NOT_ATTACHED";
const std::string kFree = "VT_USBHIDFree() -> 0";
// Expected once a command has succeeded, just before the release. An inventory that finds no tag
// counts as success for command 1, while commands 2 and 3 stop there without it.
const std::string kBuzzer = "VT_Buzzer(1, 5, 5, 1) -> 0";
const std::string kInventory = "VT_G2_Inventory(1, true, 0, 0) -> ";
// Each record is one length byte followed by the EPC, and "second" is the bytes used: 1 + 12 = 13.
const std::string kInventoryOneTag = kInventory + "0 count=1 second=13 buffer=0C" + kEpc;
const std::string kInventoryNoTag = kInventory + "0 count=0 second=0 buffer=";
const std::string kInventoryFailed = kInventory + "-10 injected";
// The records take 5 + 1 + 5 = 11 bytes. The empty EPC is the lone 00 between the other two, so a
// reader of the buffer has to step over it and still count it.
const std::string kInventoryThreeTags = kInventory + "0 count=3 second=11 buffer=04E200123400040A00FF00";
// A result of 0 is not enough for success, since the returned length is judged too: the rows
// expect length 0 to print empty data and sound the buzzer, but -1 and 256 to end in the read
// error without it.
const std::string kRead = "VT_G2_Read(1, 12, " + kEpc + ", 3, 0, 10, 0) -> ";
const std::string kWrite = "VT_G2_Write(1, 12, " + kEpc + ", 3, 0, 0, 10, 00112233445566778899) -> ";
// The four bytes are the new EPC; no argument says which tag to change. The command takes no
// inventory first, and the simulator refuses the call with -4 for no tag and -5 for two.
const std::string kWriteEpc = "VT_G2_WriteEPC(1, 4, 12345678, 0) -> ";
// Comes last in a scan's trace, because the call returns only after its callbacks and the
// inventories made inside them.
const std::string kScan = "VT_SCANReader(callback) -> ";

const std::string kListOneTag = epcListing({kEpc});
// The empty EPC still gets its own entry, a heading followed by a blank line.
const std::string kListThreeTags = epcListing({"E2001234", "", "0A00FF00"});

// One row of the table below. Rows are initialized by position, so a new member belongs at the end
// with a default, as detached has, or every row must change.
struct Scenario {
    const char* name;
    std::string input;
    std::string field;  // empty: the simulator's built-in field
    std::string out;    // after the menu
    Lines trace;
    // Rows that leave this out expect nothing on standard error, even where opening fails because
    // its result was forced to 0.
    bool detached = false;  // the field has no reader attached, which the simulator says
};

// An open that returns 1 must be paired with kFree as the last call, on failure paths too; one
// that returns 0 or -1 must be followed by no call at all. Scan rows list neither, and their
// callbacks go through the readers in order, round by round: readers 1 and 2 over two rounds give
// 1, 2, 1, 2.
const Scenario kScenarios[] = {
    // Selections that run no command.
    {"exit", "6\n", "", kExit, {}},
    {"leading space", " 1\n", "", kWrongSelection, {}},
    {"trailing space", "1 \n", "", kWrongSelection, {}},
    {"leading zero", "01\n", "", kWrongSelection, {}},
    {"carriage return", "1\r\n", "", kWrongSelection, {}},
    {"empty line", "\n", "", kWrongSelection, {}},
    {"end of input", "", "", kWrongSelection, {}},
    {"zero", "0\n", "", kWrongSelection, {}},
    {"seven", "7\n", "", kWrongSelection, {}},
    {"only the first line counts", "7\n1\n", "", kWrongSelection, {}},
    {"last line without newline", "6", "", kExit, {}},

    // Command 1: read EPC.
    {"read EPC, built-in field", "1\n", "",
     tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}),
     {kOpen,
      kInventory + "0 count=2 second=26 buffer=0C300833B2DDD90140000000000C300833B2DDD9014000000001",
      kBuzzer, kFree}},
    {"read EPC, several tags with an empty EPC", "1\n", threeTags().json(), tagCount(3) + kListThreeTags,
     {kOpen, kInventoryThreeTags, kBuzzer, kFree}},
    {"read EPC, no tag", "1\n", kNoTag, tagCount(0), {kOpen, kInventoryNoTag, kBuzzer, kFree}},
    {"read EPC, no reader", "1\n", kDetached, kOpenFail, {kOpenDetached}, true},
    {"read EPC, open answers 0", "1\n", oneTag().inject(Operation::Open, 0).json(), kOpenFail,
     {"VT_USBHIDInitial() -> 0 injected"}},
    {"read EPC, inventory fails", "1\n", oneTag().inject(Operation::Inventory, -10).json(), kListInventoryFail,
     {kOpen, kInventoryFailed, kFree}},

    // Command 2: read user data.
    {"read user data", "2\n", oneTag().json(), kReadAnnouncement + kListOneTag + userData("A0A1A2A3A4A5A6A7A8A9"),
     {kOpen, kInventoryOneTag, kRead + "0 length=10 data=A0A1A2A3A4A5A6A7A8A9", kBuzzer, kFree}},
    {"read user data, no reader", "2\n", kDetached, kReadAnnouncement + kOpenFail, {kOpenDetached}, true},
    {"read user data, inventory fails", "2\n", oneTag().inject(Operation::Inventory, -10).json(),
     kReadAnnouncement + kInventoryFail, {kOpen, kInventoryFailed, kFree}},
    {"read user data, read fails", "2\n", oneTag().inject(Operation::Read, -10).json(),
     kReadAnnouncement + kListOneTag + kReadError, {kOpen, kInventoryOneTag, kRead + "-10 injected", kFree}},
    {"read user data, past the end of user memory", "2\n", FieldBuilder().tag("1234", "00112233").json(),
     kReadAnnouncement + epcListing({"1234"}) + kReadError,
     {kOpen, kInventory + "0 count=1 second=3 buffer=021234",
      "VT_G2_Read(1, 2, 1234, 3, 0, 10, 0) -> -6 MEMORY_OVERRUN", kFree}},
    {"read user data, no tag", "2\n", kNoTag, kReadAnnouncement + kNoTagFound, {kOpen, kInventoryNoTag, kFree}},
    {"read user data, length 0", "2\n", oneTag().inject("readLength", 0).json(),
     kReadAnnouncement + kListOneTag + userData(""),
     {kOpen, kInventoryOneTag, kRead + "0 length=0 data=A0A1A2A3A4A5A6A7A8A9", kBuzzer, kFree}},
    {"read user data, negative length", "2\n", oneTag().inject("readLength", -1).json(),
     kReadAnnouncement + kListOneTag + kReadError,
     {kOpen, kInventoryOneTag, kRead + "0 length=-1 data=A0A1A2A3A4A5A6A7A8A9", kFree}},
    {"read user data, length beyond the buffer", "2\n", oneTag().inject("readLength", 256).json(),
     kReadAnnouncement + kListOneTag + kReadError,
     {kOpen, kInventoryOneTag, kRead + "0 length=256 data=A0A1A2A3A4A5A6A7A8A9", kFree}},

    // Command 3: write user data.
    {"write user data", "3\n", oneTag().json(), kWriteAnnouncement + kListOneTag + kWriteSuccess,
     {kOpen, kInventoryOneTag, kWrite + "0", kBuzzer, kFree}},
    {"write user data, no reader", "3\n", kDetached, kWriteAnnouncement + kOpenFail, {kOpenDetached}, true},
    {"write user data, inventory fails", "3\n", oneTag().inject(Operation::Inventory, -10).json(),
     kWriteAnnouncement + kInventoryFail, {kOpen, kInventoryFailed, kFree}},
    {"write user data, write fails", "3\n", oneTag().inject(Operation::Write, -10).json(),
     kWriteAnnouncement + kListOneTag + kWriteError, {kOpen, kInventoryOneTag, kWrite + "-10 injected", kFree}},
    {"write user data, memory locked", "3\n",
     FieldBuilder().tag(kEpc, "00000000000000000000", "12345678", "locked").json(),
     kWriteAnnouncement + kListOneTag + kWriteError, {kOpen, kInventoryOneTag, kWrite + "-7 MEMORY_LOCKED", kFree}},
    {"write user data, no tag", "3\n", kNoTag, kWriteAnnouncement + kNoTagFound, {kOpen, kInventoryNoTag, kFree}},

    // Command 5: change EPC.
    {"change EPC", "5\n", oneTag().json(), kEpcAnnouncement + kEpcOk, {kOpen, kWriteEpc + "0", kBuzzer, kFree}},
    {"change EPC, no reader", "5\n", kDetached, kEpcAnnouncement + kOpenFail, {kOpenDetached}, true},
    {"change EPC, no tag", "5\n", kNoTag, kEpcAnnouncement + kEpcError, {kOpen, kWriteEpc + "-4 NO_TAG", kFree}},
    {"change EPC, two tags", "5\n", FieldBuilder().tag("1111").tag("2222").json(), kEpcAnnouncement + kEpcError,
     {kOpen, kWriteEpc + "-5 SEVERAL_TAGS", kFree}},
    {"change EPC, write fails", "5\n", oneTag().inject(Operation::WriteEpc, -10).json(),
     kEpcAnnouncement + kEpcError, {kOpen, kWriteEpc + "-10 injected", kFree}},

    // Command 4: scan mode. The library opens and releases its own session.
    {"scan, reader 3", "4\n", oneTag().scan({3}, 1, 0).json(), readerId(3) + kListOneTag,
     {"callback(3)", kInventoryOneTag, kScan + "0"}},
    {"scan, two readers over two rounds", "4\n", threeTags().scan({1, 2}, 2, 0).json(),
     readerId(1) + kListThreeTags + readerId(2) + kListThreeTags + readerId(1) + kListThreeTags + readerId(2)
         + kListThreeTags,
     {"callback(1)", kInventoryThreeTags, "callback(2)", kInventoryThreeTags, "callback(1)", kInventoryThreeTags,
      "callback(2)", kInventoryThreeTags, kScan + "0"}},
    {"scan, no tag", "4\n", FieldBuilder().scan({1}, 1, 0).json(), readerId(1),
     {"callback(1)", kInventoryNoTag, kScan + "0"}},
    {"scan, a failed inventory in the middle", "4\n", oneTag().scan({1, 2, 3}, 1, 0, {2}).json(),
     readerId(1) + kListOneTag + readerId(2) + kInventoryFail + readerId(3) + kListOneTag,
     {"callback(1)", kInventoryOneTag, "callback(2)", kInventoryFailed, "callback(3)", kInventoryOneTag,
      kScan + "0"}},
    {"scan, no reader", "4\n", kDetached, "", {kScan + "-1 NOT_ATTACHED"}, true},
};

// GoogleTest finds this through the parameter's namespace, so it has to stay beside Scenario;
// failures then show the row's name instead of its raw bytes.
void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

class Console : public testing::TestWithParam<Scenario> {};

// The exit status and the reader's release are the fixture's to check on every run.
TEST_P(Console, PrintsTheTranscriptAndMakesTheseCalls)
{
    const Scenario& s = GetParam();
    DemoRun demo;
    // An empty string must not reach setField, which would write it out as a field file instead of
    // leaving the built-in field in use.
    if (!s.field.empty())
        demo.setField(s.field);
    const DemoResult result = demo.run(s.input);
    EXPECT_EQ(result.out, kMenu + s.out);
    EXPECT_EQ(result.traceLines(), s.trace);
    // The expected line contains the field file's path, which is known only once this run's
    // scratch folder exists. The table can therefore hold just a flag, not the text.
    EXPECT_EQ(result.err, s.detached ? detachedLine(demo.fieldPath()) : "");
}

// The last argument turns a row into its test name. GoogleTest rejects duplicates within a suite,
// so row names must stay distinct.
INSTANTIATE_TEST_SUITE_P(Demo, Console, testing::ValuesIn(kScenarios), uhf_testing::rowName<Scenario>);

// The program takes no arguments and ignores any it is given, options of the project's
// commands included: the same transcript and the same calls as without.
struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

const ArgumentsCase kIgnoredArguments[] = {
    {"help", {"--help"}},
    {"version", {"--version"}},
    {"an unknown option", {"-x"}},
    {"operands", {"field.json", "--", "more"}},
};

class ConsoleGiven : public testing::TestWithParam<ArgumentsCase> {};

// DemoRun::run has no parameter for arguments, so the second run is started directly and misses
// the fixture's checks. The exit status is checked here by hand, and the reader's release through
// the comparison with the first run's trace.
TEST_P(ConsoleGiven, ArgumentsIgnoresThem)
{
    DemoRun demo;
    demo.setField(oneTag().json());
    const DemoResult without = demo.run("1\n");
    std::vector<std::string> command = targetCommand(UHF_DEMO_PROGRAM);
    command.insert(command.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ProcessOptions options;
    options.input = "1\n";
    // Both runs use the same field file, but the second traces to a file of its own, so the two
    // traces can be compared whole.
    options.env = {"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath() + ".given"};
    const ProcessResult given = runProcess(command, options);
    EXPECT_EQ(given.exitStatus, 0);
    EXPECT_EQ(given.out, without.out);
    // Spelled out instead of built with tagCount and epcListing, which ties both runs to fixed
    // text that a mistake in those helpers cannot shift.
    EXPECT_EQ(given.out, kMenu + "tag count:1\nEPC: \n" + kEpc + "\n");
    EXPECT_EQ(given.err, "");
    EXPECT_EQ(contentOf(demo.tracePath() + ".given"), contentOf(demo.tracePath()));
}

INSTANTIATE_TEST_SUITE_P(Demo, ConsoleGiven, testing::ValuesIn(kIgnoredArguments),
                         uhf_testing::rowName<ArgumentsCase>);

}  // namespace
