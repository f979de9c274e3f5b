// SPDX-License-Identifier: MIT
// The recorder preloaded in front of the simulated reader: the recording of every
// command, on fields of one and two tags and with each operation failing, is the
// simulator's own trace of the same run, less the failure causes only the simulator
// knows; the console output is the same as without the recorder.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

using Lines = std::vector<std::string>;

// Environment entries for the program itself. Under the emulator the loader's variables
// go through QEMU_SET_ENV: set plainly, the host's loader would take them for the
// emulator.
std::vector<std::string> programEnv(const std::vector<std::string>& loaderEntries,
                                    std::vector<std::string> otherEntries = {})
{
    if (UHF_SANITIZED) {
        // The recorder is loaded before the sanitizer's runtime, which asks to be first.
        const char* options = std::getenv("ASAN_OPTIONS");
        otherEntries.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options + std::string(":") : "")
                               + "verify_asan_link_order=0");
    }
    if (!underEmulation()) {
        otherEntries.insert(otherEntries.end(), loaderEntries.begin(), loaderEntries.end());
        return otherEntries;
    }
    std::string joined;
    for (const std::string& entry : loaderEntries)
        joined += (joined.empty() ? "" : ",") + entry;
    if (!joined.empty())
        otherEntries.push_back("QEMU_SET_ENV=" + joined);
    return otherEntries;
}

const std::string kPreload = std::string("LD_PRELOAD=") + UHF_RECORDER_LIBRARY;

Lines linesOf(const std::string& text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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

const std::string kOneTag = R"({"tags": [{"epc": "3008", "user": "A0A1A2A3A4A5A6A7A8A9"}],
                               "scan": {"readers": [1], "rounds": 1, "pauseMs": 0})";
const std::string kTwoTags =
    R"({"tags": [{"epc": "300833B2DDD9014000000000", "user": "000102030405060708090A0B0C0D0E0F"},
                 {"epc": "E2801105", "user": "F0F1F2F3F4F5F6F7F8F9FAFBFC"}],
        "scan": {"readers": [2, 7], "rounds": 2, "pauseMs": 0})";

std::string oneTagWith(const std::string& more) { return kOneTag + ", " + more + "}"; }

struct RecordCase {
    std::string name;
    const char* command;
    std::string field;
};

std::vector<RecordCase> recordCases()
{
    std::vector<RecordCase> cases;
    for (const char* command : {"1", "2", "3", "4", "5", "6"}) {
        cases.push_back({std::string("one tag, command ") + command, command, kOneTag + "}"});
        cases.push_back({std::string("two tags, command ") + command, command, kTwoTags + "}"});
    }
    // Each operation of each command failing, as in the demo's fault matrix.
    const std::pair<const char*, const char*> faults[] = {
        {"1", "open"}, {"1", "inventory"}, {"1", "buzzer"}, {"1", "release"},
        {"2", "open"}, {"2", "inventory"}, {"2", "read"}, {"2", "buzzer"}, {"2", "release"},
        {"3", "open"}, {"3", "inventory"}, {"3", "write"}, {"3", "buzzer"}, {"3", "release"},
        {"4", "scan"}, {"4", "inventory"},
        {"5", "open"}, {"5", "writeEpc"}, {"5", "buzzer"}, {"5", "release"},
    };
    for (const auto& [command, operation] : faults)
        cases.push_back({std::string("command ") + command + ", " + operation + " fails", command,
                         oneTagWith(std::string(R"("inject": {")") + operation + R"(": -10})")});
    // Answers of the library's own making.
    cases.push_back({"no reader", "1", R"({"attached": false})"});
    cases.push_back({"scan without a reader", "4", R"({"attached": false})"});
    cases.push_back({"open answers 0", "2", oneTagWith(R"("inject": {"open": 0})")});
    cases.push_back({"read length 0", "2", oneTagWith(R"("inject": {"readLength": 0})")});
    cases.push_back({"read length -1", "2", oneTagWith(R"("inject": {"readLength": -1})")});
    cases.push_back({"read length 256", "2", oneTagWith(R"("inject": {"readLength": 256})")});
    cases.push_back({"read past the end", "2", R"({"tags": [{"epc": "1234", "user": "0011"}]})"});
    cases.push_back({"write to locked memory", "3",
                     R"({"tags": [{"epc": "1234", "user": "00000000000000000000", "password": "12345678",
                                   "lock": "locked"}]})"});
    cases.push_back({"scan, a failed inventory in the middle", "4",
                     R"({"tags": [{"epc": "1234"}], "scan": {"readers": [1, 2, 3], "rounds": 1, "pauseMs": 0,
                                                             "failInventoryOnCalls": [2]}})"});
    return cases;
}

TEST(Recorder, RecordsWhatTheSimulatorTraces)
{
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.name);
        DemoRun plain;
        plain.setField(c.field);
        const ProcessResult unrecorded = plain.run(std::string(c.command) + "\n");

        DemoRun demo;
        demo.setField(c.field);
        const std::string recordingPath = demo.tracePath() + ".recording";
        const ProcessResult recorded =
            demo.run(std::string(c.command) + "\n", programEnv({kPreload}, {"VT310_RECORD=" + recordingPath}));
        EXPECT_EQ(recorded.out, unrecorded.out);
        EXPECT_EQ(recorded.err, "");
        EXPECT_EQ(recorded.exitStatus, 0);

        Lines expected;
        for (const std::string& line : demo.takeTrace())
            expected.push_back(withoutCause(line));
        EXPECT_EQ(linesOf(readFile(recordingPath)), expected);
        if (std::string(c.command) != "6") {
            EXPECT_FALSE(expected.empty()) << "the simulator traced no call";
        }
    }
}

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
    const Lines recorded = linesOf(readFile(recordingPath));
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
TEST(Recorder, RecordingFileProblems)
{
    struct FileCase {
        const char* name;
        std::string recording;  // empty: VT310_RECORD unset
        bool reported;
    };
    DemoRun scratch;
    const FileCase cases[] = {
        {"no recording asked for", "", false},
        {"a full device", "/dev/full", true},
        {"a missing folder", scratch.tracePath() + ".missing/recording.txt", true},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        DemoRun plain;
        plain.setField(kOneTag + "}");
        const ProcessResult unrecorded = plain.run("2\n");
        DemoRun demo;
        demo.setField(kOneTag + "}");
        std::vector<std::string> env;
        if (!c.recording.empty())
            env.push_back("VT310_RECORD=" + c.recording);
        const ProcessResult result = demo.run("2\n", programEnv({kPreload}, env));
        EXPECT_EQ(result.out, unrecorded.out);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(demo.takeTrace(), plain.takeTrace());
        if (c.reported) {
            EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
            EXPECT_EQ(result.err.rfind("vt310-record: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.recording), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
    }
}

// A library whose scan calls its own inventory and buzzer, and calls back on the
// caller's thread: those calls reach the recorder (the loader binds them to it) but
// only the program's calls are recorded.
TEST(Recorder, LeavesOutTheLibrarysCallsToItself)
{
    DemoRun demo;
    const std::string log = demo.tracePath() + ".standin";
    const std::string recordingPath = demo.tracePath() + ".recording";
    const std::string libraryPath = "LD_LIBRARY_PATH=" UHF_SELF_CALLING_LIBRARY_DIR;
    const Lines libraryCalls = {"VT_SCANReader", "VT_G2_Inventory", "VT_G2_Inventory", "VT_Buzzer"};
    const std::string out = kMenu + "readerid=5\nEPC: \nFEEDC0DE\n";

    const ProcessResult unrecorded = demo.run("4\n", {libraryPath, "VT310_STANDIN_LOG=" + log});
    EXPECT_EQ(unrecorded.out, out);
    EXPECT_EQ(linesOf(readFile(log)), libraryCalls) << "the stand-in did not call its own members";
    std::remove(log.c_str());

    const ProcessResult recorded = demo.run(
        "4\n", programEnv({kPreload, "LD_DEBUG=bindings"},
                          {libraryPath, "VT310_STANDIN_LOG=" + log, "VT310_RECORD=" + recordingPath}));
    EXPECT_EQ(recorded.out, out);
    EXPECT_EQ(recorded.exitStatus, 0);
    EXPECT_EQ(linesOf(readFile(log)), libraryCalls);
    EXPECT_EQ(linesOf(readFile(recordingPath)),
              (Lines{"callback(5)", "VT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=7 buffer=04FEEDC0DE",
                     "VT_SCANReader(callback) -> 0"}));
    // The stand-in's own calls went through the recorder's definitions.
    bool boundToRecorder = false;
    for (const std::string& line : linesOf(recorded.err))
        boundToRecorder |= line.find("binding file " UHF_SELF_CALLING_LIBRARY_DIR "/libvt310.so.1") != std::string::npos
                           && line.find("libvt310-record.so") != std::string::npos
                           && line.find("VT_Buzzer") != std::string::npos;
    EXPECT_TRUE(boundToRecorder) << "the stand-in's calls to itself did not go through the recorder";
}

}  // namespace
