// SPDX-License-Identifier: MIT
// A program of a user's own (all_banks_program.cpp), not the demo, on the simulator: it
// reads all four memory banks, writes the EPC through the EPC bank and user memory
// through the user bank. The simulator answers by the Gen2 rules, the recorder records
// the run line for line as the simulator traces it, and the recording (and the trace)
// replays it byte for byte with no field file.
#include "console_fixture.h"
#include "field.h"
#include "field_file.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <QJsonDocument>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The first tag with its passwords, the access password locked against reading, the EPC
// bank locked against writing without it, and a TID; the second with none of these, so
// that the simulator makes its TID.
const std::string kField = R"({"tags": [
    {"epc": "300833B2DDD90140", "user": "0001020304050607", "password": "12345678", "passwordLock": "locked",
     "killPassword": "11112222", "epcLock": "locked", "tid": "E28011052000A1B2C3D4E5F6"},
    {"epc": "E2801105", "user": "F0F1"}]})";

// The simulator's trace of the run: each bank as a read shows it.
const Lines kTrace = {
    "VT_USBHIDInitial() -> 1",
    "VT_G2_Inventory(1, true, 0, 0) -> 0 count=2 second=14 buffer=08300833B2DDD9014004E2801105",
    // Bank 0: kill password 11112222, access password 12345678, read with the access password.
    "VT_G2_Read(1, 8, 300833B2DDD90140, 0, 0, 8, ********) -> 0 length=8 data=1111222212345678",
    // Bank 1: StoredCRC C52B, PC word 2400 (four words, user memory), the EPC.
    "VT_G2_Read(1, 8, 300833B2DDD90140, 1, 0, 12, ********) -> 0 length=12 data=C52B2400300833B2DDD90140",
    // Bank 2: the TID of the field file.
    "VT_G2_Read(1, 8, 300833B2DDD90140, 2, 0, 12, 0) -> 0 length=12 data=E28011052000A1B2C3D4E5F6",
    // Bank 3: user memory.
    "VT_G2_Read(1, 8, 300833B2DDD90140, 3, 0, 8, 0) -> 0 length=8 data=0001020304050607",
    // The second tag has no access password: a non-zero one is wrong.
    "VT_G2_Read(1, 4, E2801105, 0, 0, 8, ********) -> -8 WRONG_PASSWORD",
    "VT_G2_Read(1, 4, E2801105, 1, 0, 8, ********) -> -8 WRONG_PASSWORD",
    // Its TID is the simulator's own, made from its EPC.
    "VT_G2_Read(1, 4, E2801105, 2, 0, 12, 0) -> 0 length=12 data=E29FF00120007986A2EF7A4D",
    "VT_G2_Read(1, 4, E2801105, 3, 0, 8, 0) -> -6 MEMORY_OVERRUN",
    // A new first EPC word through the EPC bank: the inventory lists it, the StoredCRC follows.
    "VT_G2_Write(1, 8, 300833B2DDD90140, 1, 2, ********, 2, ABCD) -> 0",
    "VT_G2_Inventory(1, true, 0, 0) -> 0 count=2 second=14 buffer=08ABCD33B2DDD9014004E2801105",
    "VT_G2_Read(1, 8, ABCD33B2DDD90140, 1, 0, 12, 0) -> 0 length=12 data=DC032400ABCD33B2DDD90140",
    "VT_G2_Write(1, 8, ABCD33B2DDD90140, 3, 1, ********, 4, 11223344) -> 0",
    "VT_G2_Read(1, 8, ABCD33B2DDD90140, 3, 0, 8, 0) -> 0 length=8 data=0001112233440607",
    // The access password is locked against reading without it.
    "VT_G2_Read(1, 8, ABCD33B2DDD90140, 0, 0, 8, 0) -> -14 READ_LOCKED",
    "VT_USBHIDFree() -> 0",
};

// The recorder writes a failure's number alone: the cause's name is the simulator's.
std::string withoutCause(const std::string& line)
{
    const size_t arrow = line.find(" -> -");
    if (arrow == std::string::npos)
        return line;
    size_t end = arrow + 5;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    return line.substr(0, end);
}

struct Recorded {
    DemoResult run;
    std::string recordingPath;
    Lines trace;
};

// Runs the program on the field with the recorder in front of the simulator.
Recorded record(DemoRun& demo)
{
    demo.setProgram(UHF_ALL_BANKS_PROGRAM);
    demo.setField(kField);
    Recorded recorded;
    recorded.recordingPath = demo.tracePath() + ".recording";
    recorded.run = demo.run("", programEnv({kPreload}, {"VT310_RECORD=" + recorded.recordingPath}));
    recorded.trace = demo.takeTrace();
    return recorded;
}

TEST(AllBanks, TheSimulatorAnswersByTheGen2RulesAndTheRecorderRecordsIt)
{
    DemoRun demo;
    const Recorded recorded = record(demo);
    EXPECT_EQ(recorded.run.err, "");
    EXPECT_EQ(recorded.trace, kTrace);
    Lines expected;
    for (const std::string& line : kTrace)
        expected.push_back(withoutCause(line));
    EXPECT_EQ(linesOf(contentOf(recorded.recordingPath)), expected);
    // What the program wrote, the field file keeps, with the keys it was written with.
    vt310field::Field field;
    std::string error;
    ASSERT_TRUE(vt310field::loadFieldFile(demo.fieldPath(), field, error)) << error;
    ASSERT_EQ(field.tags.size(), 2u);
    const auto hexOf = [](const vt310field::Bytes& bytes) {
        return vt310trace::hex(bytes.data(), static_cast<int>(bytes.size()));
    };
    EXPECT_EQ(hexOf(field.tags[0].epc()), "ABCD33B2DDD90140");
    EXPECT_EQ(hexOf(field.tags[0].user), "0001112233440607");
    EXPECT_EQ(field.tags[0].killPassword, 0x11112222u);
    EXPECT_EQ(field.tags[0].epcLock, vt310field::LockState::Locked);
    const std::string saved = contentOf(demo.fieldPath());
    EXPECT_EQ(saved.find("\"tid\""), saved.rfind("\"tid\"")) << "the simulator's own TID was written into the field";
}

// The `n`th fenced block (from 0) of `document` after `heading`, without its fences.
std::string blockAfter(const std::string& document, const std::string& heading, int n)
{
    size_t at = document.find(heading);
    for (int block = 0; at != std::string::npos; ++block) {
        const size_t open = document.find("```", at);
        const size_t begin = open == std::string::npos ? open : document.find('\n', open);
        const size_t close = begin == std::string::npos ? begin : document.find("```", begin);
        if (close == std::string::npos)
            break;
        if (block == n)
            return document.substr(begin + 1, close - begin - 1);
        at = close + 3;
    }
    return "";
}

// docs/simulator.md shows each bank with this run's field and lines of its trace.
TEST(AllBanks, TheReferenceShowsThisRun)
{
    const std::string document = contentOf(std::string(UHF_SOURCE_DIR) + "/docs/simulator.md");
    const std::string field = blockAfter(document, "### Memory banks", 0);
    const QJsonDocument shown = QJsonDocument::fromJson(QByteArray::fromStdString(field));
    ASSERT_TRUE(shown.isObject()) << field;
    EXPECT_EQ(shown, QJsonDocument::fromJson(QByteArray::fromStdString(kField)));
    const Lines lines = linesOf(blockAfter(document, "### Memory banks", 1));
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_NE(std::find(kTrace.begin(), kTrace.end(), line), kTrace.end()) << line;
}

struct ReplayCase {
    const char* name;
    bool simulatorsTrace;  // replay the simulator's trace of the run instead of the recording
    const char* password;  // the program's argument; nullptr: the one it recorded with
    std::string err;       // standard error of the replay; empty: the run replays as recorded
};

void PrintTo(const ReplayCase& c, std::ostream* os)
{
    *os << c.name;
}

const ReplayCase kReplayCases[] = {
    {"the recording", false, nullptr, ""},
    {"the simulator's trace", true, nullptr, ""},
    {"another access password", false, "87654321", ""},
    {"no access password", false, "0",
     "vt310-sim: replay '<recording>' line 3: expected VT_G2_Read(1, 8, 300833B2DDD90140, 0, 0, 8, ********), "
     "got VT_G2_Read(1, 8, 300833B2DDD90140, 0, 0, 8, 0)\n"},
};

class AllBanksReplayed : public testing::TestWithParam<ReplayCase> {};

TEST_P(AllBanksReplayed, ByteForByte)
{
    const ReplayCase& c = GetParam();
    DemoRun recording;
    const Recorded recorded = record(recording);
    ASSERT_EQ(recorded.run.err, "");
    std::string replayed = recorded.recordingPath;
    if (c.simulatorsTrace) {
        replayed = recording.tracePath() + ".as-recording";
        std::string text;
        for (const std::string& line : recorded.trace)
            text += line + "\n";
        writeFile(replayed, text);
    }

    DemoRun replaying;
    replaying.setFieldMissing();
    if (c.password != nullptr)
        replaying.setCommand([&] {
            std::vector<std::string> command = targetCommand(UHF_ALL_BANKS_PROGRAM);
            command.push_back(c.password);
            return command;
        }());
    else
        replaying.setProgram(UHF_ALL_BANKS_PROGRAM);
    const DemoResult result = replaying.run("", {"VT310_SIM_REPLAY=" + replayed});
    std::string err = result.err;
    for (size_t at = err.find(replayed); at != std::string::npos; at = err.find(replayed, at))
        err.replace(at, replayed.size(), "<recording>");
    EXPECT_EQ(err, c.err);
    if (c.err.empty()) {
        EXPECT_EQ(result.out, recorded.run.out);
        EXPECT_EQ(result.traceLines(), linesOf(contentOf(replayed)));
    } else {
        EXPECT_NE(result.out, recorded.run.out);
    }
}

INSTANTIATE_TEST_SUITE_P(AllBanks, AllBanksReplayed, testing::ValuesIn(kReplayCases), uhf_testing::rowName<ReplayCase>);

}  // namespace
