// The demo end to end: a selection on standard input, the console text byte for byte,
// the exit status, and the reader calls the simulated reader saw, in order.
#include "console_fixture.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

const std::string kEpc = "300833B2DDD9014000000000";
const std::string kOneTagTag = R"({"epc": "300833B2DDD9014000000000", "user": "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"})";
const std::string kOneTag = R"({"tags": [)" + kOneTagTag + "]}";
std::string oneTagAnd(const std::string& more) { return R"({"tags": [)" + kOneTagTag + "], " + more + "}"; }
const std::string kNoTag = R"({"tags": []})";
const std::string kDetached = R"({"attached": false})";
const std::string kTwoTags = R"({"tags": [{"epc": "1111"}, {"epc": "2222"}]})";
// A zero-length EPC between two others.
const std::string kThreeTags = R"({"tags": [{"epc": "E2001234"}, {"epc": ""}, {"epc": "0A00FF00"}]})";

const std::string kOpen = "VT_USBHIDInitial() -> 1";
const std::string kOpenDetached = "VT_USBHIDInitial() -> -1 NOT_ATTACHED";
const std::string kFree = "VT_USBHIDFree() -> 0";
const std::string kBuzzer = "VT_Buzzer(1, 5, 5, 1) -> 0";
const std::string kInventory = "VT_G2_Inventory(1, true, 0, 0) -> ";
const std::string kInventoryOneTag = kInventory + "0 count=1 second=13 buffer=0C" + kEpc;
const std::string kInventoryNoTag = kInventory + "0 count=0 second=0 buffer=";
const std::string kInventoryFailed = kInventory + "-10 injected";
const std::string kRead = "VT_G2_Read(1, 12, " + kEpc + ", 3, 0, 10, 0) -> ";
const std::string kWrite = "VT_G2_Write(1, 12, " + kEpc + ", 3, 0, 0, 10, 00112233445566778899) -> ";
const std::string kWriteEpc = "VT_G2_WriteEPC(1, 4, 12345678, 0) -> ";
const std::string kScan = "VT_SCANReader(callback) -> ";

const std::string kOpenFail = "Open reader fail,exit\n \n";
const std::string kListOneTag = "EPC: \n" + kEpc + "\n";
const std::string kReadAnnouncement = "read user bank  10 bytes  with password=0\n \n";
const std::string kWriteAnnouncement = "Write user bank 10 byte 1 with password=0,data=00112233445566778899\n \n";
const std::string kEpcAnnouncement = "Write EPC to 12345678, only one card exist\n \n";
const std::string kNoTagFound = "No tag found,exit\n \n";

struct Scenario {
    const char* name;
    std::string input;
    std::string field;  // empty: the simulator's built-in field
    std::string out;    // after the menu
    Lines trace;
};

const Scenario kScenarios[] = {
    // Selections that run no command.
    {"exit", "6\n", "", "Exit\n \n", {}},
    {"leading space", " 1\n", "", "Wrong selection\n \n", {}},
    {"trailing space", "1 \n", "", "Wrong selection\n \n", {}},
    {"leading zero", "01\n", "", "Wrong selection\n \n", {}},
    {"carriage return", "1\r\n", "", "Wrong selection\n \n", {}},
    {"empty line", "\n", "", "Wrong selection\n \n", {}},
    {"end of input", "", "", "Wrong selection\n \n", {}},
    {"zero", "0\n", "", "Wrong selection\n \n", {}},
    {"seven", "7\n", "", "Wrong selection\n \n", {}},
    {"only the first line counts", "7\n1\n", "", "Wrong selection\n \n", {}},
    {"last line without newline", "6", "", "Exit\n \n", {}},

    // Command 1: read EPC.
    {"read EPC, built-in field", "1\n", "",
     "tag count:2\nEPC: \n300833B2DDD9014000000000\nEPC: \n300833B2DDD9014000000001\n",
     {kOpen,
      kInventory + "0 count=2 second=26 buffer=0C300833B2DDD90140000000000C300833B2DDD9014000000001",
      kBuzzer, kFree}},
    {"read EPC, several tags with an empty EPC", "1\n", kThreeTags,
     "tag count:3\nEPC: \nE2001234\nEPC: \n\nEPC: \n0A00FF00\n",
     {kOpen, kInventory + "0 count=3 second=11 buffer=04E200123400040A00FF00", kBuzzer, kFree}},
    {"read EPC, no tag", "1\n", kNoTag, "tag count:0\n", {kOpen, kInventoryNoTag, kBuzzer, kFree}},
    {"read EPC, no reader", "1\n", kDetached, kOpenFail, {kOpenDetached}},
    {"read EPC, open answers 0", "1\n", oneTagAnd(R"("inject": {"open": 0})"), kOpenFail,
     {"VT_USBHIDInitial() -> 0 injected"}},
    {"read EPC, inventory fails", "1\n", oneTagAnd(R"("inject": {"inventory": -10})"),
     "Inventory  fail,exit\n \n", {kOpen, kInventoryFailed, kFree}},

    // Command 2: read user data.
    {"read user data", "2\n", kOneTag,
     kReadAnnouncement + kListOneTag + "user bank  10bytes data: \nA0A1A2A3A4A5A6A7A8A9\n",
     {kOpen, kInventoryOneTag, kRead + "0 length=10 data=A0A1A2A3A4A5A6A7A8A9", kBuzzer, kFree}},
    {"read user data, no reader", "2\n", kDetached, kReadAnnouncement + kOpenFail, {kOpenDetached}},
    {"read user data, inventory fails", "2\n", oneTagAnd(R"("inject": {"inventory": -10})"),
     kReadAnnouncement + "Inventory fail,exit\n \n", {kOpen, kInventoryFailed, kFree}},
    {"read user data, read fails", "2\n", oneTagAnd(R"("inject": {"read": -10})"),
     kReadAnnouncement + kListOneTag + "Read user bank Error,exit\n \n",
     {kOpen, kInventoryOneTag, kRead + "-10 injected", kFree}},
    {"read user data, past the end of user memory", "2\n", R"({"tags": [{"epc": "1234", "user": "00112233"}]})",
     kReadAnnouncement + "EPC: \n1234\nRead user bank Error,exit\n \n",
     {kOpen, kInventory + "0 count=1 second=3 buffer=021234",
      "VT_G2_Read(1, 2, 1234, 3, 0, 10, 0) -> -6 MEMORY_OVERRUN", kFree}},
    {"read user data, no tag", "2\n", kNoTag, kReadAnnouncement + kNoTagFound, {kOpen, kInventoryNoTag, kFree}},
    {"read user data, length 0", "2\n", oneTagAnd(R"("inject": {"readLength": 0})"),
     kReadAnnouncement + kListOneTag + "user bank  10bytes data: \n\n",
     {kOpen, kInventoryOneTag, kRead + "0 length=0 data=A0A1A2A3A4A5A6A7A8A9", kBuzzer, kFree}},
    {"read user data, negative length", "2\n", oneTagAnd(R"("inject": {"readLength": -1})"),
     kReadAnnouncement + kListOneTag + "Read user bank Error,exit\n \n",
     {kOpen, kInventoryOneTag, kRead + "0 length=-1 data=A0A1A2A3A4A5A6A7A8A9", kFree}},
    {"read user data, length beyond the buffer", "2\n", oneTagAnd(R"("inject": {"readLength": 256})"),
     kReadAnnouncement + kListOneTag + "Read user bank Error,exit\n \n",
     {kOpen, kInventoryOneTag, kRead + "0 length=256 data=A0A1A2A3A4A5A6A7A8A9", kFree}},

    // Command 3: write user data.
    {"write user data", "3\n", kOneTag, kWriteAnnouncement + kListOneTag + "Write user bank  success\n \n",
     {kOpen, kInventoryOneTag, kWrite + "0", kBuzzer, kFree}},
    {"write user data, no reader", "3\n", kDetached, kWriteAnnouncement + kOpenFail, {kOpenDetached}},
    {"write user data, inventory fails", "3\n", oneTagAnd(R"("inject": {"inventory": -10})"),
     kWriteAnnouncement + "Inventory fail,exit\n \n", {kOpen, kInventoryFailed, kFree}},
    {"write user data, write fails", "3\n", oneTagAnd(R"("inject": {"write": -10})"),
     kWriteAnnouncement + kListOneTag + "Write user bank Error,exit\n \n",
     {kOpen, kInventoryOneTag, kWrite + "-10 injected", kFree}},
    {"write user data, memory locked", "3\n",
     R"({"tags": [{"epc": "300833B2DDD9014000000000", "user": "00000000000000000000", "password": "12345678", "lock": "locked"}]})",
     kWriteAnnouncement + kListOneTag + "Write user bank Error,exit\n \n",
     {kOpen, kInventoryOneTag, kWrite + "-7 MEMORY_LOCKED", kFree}},
    {"write user data, no tag", "3\n", kNoTag, kWriteAnnouncement + kNoTagFound, {kOpen, kInventoryNoTag, kFree}},

    // Command 5: change EPC.
    {"change EPC", "5\n", kOneTag, kEpcAnnouncement + "Write EPC OK,exit\n \n",
     {kOpen, kWriteEpc + "0", kBuzzer, kFree}},
    {"change EPC, no reader", "5\n", kDetached, kEpcAnnouncement + kOpenFail, {kOpenDetached}},
    {"change EPC, no tag", "5\n", kNoTag, kEpcAnnouncement + "Write EPC Error,exit\n \n",
     {kOpen, kWriteEpc + "-4 NO_TAG", kFree}},
    {"change EPC, two tags", "5\n", kTwoTags, kEpcAnnouncement + "Write EPC Error,exit\n \n",
     {kOpen, kWriteEpc + "-5 SEVERAL_TAGS", kFree}},
    {"change EPC, write fails", "5\n", oneTagAnd(R"("inject": {"writeEpc": -10})"),
     kEpcAnnouncement + "Write EPC Error,exit\n \n", {kOpen, kWriteEpc + "-10 injected", kFree}},

    // Command 4: scan mode. The library opens and releases its own session.
    {"scan, reader 3", "4\n", oneTagAnd(R"("scan": {"readers": [3], "rounds": 1, "pauseMs": 0})"),
     "readerid=3\n" + kListOneTag, {"callback(3)", kInventoryOneTag, kScan + "0"}},
    {"scan, two readers over two rounds", "4\n", kThreeTags.substr(0, kThreeTags.size() - 1) +
         R"(, "scan": {"readers": [1, 2], "rounds": 2, "pauseMs": 0}})",
     [] {
         std::string out;
         for (const char* id : {"1", "2", "1", "2"})
             out += std::string("readerid=") + id + "\nEPC: \nE2001234\nEPC: \n\nEPC: \n0A00FF00\n";
         return out;
     }(),
     [] {
         Lines trace;
         for (const char* id : {"1", "2", "1", "2"}) {
             trace.push_back(std::string("callback(") + id + ")");
             trace.push_back(kInventory + "0 count=3 second=11 buffer=04E200123400040A00FF00");
         }
         trace.push_back(kScan + "0");
         return trace;
     }()},
    {"scan, no tag", "4\n", R"({"tags": [], "scan": {"readers": [1], "rounds": 1, "pauseMs": 0}})",
     "readerid=1\n", {"callback(1)", kInventoryNoTag, kScan + "0"}},
    {"scan, a failed inventory in the middle", "4\n",
     oneTagAnd(R"("scan": {"readers": [1, 2, 3], "rounds": 1, "pauseMs": 0, "failInventoryOnCalls": [2]})"),
     "readerid=1\n" + kListOneTag + "readerid=2\nInventory fail,exit\n \nreaderid=3\n" + kListOneTag,
     {"callback(1)", kInventoryOneTag, "callback(2)", kInventoryFailed, "callback(3)", kInventoryOneTag,
      kScan + "0"}},
    {"scan, no reader", "4\n", kDetached, "", {kScan + "-1 NOT_ATTACHED"}},
};

// The release rule: after a successful open exactly one release, as the last call;
// none after a failed open or without an open.
void expectReleaseRule(const Lines& trace)
{
    int releases = 0;
    bool opened = false;
    for (const std::string& line : trace) {
        releases += line.rfind("VT_USBHIDFree()", 0) == 0;
        opened |= line == kOpen;
    }
    EXPECT_EQ(releases, opened ? 1 : 0);
    if (opened) {
        EXPECT_EQ(trace.back(), kFree);
    }
}

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

class Console : public testing::TestWithParam<Scenario> {};

TEST_P(Console, PrintsTheTranscriptAndMakesTheseCalls)
{
    const Scenario& s = GetParam();
    DemoRun demo;
    if (!s.field.empty())
        demo.setField(s.field);
    const ProcessResult result = demo.run(s.input);
    EXPECT_EQ(result.out, kMenu + s.out);
    EXPECT_EQ(result.exitStatus, 0);
    const Lines trace = demo.takeTrace();
    expectReleaseRule(trace);
    EXPECT_EQ(trace, s.trace);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Demo, Console, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
