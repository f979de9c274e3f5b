// SPDX-License-Identifier: MIT
// The trace, the recording and the replay at the edges of what a machine gives: a file
// size limit reached inside a line (with SIGXFSZ ignored and with its default action), a
// recording cut inside its last line, a trace opened onto the recording being replayed,
// names and lines with control characters, a scan thread that cannot be made, memory
// that runs out in a reader call, and line numbers past 2^31 and 2^32. Each row runs the
// real programs (or, for the line numbers, the replay itself) and checks that the files
// end on whole lines, nothing aborts, and standard error says what happened in one line.
#include "console_fixture.h"
#include "field_builder.h"
#include "recorded_runs.h"
#include "replay.h"
#include "results.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace vt310common;

namespace {

namespace fs = std::filesystem;
using vt310common::Operation;
using vt310sim::Request;

const std::string kField = FieldBuilder().tag("3008", "A0A1A2A3A4A5A6A7A8A9").json();
const std::string kRead = "VT_G2_Read(1, 2, 3008, 3, 0, 10, 0)";
const std::string kReadFailed = kMenu + kReadAnnouncement + epcListing({"3008"}) + kReadError;

std::string folderOf(const DemoRun& demo)
{
    return fs::path(demo.tracePath()).parent_path().string();
}

// One run of the demo with exactly these settings of ours (no field file, trace,
// recording or replay unless given), behind `wrapper`. It must end by itself, with
// status 0, by no signal.
ProcessResult runDemo(const std::vector<std::string>& wrapper, const std::string& input,
                      const std::vector<std::string>& env)
{
    ProcessOptions options;
    options.input = input;
    options.env = env;
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE", "VT310_SIM_REPLAY", "VT310_RECORD"};
    std::vector<std::string> command = wrapper;
    for (const std::string& word : targetCommand(UHF_DEMO_PROGRAM))
        command.push_back(word);
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result;
}

std::vector<std::string> recorderEnv(const std::string& recording, const std::string& field)
{
    return programEnv({kPreload}, {"VT310_RECORD=" + recording, "VT310_SIM_FIELD=" + field});
}

// The words that run a program under a file size limit of `bytes`, with SIGXFSZ ignored
// or at its default action (the signal that ends a process writing past the limit).
std::vector<std::string> fileSizeLimit(std::uint64_t bytes, bool signalIgnored)
{
    const std::string limit = "--fsize=" + std::to_string(bytes);
    if (signalIgnored)
        return {"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh", UHF_PRLIMIT, limit, "--"};
    // A disposition this process was given at SIG_IGN would pass on to the child (and a
    // shell started with it ignored may not reset it): the default is set here.
    std::signal(SIGXFSZ, SIG_DFL);
    return {UHF_PRLIMIT, limit, "--"};
}

// The first two lines of a log, and a size that ends inside its third.
struct CutPoint {
    std::size_t wholeBytes;  // the first two lines with their newlines
    std::size_t cutBytes;    // half-way into the third line
};

CutPoint insideTheThirdLine(const std::string& log)
{
    const Lines lines = linesOf(log);
    EXPECT_GE(lines.size(), 4u) << log;
    if (lines.size() < 4)
        return {0, 0};
    const std::size_t whole = lines[0].size() + 1 + lines[1].size() + 1;
    return {whole, whole + lines[2].size() / 2};
}

// --- the rows ---

// The simulator's trace of command 2 with the limit half-way into its third line: the
// file keeps the two lines before it, the program runs on as without a trace.
void traceAtTheFileSizeLimit(bool signalIgnored)
{
    DemoRun demo;
    demo.setField(kField);
    const DemoResult whole = demo.run("2\n");
    ASSERT_EQ(whole.err, "");
    const std::string full = contentOf(demo.tracePath());
    demo.takeTrace();
    const CutPoint cut = insideTheThirdLine(full);

    const ProcessResult limited =
        runDemo(fileSizeLimit(cut.cutBytes, signalIgnored), "2\n",
                {"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()});
    EXPECT_EQ(limited.out, whole.out);
    EXPECT_EQ(contentOf(demo.tracePath()), full.substr(0, cut.wholeBytes));
    EXPECT_EQ(limited.err,
              "vt310-sim: trace file '" + demo.tracePath() + "': File too large; the unfinished line is cut off\n");
}

// The recorder's recording the same way; what it kept replays line for line up to the
// limit, and the call after it is past the end.
void recordingAtTheFileSizeLimit(bool signalIgnored)
{
    DemoRun demo;
    demo.setField(kField);
    const std::string recording = folderOf(demo) + "/recording";
    const ProcessResult whole = runDemo({}, "2\n", recorderEnv(recording, demo.fieldPath()));
    ASSERT_EQ(whole.err, "");
    const std::string full = contentOf(recording);
    ASSERT_EQ(std::remove(recording.c_str()), 0);
    const CutPoint cut = insideTheThirdLine(full);

    const ProcessResult limited =
        runDemo(fileSizeLimit(cut.cutBytes, signalIgnored), "2\n", recorderEnv(recording, demo.fieldPath()));
    EXPECT_EQ(limited.out, whole.out);
    EXPECT_EQ(contentOf(recording), full.substr(0, cut.wholeBytes));
    EXPECT_EQ(limited.err,
              "vt310-record: recording '" + recording + "': File too large; the unfinished line is cut off\n");

    const ProcessResult replayed = runDemo({}, "2\n", {"VT310_SIM_REPLAY=" + recording});
    EXPECT_EQ(replayed.out, kReadFailed);
    EXPECT_EQ(replayed.err, "vt310-sim: replay '" + recording + "' line 3: past the end, got " + kRead + "\n");
}

// A recording cut inside its third line, as a kill or a power loss leaves it: the two
// whole lines replay, and standard error says where the recording was cut.
void recordingCutInsideALine(DemoRun& demo)
{
    demo.setField(kField);
    const std::string recording = folderOf(demo) + "/recording";
    ASSERT_EQ(runDemo({}, "2\n", recorderEnv(recording, demo.fieldPath())).err, "");
    const std::string full = contentOf(recording);
    const CutPoint cut = insideTheThirdLine(full);
    writeFile(recording, full.substr(0, cut.cutBytes));

    const std::string trace = folderOf(demo) + "/replayed";
    const ProcessResult replayed =
        runDemo({}, "2\n", {"VT310_SIM_REPLAY=" + recording, "VT310_SIM_TRACE=" + trace});
    EXPECT_EQ(replayed.out, kReadFailed);
    const std::string named = "vt310-sim: replay '" + recording + "' line 3: ";
    EXPECT_EQ(replayed.err, named + "cut off at byte offset " + std::to_string(cut.cutBytes) +
                                ", inside the line that begins at offset " + std::to_string(cut.wholeBytes) +
                                "; the 2 lines before it are replayed\n" + named + "past the end, got " + kRead +
                                "\n");
    const Lines traced = linesOf(contentOf(trace));
    const Lines recorded = linesOf(full);
    ASSERT_GE(traced.size(), 3u);
    EXPECT_EQ(Lines(traced.begin(), traced.begin() + 2), Lines(recorded.begin(), recorded.begin() + 2));
    EXPECT_EQ(traced[2], kRead + " -> -12 REPLAY_DIVERGED");
}

// A trace onto the recording a replay reads, by its own name or another: refused, so the
// recording stays as it was however many runs replay it.
enum class TraceName { Same, HardLink, SymbolicLink };

void traceOntoTheRecordingReplayed(TraceName how)
{
    DemoRun demo;
    demo.setField(kField);
    const std::string recording = folderOf(demo) + "/recording";
    const ProcessResult recorded = runDemo({}, "1\n", recorderEnv(recording, demo.fieldPath()));
    ASSERT_EQ(recorded.err, "");
    const std::string before = contentOf(recording);
    std::string trace = recording;
    if (how == TraceName::HardLink) {
        trace = folderOf(demo) + "/hard-link";
        fs::create_hard_link(recording, trace);
    } else if (how == TraceName::SymbolicLink) {
        trace = folderOf(demo) + "/symbolic-link";
        fs::create_symlink(recording, trace);
    }
    for (int run = 0; run < 2; ++run) {
        const ProcessResult replayed =
            runDemo({}, "1\n", {"VT310_SIM_REPLAY=" + recording, "VT310_SIM_TRACE=" + trace});
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_EQ(replayed.err,
                  "vt310-sim: trace file '" + trace + "': is the recording being replayed; not written\n");
    }
    EXPECT_EQ(contentOf(recording), before);
}

// The recorder in front of the simulator replaying a recording, recording onto it.
void recordingOntoTheRecordingReplayed(DemoRun& demo)
{
    demo.setField(kField);
    const std::string recording = folderOf(demo) + "/recording";
    const ProcessResult recorded = runDemo({}, "1\n", recorderEnv(recording, demo.fieldPath()));
    ASSERT_EQ(recorded.err, "");
    const std::string before = contentOf(recording);
    const ProcessResult replayed =
        runDemo({}, "1\n", programEnv({kPreload}, {"VT310_RECORD=" + recording, "VT310_SIM_REPLAY=" + recording}));
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.err,
              "vt310-record: recording '" + recording + "': is the recording being replayed; not written\n");
    EXPECT_EQ(contentOf(recording), before);
}

// A recording whose name holds a newline: recorded, then replayed by another command,
// the divergence is one line with the newline escaped.
void replayOfANameWithANewline(DemoRun& demo)
{
    demo.setField(kField);
    const std::string recording = folderOf(demo) + "/session\n1.txt";
    ASSERT_EQ(runDemo({}, "2\n", recorderEnv(recording, demo.fieldPath())).err, "");
    const ProcessResult replayed = runDemo({}, "3\n", {"VT310_SIM_REPLAY=" + recording});
    EXPECT_EQ(replayed.err, "vt310-sim: replay '" + folderOf(demo) + "/session\\n1.txt' line 3: expected " + kRead +
                                ", got VT_G2_Write(1, 2, 3008, 3, 0, 0, 10, 00112233445566778899)\n");
}

void traceInAFolderWithANewline(DemoRun& demo)
{
    const std::string trace = folderOf(demo) + "/missing\nfolder/trace";
    const ProcessResult result = runDemo({}, "1\n", {"VT310_SIM_TRACE=" + trace});
    EXPECT_EQ(result.err, "vt310-sim: trace file '" + folderOf(demo) +
                              "/missing\\nfolder/trace': No such file or directory\n");
}

void recordingInAFolderWithAnEscape(DemoRun& demo)
{
    demo.setField(kField);
    const std::string recording = folderOf(demo) + "/missing\x1b[2J\\folder/recording";
    const ProcessResult result = runDemo({}, "1\n", recorderEnv(recording, demo.fieldPath()));
    EXPECT_EQ(result.err, "vt310-record: recording '" + folderOf(demo) +
                              "/missing\\x1B[2J\\\\folder/recording': No such file or directory\n");
}

// A byte no writer puts in a line, inside a call: the recording is refused with the
// line and the byte, in one line.
void controlByteInACallLine(DemoRun& demo, char byte, const std::string& named)
{
    const std::string recording = folderOf(demo) + "/recording";
    writeFile(recording, std::string("VT_USBHIDInitial() -> 1\nVT_G2_Inventory(1, tr") + byte +
                             "ue, 0, 0) -> 0 count=0 second=0 buffer=\n");
    const ProcessResult replayed = runDemo({}, "1\n", {"VT310_SIM_REPLAY=" + recording});
    EXPECT_EQ(replayed.out, kMenu + kOpenFail);
    EXPECT_EQ(replayed.err, "vt310-sim: replay '" + recording + "' line 2: " + named +
                                " at byte 22 of the line; no trace line holds one\n");
}

std::vector<std::string> scarceEnv(const DemoRun& demo, const std::string& scarcity)
{
    return programEnv({std::string("LD_PRELOAD=") + UHF_SCARCE_RESOURCES_LIBRARY},
                      {scarcity, "VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()});
}

// No thread can be made for scan mode: the scan fails for want of resources, said once.
void scanThreadCannotBeMade(DemoRun& demo)
{
    demo.setField(kField);
    const ProcessResult result = runDemo({}, "4\n", scarceEnv(demo, "UHF_NO_THREADS=1"));
    EXPECT_EQ(result.out, kMenu);
    EXPECT_EQ(result.err, "vt310-sim: VT_SCANReader: cannot start the scan thread: Resource temporarily "
                          "unavailable; the call fails\n");
    EXPECT_EQ(demo.takeTrace(), Lines{"VT_SCANReader(callback) -> -13 NO_RESOURCES"});
}

// A recording over 64 KiB (notes, then the run's lines) is read in blocks of 64 KiB,
// where no block of 64 KiB or more can be had: the first call, which reads it, fails for
// want of memory, said once, and so does every later one.
void memoryRunsOutInAReaderCall(DemoRun& demo, const std::string& command, const std::string& name,
                                const std::string& out)
{
    demo.setField(kField);
    const std::string recording = folderOf(demo) + "/recording";
    ASSERT_EQ(runDemo({}, command + "\n", recorderEnv(recording, demo.fieldPath())).err, "");
    std::string notes;
    while (notes.size() <= 70000)
        notes += "# a note that makes the recording longer than a block\n";
    writeFile(recording, notes + contentOf(recording));
    ASSERT_EQ(runDemo({}, command + "\n", {"VT310_SIM_REPLAY=" + recording}).err, "")
        << "the recording does not replay with memory to spare";

    const ProcessResult result =
        runDemo({}, command + "\n",
                programEnv({std::string("LD_PRELOAD=") + UHF_SCARCE_RESOURCES_LIBRARY},
                           {"UHF_NO_BLOCKS_FROM=65536", "VT310_SIM_REPLAY=" + recording}));
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "vt310-sim: " + name + ": out of memory; the call fails\n");
}

// Line numbers past 2^31 and 2^32, counted from a first line numbered near them: a
// recording that long would take hours to write, and the count is the same code.
Request requestOf(Operation operation, std::string callText)
{
    Request request;
    request.operation = operation;
    request.callText = std::move(callText);
    return request;
}

void lineNumbers(DemoRun& demo, std::uint64_t firstLine, const std::string& content,
                 const std::vector<Request>& calls, const std::string& err)
{
    const std::string recording = folderOf(demo) + "/recording";
    writeFile(recording, content);
    testing::internal::CaptureStderr();
    {
        vt310sim::Replay replay(recording, firstLine);
        for (const Request& call : calls)
            replay.answer(call);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vt310-sim: replay '" + recording + "' " + err + "\n");
}

constexpr std::uint64_t k2To31 = std::uint64_t{1} << 31;
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;
const std::string kTwoLines = "VT_USBHIDInitial() -> 1\nVT_USBHIDFree() -> 0\n";

struct Row {
    const char* name;
    std::function<void(DemoRun&)> check;
};

const Row kRows[] = {
    {"a trace at the file size limit, SIGXFSZ ignored", [](DemoRun&) { traceAtTheFileSizeLimit(true); }},
    {"a trace at the file size limit, SIGXFSZ at its default", [](DemoRun&) { traceAtTheFileSizeLimit(false); }},
    {"a recording at the file size limit, SIGXFSZ ignored", [](DemoRun&) { recordingAtTheFileSizeLimit(true); }},
    {"a recording at the file size limit, SIGXFSZ at its default",
     [](DemoRun&) { recordingAtTheFileSizeLimit(false); }},
    {"a recording cut inside a line", recordingCutInsideALine},
    {"a trace onto the recording replayed", [](DemoRun&) { traceOntoTheRecordingReplayed(TraceName::Same); }},
    {"a trace onto a hard link of the recording replayed",
     [](DemoRun&) { traceOntoTheRecordingReplayed(TraceName::HardLink); }},
    {"a trace onto a symbolic link to the recording replayed",
     [](DemoRun&) { traceOntoTheRecordingReplayed(TraceName::SymbolicLink); }},
    {"a recording onto the recording replayed", recordingOntoTheRecordingReplayed},
    {"a replay of a name with a newline", replayOfANameWithANewline},
    {"a trace in a folder with a newline", traceInAFolderWithANewline},
    {"a recording in a folder with an escape", recordingInAFolderWithAnEscape},
    {"a NUL in a call line", [](DemoRun& demo) { controlByteInACallLine(demo, '\0', "a NUL byte"); }},
    {"an escape in a call line",
     [](DemoRun& demo) { controlByteInACallLine(demo, '\x1b', "the control character 0x1B"); }},
    {"no thread for the scan", scanThreadCannotBeMade},
    {"memory runs out in an open",
     [](DemoRun& demo) { memoryRunsOutInAReaderCall(demo, "1", "VT_USBHIDInitial", kMenu + kOpenFail); }},
    {"memory runs out in a scan",
     [](DemoRun& demo) { memoryRunsOutInAReaderCall(demo, "4", "VT_SCANReader", kMenu); }},
    {"a refused line past 2 to the 31",
     [](DemoRun& demo) {
         lineNumbers(demo, k2To31 - 1, "VT_USBHIDInitial() -> 1\n# a note\nVT_USBHIDFree() 0\n", {},
                     "line 2147483649: neither a reader call with ' -> ' and its result nor 'callback(N)'");
     }},
    {"a divergence past 2 to the 32",
     [](DemoRun& demo) {
         lineNumbers(demo, k2To32 - 1, kTwoLines,
                     {requestOf(Operation::Open, "VT_USBHIDInitial()"),
                      requestOf(Operation::Buzzer, "VT_Buzzer(1, 5, 5, 1)")},
                     "line 4294967296: expected VT_USBHIDFree(), got VT_Buzzer(1, 5, 5, 1)");
     }},
    {"past the end past 2 to the 32",
     [](DemoRun& demo) {
         lineNumbers(demo, k2To32 - 2, kTwoLines,
                     {requestOf(Operation::Open, "VT_USBHIDInitial()"),
                      requestOf(Operation::Release, "VT_USBHIDFree()"),
                      requestOf(Operation::Open, "VT_USBHIDInitial()")},
                     "line 4294967296: past the end, got VT_USBHIDInitial()");
     }},
    {"a cut line past 2 to the 31",
     [](DemoRun& demo) {
         lineNumbers(demo, k2To31, "VT_USBHIDInitial() -> 1\nVT_USB",
                     {requestOf(Operation::Open, "VT_USBHIDInitial()")},
                     "line 2147483649: cut off at byte offset 30, inside the line that begins at offset 24; the line "
                     "before it is replayed");
     }},
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class LogsAndLimits : public testing::TestWithParam<Row> {};

TEST_P(LogsAndLimits, EndOnWholeLinesAndSayWhatHappened)
{
    DemoRun demo;
    GetParam().check(demo);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogsAndLimits, testing::ValuesIn(kRows), uhf_testing::rowName<Row>);

}  // namespace
