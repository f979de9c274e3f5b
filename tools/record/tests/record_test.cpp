// SPDX-License-Identifier: MIT
// The recorder preloaded in front of the simulated reader: the recording of every
// command, on fields of one and two tags and with each operation failing, is the
// simulator's own trace of the same run, less the failure causes only the simulator
// knows; the console output is the same as without the recorder.
#include "console_fixture.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The simulator names the cause after a failure's number (" NOT_ATTACHED") and marks a
// forced result (" injected"); a recorder of another library cannot know either. Only
// that word is removed.
std::string withoutCause(const std::string& line)
{
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos)
        return line;
    size_t end = arrow + 4;
    if (end < line.size() && line[end] == '-')
        ++end;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    if (end >= line.size() || line[end] != ' ')
        return line;
    size_t wordEnd = end + 1;
    while (wordEnd < line.size() && line[wordEnd] != ' ')
        ++wordEnd;
    const std::string word = line.substr(end + 1, wordEnd - end - 1);
    const bool causeName = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
    if (word != "injected" && !causeName)
        return line;
    return line.substr(0, end) + line.substr(wordEnd);
}

class RecordsWhatTheSimulatorTraces : public testing::TestWithParam<DemoCase> {};

TEST_P(RecordsWhatTheSimulatorTraces, LineForLine)
{
    const DemoCase& c = GetParam();
    DemoRun plain;
    plain.setField(c.field);
    const ProcessResult unrecorded = plain.run(c.command + "\n");

    DemoRun demo;
    demo.setField(c.field);
    const std::string recordingPath = demo.tracePath() + ".recording";
    const ProcessResult recorded =
        demo.run(c.command + "\n", programEnv({kPreload}, {"VT310_RECORD=" + recordingPath}));
    EXPECT_EQ(recorded.out, unrecorded.out);
    EXPECT_EQ(recorded.err, c.detached ? detachedLine(demo.fieldPath()) : "");
    EXPECT_EQ(recorded.exitStatus, 0);

    Lines expected;
    for (const std::string& line : demo.takeTrace())
        expected.push_back(withoutCause(line));
    EXPECT_EQ(linesOf(contentOf(recordingPath)), expected);
    if (c.command != "6") {
        EXPECT_FALSE(expected.empty()) << "the simulator traced no call";
    }
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecordsWhatTheSimulatorTraces, testing::ValuesIn(demoCases()), uhf_testing::rowName<DemoCase>);

// Calls with passwords, missing outputs and counts out of range (calls_driver.cpp).
TEST(Recorder, RecordsEveryShapeOfCallAsTheSimulatorTracesIt)
{
    // The driver breaks the rules the demo keeps (a release with nothing open, for one),
    // so it runs outside the console fixture's checks, on the fixture's field and trace.
    DemoRun demo;
    demo.setField(R"({"tags": [{"epc": "1234", "user": "00112233445566778899", "password": "12345678"}]})");
    const std::string recordingPath = demo.tracePath() + ".recording";
    ProcessOptions options;
    options.env = programEnv({kPreload}, {"VT310_RECORD=" + recordingPath, "VT310_SIM_FIELD=" + demo.fieldPath(),
                                          "VT310_SIM_TRACE=" + demo.tracePath()});
    const ProcessResult result = runProcess(targetCommand(UHF_CALLS_DRIVER), options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    Lines expected;
    for (const std::string& line : demo.takeTrace())
        expected.push_back(withoutCause(line));
    const Lines recorded = linesOf(contentOf(recordingPath));
    EXPECT_EQ(recorded, expected);
    ASSERT_EQ(recorded.size(), 23u);
    // The access password never shows, in the recording as in the trace.
    EXPECT_EQ(recorded[6], "VT_G2_Read(1, 2, 1234, 3, 1, 4, ********) -> 0 length=4 data=22334455");
    EXPECT_EQ(recorded[13], "VT_G2_Write(1, 2, 1234, 3, 0, ********, 4, 01020304) -> -8");
}

// The normalisation takes off the cause and nothing else.
TEST(Recorder, TraceNormalisationRemovesOnlyTheCause)
{
    EXPECT_EQ(withoutCause("VT_USBHIDInitial() -> -1 NOT_ATTACHED"), "VT_USBHIDInitial() -> -1");
    EXPECT_EQ(withoutCause("VT_USBHIDInitial() -> 0 injected"), "VT_USBHIDInitial() -> 0");
    EXPECT_EQ(withoutCause("VT_G2_Inventory(1, true, 0, 0) -> 0 count=0 second=0 buffer="),
              "VT_G2_Inventory(1, true, 0, 0) -> 0 count=0 second=0 buffer=");
    EXPECT_EQ(withoutCause("callback(3)"), "callback(3)");
}

// Without a recording file, or with one that cannot be written, the program runs as
// without the recorder; a file that fails is named once on standard error.
struct FileCase {
    const char* name;
    std::string recording;  // empty: VT310_RECORD unset
    bool afterScratchPath;  // `recording` follows the path of a scratch file
    bool reported;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

const FileCase kFileCases[] = {
    {"no recording asked for", "", false, false},
    {"a full device", "/dev/full", false, true},
    {"a missing folder", ".missing/recording.txt", true, true},
};

class RecordingFileProblems : public testing::TestWithParam<FileCase> {};

TEST_P(RecordingFileProblems, LeaveTheRunAsWithoutTheRecorder)
{
    const FileCase& c = GetParam();
    DemoRun scratch;
    const std::string recording = c.afterScratchPath ? scratch.tracePath() + c.recording : c.recording;
    DemoRun plain;
    plain.setField(kOneTag);
    const ProcessResult unrecorded = plain.run("2\n");
    DemoRun demo;
    demo.setField(kOneTag);
    std::vector<std::string> env;
    if (!recording.empty())
        env.push_back("VT310_RECORD=" + recording);
    const ProcessResult result = demo.run("2\n", programEnv({kPreload}, env));
    EXPECT_EQ(result.out, unrecorded.out);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(demo.takeTrace(), plain.takeTrace());
    if (c.reported) {
        EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("vt310-record: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(recording), std::string::npos) << result.err;
    } else {
        EXPECT_EQ(result.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecordingFileProblems, testing::ValuesIn(kFileCases), uhf_testing::rowName<FileCase>);

// A recording that is the simulator's trace, set by hand (uhf-reader-record refuses it
// before the program starts), by whatever name: every call would land in the file twice,
// once from each. The recorder refuses it with one line and records nothing, and the
// file holds the simulator's trace alone, every line once.
struct SameFileCase {
    const char* name;
    std::string recording;  // after the trace's folder; <trace> the trace's own name
};

void PrintTo(const SameFileCase& c, std::ostream* os)
{
    *os << c.name;
}

const SameFileCase kSameFileCases[] = {
    {"the same name", "<trace>"},
    {"another spelling", "/./trace.txt"},
    {"a symbolic link", "/link-to-trace.txt"},
};

class RecordingOntoTheSimulatorsTrace : public testing::TestWithParam<SameFileCase> {};

TEST_P(RecordingOntoTheSimulatorsTrace, IsRefusedAndEveryLineLandsOnce)
{
    const SameFileCase& c = GetParam();
    DemoRun plain;
    plain.setField(kOneTag);
    const ProcessResult unrecorded = plain.run("2\n");
    const Lines traced = plain.takeTrace();
    ASSERT_FALSE(traced.empty()) << "the simulator traced no call";

    DemoRun demo;
    demo.setField(kOneTag);
    const std::string folder = demo.tracePath().substr(0, demo.tracePath().rfind('/'));
    const std::string recording = c.recording == "<trace>" ? demo.tracePath() : folder + c.recording;
    if (c.recording.find("link") != std::string::npos) {
        ASSERT_EQ(symlink(demo.tracePath().c_str(), recording.c_str()), 0) << std::strerror(errno);
    }
    const ProcessResult result = demo.run("2\n", programEnv({kPreload}, {"VT310_RECORD=" + recording}));
    EXPECT_EQ(result.out, unrecorded.out);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err,
              "vt310-record: recording '" + recording + "': is the simulator's trace '" + demo.tracePath() +
                  "'; not written\n");
    EXPECT_EQ(demo.takeTrace(), traced);
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecordingOntoTheSimulatorsTrace, testing::ValuesIn(kSameFileCases),
                         uhf_testing::rowName<SameFileCase>);

// A library whose scan calls its own inventory and buzzer, and calls back on the
// caller's thread: those calls reach the recorder (the loader binds them to it) but
// only the program's calls are recorded.
TEST(Recorder, LeavesOutTheLibrarysCallsToItself)
{
    DemoRun demo;
    const std::string log = demo.tracePath() + ".standin";
    const std::string recordingPath = demo.tracePath() + ".recording";
    const std::string libraryPath = "LD_LIBRARY_PATH=" UHF_STAND_IN_LIBRARY_DIR;
    const std::string selfCalling = "VT310_STAND_IN_SCAN=self-calling";
    const Lines libraryCalls = {"VT_SCANReader", "VT_G2_Inventory", "VT_G2_Inventory", "VT_Buzzer"};
    const std::string out = kMenu + "readerid=9\nEPC: \nFEEDC0DE\n";

    const ProcessResult unrecorded = demo.run("4\n", {libraryPath, selfCalling, "VT310_STAND_IN_LOG=" + log});
    EXPECT_EQ(unrecorded.out, out);
    EXPECT_EQ(linesOf(contentOf(log)), libraryCalls) << "the stand-in did not call its own members";
    std::remove(log.c_str());

    const ProcessResult recorded = demo.run(
        "4\n", programEnv({kPreload, "LD_DEBUG=bindings"},
                          {libraryPath, selfCalling, "VT310_STAND_IN_LOG=" + log, "VT310_RECORD=" + recordingPath}));
    EXPECT_EQ(recorded.out, out);
    EXPECT_EQ(recorded.exitStatus, 0);
    EXPECT_EQ(linesOf(contentOf(log)), libraryCalls);
    EXPECT_EQ(linesOf(contentOf(recordingPath)),
              (Lines{"callback(9)", "VT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=7 buffer=04FEEDC0DE",
                     "VT_SCANReader(callback) -> 0"}));
    // The stand-in's own calls went through the recorder's definitions.
    bool boundToRecorder = false;
    for (const std::string& line : linesOf(recorded.err))
        boundToRecorder |= line.find("binding file " UHF_STAND_IN_LIBRARY_DIR "/libvt310.so.1") != std::string::npos
                           && line.find("libvt310-record.so") != std::string::npos
                           && line.find("VT_Buzzer") != std::string::npos;
    EXPECT_TRUE(boundToRecorder) << "the stand-in's calls to itself did not go through the recorder";
}

}  // namespace
