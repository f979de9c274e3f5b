// SPDX-License-Identifier: MIT
// The recorder when memory runs short: each allocation made from a member's call on is
// failed in turn (failing_allocation.cpp, preloaded), in front of the stand-in reader,
// which allocates nothing in its members. The call still goes to the library and the
// program gets its result, whatever the recorder could not make: the program's output is
// the run's without a failure, and it exits by itself. The recording stops at the line
// that was lost, said once on standard error: what it holds is the whole run's first
// lines, with no gap; and uhf-reader-record says such a recording is incomplete.
#include "console_fixture.h"
#include "on_simulator.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// More allocations than any call of the recorder makes, with its set-up: a bound that
// only a recorder allocating without end reaches.
constexpr int kMostAllocations = 2000;

struct StepCase {
    const char* name;
    const char* step;  // member-calls-driver's step from which allocations are counted
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

const StepCase kSteps[] = {
    {"the constructor", "constructor"}, {"an open", "open"},     {"an inventory", "inventory"},
    {"a read", "read"},                 {"a write", "write"},    {"an EPC write", "writeEpc"},
    {"the buzzer", "buzzer"},           {"a scan", "scan"},      {"a release", "release"},
};

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The driver on the stand-in, with the recorder and the failing allocator in front when
// asked; `failing` 0 fails none.
ProcessResult runDriver(const std::string& step, bool recorded, const std::string& recording, int failing,
                        const std::string& note)
{
    std::vector<std::string> loader = {"LD_LIBRARY_PATH=" UHF_STAND_IN_LIBRARY_DIR};
    if (recorded)
        loader.push_back(std::string("LD_PRELOAD=") + UHF_FAILING_ALLOCATION_LIBRARY + ":" + UHF_RECORDER_LIBRARY);
    std::vector<std::string> other;
    if (recorded)
        other = {"VT310_RECORD=" + recording, "UHF_FAILED_ALLOCATION_NOTE=" + note,
                 "UHF_FAIL_ALLOCATION=" + std::to_string(failing)};
    ProcessOptions options;
    options.env = programEnv(loader, other);
    options.unset = {"VT310_RECORD_FD", "VT310_RECORD_FILE_ID", "VT310_RECORD_STATUS_FD", "VT310_SIM_TRACE",
                     "VT310_SIM_FIELD", "VT310_SIM_REPLAY"};
    std::vector<std::string> command = targetCommand(UHF_MEMBER_CALLS_DRIVER);
    command.push_back(step);
    return runProcess(command, options);
}

class RecorderOutOfMemory : public testing::TestWithParam<StepCase> {};

TEST_P(RecorderOutOfMemory, FromEachAllocationOfACallOn)
{
    const std::string step = GetParam().step;
    DemoRun scratch;
    const std::string recording = scratch.tracePath() + ".recording";
    const std::string note = scratch.tracePath() + ".failed";

    const ProcessResult plain = runDriver(step, false, "", 0, "");
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    ASSERT_EQ(plain.err, "");
    const ProcessResult whole = runDriver(step, true, recording, 0, note);
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    EXPECT_EQ(whole.out, plain.out);
    EXPECT_EQ(whole.err, "");
    const Lines wholeRecording = linesOf(contentOf(recording));
    // Every member and the callback, each a line.
    ASSERT_EQ(wholeRecording.size(), 10u) << contentOf(recording);

    int failing = 1;
    for (; failing <= kMostAllocations; ++failing) {
        std::remove(recording.c_str());
        std::remove(note.c_str());
        const ProcessResult result = runDriver(step, true, recording, failing, note);
        const std::string row = "allocation " + std::to_string(failing) + " failing";
        if (!exists(note)) {
            // Past the last allocation: the run is the whole one.
            EXPECT_EQ(result.exitStatus, 0) << row << "\n" << result.err;
            EXPECT_EQ(linesOf(contentOf(recording)), wholeRecording) << row;
            break;
        }
        ASSERT_EQ(result.signal, 0) << row << ": ended by a signal\n" << result.err;
        EXPECT_EQ(result.exitStatus, 0) << row << "\n" << result.err;
        EXPECT_EQ(result.out, plain.out) << row;
        EXPECT_EQ(result.err, "vt310-record: recording '" + recording + "': out of memory for a line\n") << row;
        const Lines recorded = exists(recording) ? linesOf(contentOf(recording)) : Lines{};
        ASSERT_LT(recorded.size(), wholeRecording.size()) << row << ": no line was lost";
        EXPECT_EQ(recorded, Lines(wholeRecording.begin(), wholeRecording.begin() + recorded.size()))
            << row << ": the recording is not the whole run's first lines";
    }
    EXPECT_GT(failing, 1) << "the recorder allocated nothing from this step on";
    EXPECT_LE(failing, kMostAllocations) << "the allocations did not come to an end";
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecorderOutOfMemory, testing::ValuesIn(kSteps), uhf_testing::rowName<StepCase>);

// Through uhf-reader-record: a line lost for want of memory makes the recording
// incomplete, which the command says, with status 1; the program ran to its end.
TEST(RecordCommand, SaysARecordingIsIncompleteWhenMemoryRunsOut)
{
    DemoRun scratch;
    const std::string recording = scratch.tracePath() + ".recording";
    const std::string note = scratch.tracePath() + ".failed";
    const ProcessResult plain = runDriver("open", false, "", 0, "");
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;

    ProcessOptions options;
    options.env = libraryInFront(UHF_STAND_IN_LIBRARY_DIR,
                                 {std::string("LD_PRELOAD=") + UHF_FAILING_ALLOCATION_LIBRARY,
                                  "UHF_FAIL_ALLOCATION=1", "UHF_FAILED_ALLOCATION_NOTE=" + note});
    options.unset = {"VT310_RECORD", "VT310_RECORD_FD", "VT310_RECORD_STATUS_FD", "VT310_SIM_TRACE",
                     "VT310_SIM_FIELD", "VT310_SIM_REPLAY"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess({UHF_RECORD_COMMAND, recording, UHF_MEMBER_CALLS_DRIVER, "open"}, options);
    ASSERT_TRUE(exists(note)) << "no allocation failed";
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, plain.out);
    const Lines said = linesOf(result.err);
    ASSERT_EQ(said.size(), 3u) << result.err;
    EXPECT_EQ(said[1], "vt310-record: recording '" + recording + "': out of memory for a line");
    EXPECT_EQ(said[2], "uhf-reader-record: the recording '" + recording +
                           "' is incomplete: the recorder could not write it");
    // The command's own first line, and nothing after the line lost.
    EXPECT_EQ(linesOf(contentOf(recording)).size(), 1u) << contentOf(recording);
}

}  // namespace
