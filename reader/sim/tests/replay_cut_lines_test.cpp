// SPDX-License-Identifier: MIT
// Lines cut short in the middle of a recording: a line a writer killed part way through
// it left, which the next writer ended and marked, costs only itself. The replay skips
// it, answers every other line, says so once on standard error and in how it ended; a
// recording with any other line that does not read as one is refused as before.
//
// And the whole way, with several processes writing one log through the writer the
// simulator and the recorder use, and writers killed part way through long lines: every
// line of the log is whole or a marked cut line, and the replay skips exactly those.
#include "cut_line.h"
#include "killed_writer.h"
#include "replay.h"
#include "results.h"
#include "sim_test_support.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vt310common;
using namespace vt310sim;
namespace trace = vt310trace;

Request requestOf(const std::string& callText)
{
    Request request;
    request.callText = callText;
    return request;
}

const std::string kOpen = "VT_USBHIDInitial()";
const std::string kFree = "VT_USBHIDFree()";
const std::string kBuzzer = "VT_Buzzer(1, 5, 5, 1)";
const std::string kOneSkipped =
    " line 2: cut short by a writer killed part way through it (marked '[cut]'); skipped, the only such line";
const std::string kThreeLines = "VT_USBHIDInitial() -> 1\nVT_G2_Inventory(1, tr [cut]\nVT_Buzzer(1, 5, 5, 1) -> 0\n"
                                "VT_USBHIDFree() -> 0\n";

struct CutLinesCase {
    const char* name;
    std::string recording;
    std::vector<std::pair<std::string, int>> calls;  // each call made, and its result
    std::vector<std::string> err;  // the lines on standard error, after "vt310-sim: replay '<recording>'"
    std::string ending;
};

void PrintTo(const CutLinesCase& c, std::ostream* os)
{
    *os << c.name;
}

const CutLinesCase kCutLinesCases[] = {
    {"a cut call between whole ones", kThreeLines, {{kOpen, 1}, {kBuzzer, 0}, {kFree, 0}}, {kOneSkipped},
     "complete, 1 cut line skipped"},
    {"a call cut inside its outputs at a whole byte",
     "VT_USBHIDInitial() -> 1\nVT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=02 [cut]\n"
     "VT_USBHIDFree() -> 0\n",
     {{kOpen, 1}, {kFree, 0}},
     {kOneSkipped},
     "complete, 1 cut line skipped"},
    {"a line whose newline alone was cut",
     "VT_USBHIDInitial() -> 1\nVT_Buzzer(1, 5, 5, 1) -> 0 [cut]\nVT_USBHIDFree() -> 0\n",
     {{kOpen, 1}, {kFree, 0}},
     {kOneSkipped},
     "complete, 1 cut line skipped"},
    {"three cut lines",
     "callback( [cut]\nVT_USBHIDInitial() -> 1\nVT_G2_R [cut]\n# a note\nVT_USBHIDFree() -> 0\nVT_SCAN [cut]\n",
     {{kOpen, 1}, {kFree, 0}},
     {" line 1: cut short by a writer killed part way through it (marked '[cut]'); skipped, 3 such lines in all, "
      "the last line 6"},
     "complete, 3 cut lines skipped"},
    {"a cut line and a file that ends inside a line",
     "VT_USBHIDInitial() -> 1\nVT_G2_Write(1, 8 [cut]\nVT_USBHIDFree() -> 0\nVT_Buz",
     {{kOpen, 1}, {kFree, 0}},
     {kOneSkipped, " line 4: cut off at byte offset 74, inside the line that begins at offset 68; the 3 lines "
                   "before it are replayed"},
     "complete, 1 cut line skipped"},
    {"calls left after a cut line", kThreeLines, {{kOpen, 1}},
     {kOneSkipped, " line 3: 2 recorded calls were left unplayed when the program ended, the first " + kBuzzer},
     "left 2 from line 3, 1 cut line skipped"},
    {"a divergence after a cut line", kThreeLines, {{kOpen, 1}, {kFree, VT310_ERR_REPLAY_DIVERGED}},
     {kOneSkipped, " line 3: expected " + kBuzzer + ", got " + kFree}, "diverged at line 3, 1 cut line skipped"},
    // Refused as before: no line of these is a marked cut line.
    {"words", "hello world\n", {{kOpen, VT310_ERR_NOT_ATTACHED}},
     {" line 1: neither a reader call with ' -> ' and its result nor 'callback(N)'"}, "unusable"},
    {"words marked as a cut line", "VT_USBHIDInitial() -> 1\nhello world [cut]\n",
     {{kOpen, VT310_ERR_NOT_ATTACHED}},
     {" line 2: neither a reader call with ' -> ' and its result nor 'callback(N)'"}, "unusable"},
    {"a cut line the next writer did not mark",
     "VT_USBHIDInitial() -> 1\nVT_G2_Inventory(1, tr\nVT_USBHIDFree() -> 0\n", {{kOpen, VT310_ERR_NOT_ATTACHED}},
     {" line 2: neither a reader call with ' -> ' and its result nor 'callback(N)'"}, "unusable"},
    {"two lines run together",
     "VT_USBHIDInitial() -> 1\nVT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=02VT_USBHIDFree() -> 0\n",
     {{kOpen, VT310_ERR_NOT_ATTACHED}}, {" line 2: the outputs are not 'count=N second=N buffer=HEX'"}, "unusable"},
    {"a NUL in a marked line", "VT_USBHIDInitial() -> 1\nVT_G2" + std::string(1, '\0') + "Inv [cut]\n",
     {{kOpen, VT310_ERR_NOT_ATTACHED}}, {" line 2: a NUL byte at byte 6 of the line; no trace line holds one"},
     "unusable"},
    {"a field file", "{\"tags\": []}\n", {{kOpen, VT310_ERR_NOT_ATTACHED}},
     {" line 1: neither a reader call with ' -> ' and its result nor 'callback(N)'"}, "unusable"},
};

class ARecordingWith : public testing::TestWithParam<CutLinesCase> {};

TEST_P(ARecordingWith, CutLinesCostOnlyThemselves)
{
    const CutLinesCase& c = GetParam();
    ScratchFolder dir;
    const std::string path = dir.path("recording");
    writeFile(path, c.recording);
    testing::internal::CaptureStderr();
    std::string ending;
    {
        Replay replay{path};
        for (const auto& [call, result] : c.calls)
            EXPECT_EQ(replay.answer(requestOf(call)).result, result) << call;
        ending = replay.ending();
    }
    std::string err;
    for (const std::string& line : c.err)
        err += "vt310-sim: replay '" + path + "'" + line + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
    EXPECT_EQ(ending, c.ending);
}

INSTANTIATE_TEST_SUITE_P(Replay, ARecordingWith, testing::ValuesIn(kCutLinesCases),
                         uhf_testing::rowName<CutLinesCase>);

// An inventory's line of 250 tags with EPCs of 62 bytes, some 31 KB, told apart by its
// antenna and its second output.
std::string inventoryLine(int antenna, int second)
{
    std::vector<unsigned char> buffer;
    for (int tag = 0; tag < 250; ++tag) {
        buffer.push_back(62);
        for (int byte = 0; byte < 62; ++byte)
            buffer.push_back(static_cast<unsigned char>(antenna * 53 + second * 11 + tag * 7 + byte));
    }
    return trace::callLine(trace::inventoryCall(antenna, true, 0, 0), "0",
                           trace::inventoryOutputs(250, second, buffer.data(), static_cast<int>(buffer.size())));
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Four processes write five long lines each through the writer, all at once, into one
// log; meanwhile three writers are killed part way through their lines, at points the
// test chooses: inside the call, just after its arrow, and between two parts of the
// buffer's hex (a whole byte, where the piece left reads as a line). Last, this process
// writes a line. Whatever order the kernel gave them, each line of the log is a line one
// of them wrote, whole, or the piece a killed writer left, marked; and the replay answers
// every whole line in turn and skips exactly the cut ones.
TEST(SharedLog, EveryLineIsWholeOrACutLineTheReplaySkips)
{
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 5;
    ScratchFolder dir;
    const std::string path = dir.path("trace");
    writeFile(path, "");

    std::vector<std::string> expectedWhole;
    int start[2];
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int line = 0; line < kLinesEach; ++line)
            expectedWhole.push_back(inventoryLine(writer + 1, line));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            char none;
            killedwriter::readWhole(start[0], &none, 1);  // the end of the pipe: all start at once
            trace::TraceWriter log(path, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
            for (int line = 0; line < kLinesEach; ++line)
                log.write(inventoryLine(writer + 1, line));
            _exit(log.active() ? 0 : 1);
        }
        writers.push_back(child);
    }
    close(start[0]);
    close(start[1]);

    struct KilledAt {
        std::size_t firstPart;
        std::size_t secondPart;
    };
    const std::string arrow = " -> ";
    std::vector<std::string> expectedCut;
    const std::vector<KilledAt> kills = {
        {18, 0},
        {inventoryLine(11, 0).find(arrow) + arrow.size(), 0},
        {20001, 4999},
    };
    for (std::size_t k = 0; k < kills.size(); ++k) {
        const std::string line = inventoryLine(static_cast<int>(10 + k), 0);
        killedwriter::WriterKilledMidLine killed(path, line.substr(0, kills[k].firstPart));
        if (kills[k].secondPart > 0)
            killed.writeMore(line.substr(kills[k].firstPart, kills[k].secondPart));
        killed.kill();
        expectedCut.push_back(line.substr(0, kills[k].firstPart + kills[k].secondPart) +
                              std::string(trace::kCutLineEnd));
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer stopped, status " << status;
    }
    const std::string lastLine = "VT_USBHIDFree() -> 0";
    {
        trace::TraceWriter log(path, "vt310-sim: trace file", {}, vt310storage::Devices::Refused);
        log.write(lastLine);
    }
    expectedWhole.push_back(lastLine);

    const std::string content = contentOf(path);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    std::vector<std::string> whole;
    std::vector<std::string> cut;
    std::vector<std::size_t> cutNumbers;
    const std::vector<std::string> lines = linesOf(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trace::isCutLine(lines[i])) {
            cut.push_back(lines[i]);
            cutNumbers.push_back(i + 1);
        } else {
            whole.push_back(lines[i]);
        }
    }
    std::vector<std::string> sortedWhole = whole;
    std::sort(sortedWhole.begin(), sortedWhole.end());
    std::sort(expectedWhole.begin(), expectedWhole.end());
    EXPECT_TRUE(sortedWhole == expectedWhole) << "a line of the log is neither whole nor a marked cut line";
    std::sort(cut.begin(), cut.end());
    std::sort(expectedCut.begin(), expectedCut.end());
    EXPECT_TRUE(cut == expectedCut) << "the cut lines are not the pieces the killed writers left";
    ASSERT_EQ(cutNumbers.size(), kills.size());

    testing::internal::CaptureStderr();
    Replay replay{path};
    for (const std::string& line : whole) {
        trace::ParsedLine parsed;
        std::string error;
        ASSERT_TRUE(trace::parseLine(line, parsed, error)) << error;
        const Answer answer = replay.answer(requestOf(parsed.call));
        EXPECT_EQ(answer.result, parsed.result) << parsed.call;
        EXPECT_TRUE(answer.bytes == parsed.bytes) << parsed.call;
    }
    EXPECT_EQ(replay.ending(), "complete, 3 cut lines skipped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vt310-sim: replay '" + path + "' line " + std::to_string(cutNumbers.front()) +
                  ": cut short by a writer killed part way through it (marked '[cut]'); skipped, 3 such lines in "
                  "all, the last line " +
                  std::to_string(cutNumbers.back()) + "\n");
}

}  // namespace
