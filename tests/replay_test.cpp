// SPDX-License-Identifier: MIT
// Replay: a run recorded with the recorder in front of the simulator, played back by the
// simulator with VT310_SIM_REPLAY and no field file, gives the same console output and
// the same calls; a run that makes other calls than the recording is told where on
// standard error, and every call from there on fails.
#include "console_fixture.h"
#include "messages.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <functional>
#include <ostream>
#include <tuple>
#include <vector>

namespace {

const std::string kDiverged = " -> -12 REPLAY_DIVERGED";

// Runs the command with the recorder in front of the simulator on this field, recording
// into `recordingPath`.
DemoResult record(DemoRun& demo, const std::string& field, const std::string& command,
                  const std::string& recordingPath)
{
    demo.setField(field);
    writeFile(recordingPath, "");
    return demo.run(command + "\n", programEnv({kPreload}, {"VT310_RECORD=" + recordingPath}));
}

// Runs the command on the recording alone: the field file the simulator is given does
// not exist, so only the recording can answer.
DemoResult replay(DemoRun& demo, const std::string& command, const std::string& recordingPath)
{
    demo.setFieldMissing();
    return demo.run(command + "\n", {"VT310_SIM_REPLAY=" + recordingPath});
}

std::string joined(const Lines& lines, const std::string& newline = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + newline;
    return text;
}

// Standard error with the recording's path in place of itself.
std::string withRecordingNamed(std::string text, const std::string& path)
{
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
        text.replace(at, path.size(), "<recording>");
    return text;
}

class AnswersEveryRunAsTheRecordedReader : public testing::TestWithParam<DemoCase> {};

TEST_P(AnswersEveryRunAsTheRecordedReader, ByteForByte)
{
    const DemoCase& c = GetParam();
    DemoRun recording;
    const std::string recordingPath = recording.tracePath() + ".recording";
    const DemoResult recorded = record(recording, c.field, c.command, recordingPath);
    ASSERT_EQ(recorded.err, c.detached ? detachedLine(recording.fieldPath()) : "");
    // The simulator's own trace of the run, with its causes, replays as well.
    const std::string tracePath = recording.tracePath() + ".as-recording";
    writeFile(tracePath, joined(recording.takeTrace()));

    for (const std::string& path : {recordingPath, tracePath}) {
        SCOPED_TRACE(path == recordingPath ? "the recording" : "the simulator's trace");
        DemoRun replaying;
        const DemoResult replayed = replay(replaying, c.command, path);
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_EQ(replayed.err, "");
        // Traced as answered: each call with the recorded result and the outputs
        // written to the program's buffers.
        EXPECT_EQ(replayed.traceLines(), linesOf(contentOf(path)));
    }
}

INSTANTIATE_TEST_SUITE_P(Replay, AnswersEveryRunAsTheRecordedReader, testing::ValuesIn(demoCases()), uhf_testing::rowName<DemoCase>);

const std::string kOneTagListing = epcListing({"3008"});
const std::string kTwoTagListing = epcListing({"300833B2DDD9014000000000", "E2801105"});

// A change to the recording before it is replayed.
using Edit = std::function<Lines(Lines)>;

Lines unchanged(Lines lines)
{
    return lines;
}

Edit firstLines(size_t count)
{
    return [count](Lines lines) {
        EXPECT_GT(lines.size(), count);
        lines.resize(std::min(count, lines.size()));
        return lines;
    };
}

Edit withoutLast()
{
    return [](Lines lines) {
        EXPECT_FALSE(lines.empty());
        if (!lines.empty())
            lines.pop_back();
        return lines;
    };
}

// Line `number` (from 1) erased.
Edit erasing(size_t number)
{
    return [number](Lines lines) {
        EXPECT_LE(number, lines.size());
        if (number <= lines.size())
            lines.erase(lines.begin() + static_cast<long>(number - 1));
        return lines;
    };
}

// `line` inserted before line `number` (from 1).
Edit inserting(size_t number, std::string line)
{
    return [number, line](Lines lines) {
        EXPECT_LE(number, lines.size() + 1);
        lines.insert(lines.begin() + static_cast<long>(std::min(number - 1, lines.size())), line);
        return lines;
    };
}

// The recorded call `from` made as `to` instead: what an earlier build of the program
// would have recorded.
Edit changingCall(std::string from, std::string to)
{
    return [from, to](Lines lines) {
        bool found = false;
        for (std::string& line : lines)
            if (line.rfind(from + " -> ", 0) == 0) {
                line.replace(0, from.size(), to);
                found = true;
            }
        EXPECT_TRUE(found) << "no call " << from << " in the recording";
        return lines;
    };
}

struct DivergenceCase {
    const char* name;
    std::string field;
    std::string recordedCommand;
    Edit edit;
    std::string replayedCommand;
    int line;            // the line of the recording named on standard error
    std::string what;    // after the line number
    std::string out;     // after the menu
};

void PrintTo(const DivergenceCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<DivergenceCase> divergenceCases()
{
    const std::string oneTag = kOneTag;
    const std::string twoTags = kTwoTags;
    const std::string read = "VT_G2_Read(1, 2, 3008, 3, 0, 10, 0)";
    const std::string inventory = "VT_G2_Inventory(1, true, 0, 0)";
    return {
        {"another selection", oneTag, "2", unchanged, "3", 3,
         "expected " + read + ", got VT_G2_Write(1, 2, 3008, 3, 0, 0, 10, 00112233445566778899)",
         kWriteAnnouncement + kOneTagListing + kWriteError},
        {"a changed program", oneTag, "1", changingCall("VT_Buzzer(1, 5, 5, 1)", "VT_Buzzer(1, 5, 5, 2)"), "1", 3,
         "expected VT_Buzzer(1, 5, 5, 2), got VT_Buzzer(1, 5, 5, 1)", tagCount(1) + kOneTagListing},
        {"the release cut off", oneTag, "2", withoutLast(), "2", 5, "past the end, got VT_USBHIDFree()",
         kReadAnnouncement + kOneTagListing + userData("A0A1A2A3A4A5A6A7A8A9")},
        {"cut before the read", oneTag, "2", firstLines(2), "2", 3, "past the end, got " + read,
         kReadAnnouncement + kOneTagListing + kReadError},
        {"a scan replayed by another selection", oneTag, "4", unchanged, "1", 1,
         "expected callback(1), got VT_USBHIDInitial()", kOpenFail},
        {"a scan cut short", twoTags, "4", withoutLast(), "4", 9, "past the end, got VT_SCANReader(callback)",
         readerId(2) + kTwoTagListing + readerId(7) + kTwoTagListing + readerId(2) + kTwoTagListing + readerId(7)
             + kTwoTagListing},
        {"a callback that makes a call the recording has not", twoTags, "4", erasing(2), "4", 2,
         "expected callback(7), got " + inventory, readerId(2) + kInventoryFail},
        {"a callback that leaves out a recorded call", twoTags, "4",
         inserting(3, inventory + " -> 0 count=0 second=0 buffer="), "4", 3,
         "expected " + inventory + ", got VT_SCANReader(callback)", readerId(2) + kTwoTagListing},
    };
}

class ACallOtherThanTheRecordedOne : public testing::TestWithParam<DivergenceCase> {};

TEST_P(ACallOtherThanTheRecordedOne, DivergesThere)
{
    const DivergenceCase& c = GetParam();
    DemoRun recording;
    const std::string recordingPath = recording.tracePath() + ".recording";
    ASSERT_EQ(record(recording, c.field, c.recordedCommand, recordingPath).err, "");
    const Lines lines = c.edit(linesOf(contentOf(recordingPath)));
    writeFile(recordingPath, joined(lines));

    DemoRun replaying;
    const DemoResult replayed = replay(replaying, c.replayedCommand, recordingPath);
    EXPECT_EQ(replayed.out, kMenu + c.out);
    EXPECT_EQ(withRecordingNamed(replayed.err, recordingPath),
              "vt310-sim: replay '<recording>' line " + std::to_string(c.line) + ": " + c.what + "\n");
    // The recording answers up to the line named; that call and every later one fail,
    // with nothing more on standard error.
    const Lines trace = replayed.traceLines();
    const size_t answered = static_cast<size_t>(c.line - 1);
    ASSERT_GT(trace.size(), answered);
    EXPECT_EQ(Lines(trace.begin(), trace.begin() + static_cast<long>(answered)),
              Lines(lines.begin(), lines.begin() + static_cast<long>(answered)));
    for (size_t i = answered; i < trace.size(); ++i)
        EXPECT_NE(trace[i].find(kDiverged), std::string::npos) << trace[i];
}

INSTANTIATE_TEST_SUITE_P(Replay, ACallOtherThanTheRecordedOne, testing::ValuesIn(divergenceCases()),
                         uhf_testing::rowName<DivergenceCase>);

// Comment lines, empty lines and CRLF line ends are allowed; line numbers count every line.
TEST(Replay, SkipsCommentsAndEmptyLines)
{
    DemoRun recording;
    const std::string recordingPath = recording.tracePath() + ".recording";
    const DemoResult recorded = record(recording, kOneTag, "2", recordingPath);
    writeFile(recordingPath, "# command 2 on the board\r\n\r\n" + joined(linesOf(contentOf(recordingPath)), "\r\n"));

    DemoRun same;
    const DemoResult replayed = replay(same, "2", recordingPath);
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.err, "");

    DemoRun other;
    const DemoResult diverged = replay(other, "3", recordingPath);
    EXPECT_EQ(withRecordingNamed(diverged.err, recordingPath),
              "vt310-sim: replay '<recording>' line 5: expected VT_G2_Read(1, 2, 3008, 3, 0, 10, 0), "
              "got VT_G2_Write(1, 2, 3008, 3, 0, 0, 10, 00112233445566778899)\n");
}

// A masked password in the recording stands for any password but 0 (calls_driver.cpp).
struct PasswordCase {
    const char* password;
    std::string err;
};

void PrintTo(const PasswordCase& c, std::ostream* os)
{
    *os << "password " << c.password;
}

const PasswordCase kPasswordCases[] = {
    {"12345678", ""},
    {"87654321", ""},
    {"1", ""},
    {"0", "vt310-sim: replay '<recording>' line 7: expected VT_G2_Read(1, 2, 1234, 3, 1, 4, ********), "
          "got VT_G2_Read(1, 2, 1234, 3, 1, 4, 0)\n"},
};

class AMaskedPassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(AMaskedPassword, MatchesAnyOtherThanZero)
{
    const PasswordCase& c = GetParam();
    DemoRun demo;
    demo.setField(R"({"tags": [{"epc": "1234", "user": "00112233445566778899", "password": "12345678"}]})");
    const std::string recordingPath = demo.tracePath() + ".recording";
    ProcessOptions recordOptions;
    recordOptions.env =
        programEnv({kPreload}, {"VT310_RECORD=" + recordingPath, "VT310_SIM_FIELD=" + demo.fieldPath()});
    recordOptions.unset = {"VT310_SIM_TRACE"};
    ASSERT_EQ(runProcess(targetCommand(UHF_CALLS_DRIVER), recordOptions).err, "");
    const Lines recorded = linesOf(contentOf(recordingPath));
    ASSERT_EQ(recorded.at(6), "VT_G2_Read(1, 2, 1234, 3, 1, 4, ********) -> 0 length=4 data=22334455");

    const std::string tracePath = demo.tracePath() + ".replayed";
    ProcessOptions options;
    options.env = {"VT310_SIM_REPLAY=" + recordingPath, "VT310_SIM_TRACE=" + tracePath};
    options.unset = {"VT310_SIM_FIELD"};
    std::vector<std::string> command = targetCommand(UHF_CALLS_DRIVER);
    command.push_back(c.password);
    const ProcessResult result = runProcess(command, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(withRecordingNamed(result.err, recordingPath), c.err);
    if (c.err.empty()) {
        // Every output, the read data included, reached the program's buffers.
        EXPECT_EQ(linesOf(contentOf(tracePath)), recorded);
    }
}

INSTANTIATE_TEST_SUITE_P(Replay, AMaskedPassword, testing::ValuesIn(kPasswordCases),
                         [](const testing::TestParamInfo<PasswordCase>& info) {
                             return "Password" + std::string(info.param.password);
                         });

// Scan mode replayed calls back with the recorded reader identifiers, in order, from a
// thread of the simulator's own, and the calls made in each callback get their answers.
TEST(Replay, ScanCallsBackFromItsOwnThreadAsRecorded)
{
    DemoRun demo;
    demo.setField(R"({"tags": [{"epc": "3008"}], "scan": {"readers": [1, 2], "rounds": 2, "pauseMs": 0}})");
    const std::string recordingPath = demo.tracePath() + ".recording";
    const std::string expected = "callback 1 on another thread: inventory 0, 1 tags\n"
                                 "callback 2 on another thread: inventory 0, 1 tags\n"
                                 "callback 1 on another thread: inventory 0, 1 tags\n"
                                 "callback 2 on another thread: inventory 0, 1 tags\n"
                                 "scan 0\n";
    ProcessOptions recordOptions;
    recordOptions.env =
        programEnv({kPreload}, {"VT310_RECORD=" + recordingPath, "VT310_SIM_FIELD=" + demo.fieldPath()});
    recordOptions.unset = {"VT310_SIM_TRACE"};
    const ProcessResult recorded = runProcess(targetCommand(UHF_SCAN_DRIVER), recordOptions);
    ASSERT_EQ(recorded.out, expected);

    ProcessOptions options;
    options.env = {"VT310_SIM_REPLAY=" + recordingPath};
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE"};
    const ProcessResult replayed = runProcess(targetCommand(UHF_SCAN_DRIVER), options);
    EXPECT_EQ(replayed.out, expected);
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.exitStatus, 0);

    // The demo's scan, replayed the same way.
    DemoRun recordedDemo;
    const std::string demoRecording = recordedDemo.tracePath() + ".recording";
    const DemoResult demoRecorded = record(recordedDemo, demo.field(), "4", demoRecording);
    EXPECT_EQ(demoRecorded.out, kMenu + readerId(1) + kOneTagListing + readerId(2) + kOneTagListing + readerId(1)
                                    + kOneTagListing + readerId(2) + kOneTagListing);
    DemoRun replayedDemo;
    const DemoResult demoReplayed = replay(replayedDemo, "4", demoRecording);
    EXPECT_EQ(demoReplayed.out, demoRecorded.out);
    EXPECT_EQ(demoReplayed.err, "");
}

// A recording that cannot be read, or has a line of another kind, is named on standard
// error, and the reader is not there: open and scan fail at once.
struct UnusableCase {
    const char* name;
    const char* content;  // nullptr: no file
    std::string err;      // after "vt310-sim: replay '<recording>'"
};

const UnusableCase kUnusableCases[] = {
    {"no file", nullptr, ": cannot read: No such file or directory"},
    {"a line of another kind", "VT_USBHIDInitial() -> 1\nVT_USBHIDInitial() 1\n",
     " line 2: neither a reader call with ' -> ' and its result nor 'callback(N)'"},
    {"a result that is no number", "VT_USBHIDInitial() -> one\n", " line 1: no number for the result"},
    {"outputs not hex",
     "# a comment\nVT_USBHIDInitial() -> 1\nVT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=0212G4\n",
     " line 3: the bytes are not hex"},
    {"outputs of another call", "VT_Buzzer(1, 5, 5, 1) -> 0 length=0 data=\n", " line 1: this call has no outputs"},
    {"inventory outputs out of order", "VT_G2_Inventory(1, true, 0, 0) -> 0 second=0 count=0 buffer=\n",
     " line 1: the outputs are not 'count=N second=N buffer=HEX'"},
    {"a callback without its number", "callback()\n", " line 1: not 'callback(N)'"},
};

// Each unusable recording under an open (command 1) and under a scan (command 4).
struct UnusableRun {
    std::string name;
    UnusableCase recording;
    std::string command;
    std::string out;  // after the menu
    Lines trace;
};

void PrintTo(const UnusableRun& run, std::ostream* os)
{
    *os << run.name;
}

std::vector<UnusableRun> unusableRuns()
{
    std::vector<UnusableRun> runs;
    for (const UnusableCase& c : kUnusableCases) {
        for (const auto& [command, out, trace] :
             {std::tuple<std::string, std::string, Lines>{"1", kOpenFail, {"VT_USBHIDInitial() -> -1 NOT_ATTACHED"}},
              {"4", "", {"VT_SCANReader(callback) -> -1 NOT_ATTACHED"}}})
            runs.push_back({std::string(c.name) + ", command " + command, c, command, out, trace});
    }
    return runs;
}

class AnUnusableRecording : public testing::TestWithParam<UnusableRun> {};

TEST_P(AnUnusableRecording, LeavesNoReader)
{
    const UnusableRun& run = GetParam();
    const UnusableCase& c = run.recording;
    DemoRun demo;
    const std::string recordingPath = demo.tracePath() + ".recording";
    if (c.content != nullptr)
        writeFile(recordingPath, c.content);
    const DemoResult result = replay(demo, run.command, recordingPath);
    EXPECT_EQ(result.out, kMenu + run.out);
    EXPECT_EQ(withRecordingNamed(result.err, recordingPath), "vt310-sim: replay '<recording>'" + c.err + "\n");
    EXPECT_EQ(result.traceLines(), run.trace);
}

INSTANTIATE_TEST_SUITE_P(Replay, AnUnusableRecording, testing::ValuesIn(unusableRuns()), uhf_testing::rowName<UnusableRun>);

}  // namespace
