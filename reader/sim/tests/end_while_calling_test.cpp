// SPDX-License-Identifier: MIT
// A program may end, returning from main or calling exit, while threads of its own or a
// scan still call the simulator: it ends with its own status every time, and a replay
// still says how it ended. Each row runs end-while-calling (end_while_calling.cpp) many
// times, each run a fresh process whose threads are all calling when it ends.
#include "file_contents.h"
#include "process.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// ThreadSanitizer reports a call that meets the library's end as a race whether or not
// it crashes, and each of its runs takes some twenty times as long: fewer runs there.
constexpr int kRuns = UHF_THREAD_SANITIZED ? 50 : 200;
constexpr int kThreads = 4;

const std::string kField = R"({"tags": [{"epc": "300833B2DDD9014000000000", "user": "00000000000000000000"},
                                         {"epc": "300833B2DDD9014000000001", "user": "00000000000000000000"}],
                                "scan": {"readers": [1, 2], "rounds": 10000, "pauseMs": 0}})";

enum class Backend { FieldFile, BuiltIn, Replay };

struct EndCase {
    const char* name;
    const char* how;  // end-while-calling's first argument
    Backend backend;
};

const EndCase kEnds[] = {
    {"main returns on a field file", "return", Backend::FieldFile},
    {"exit is called on a field file", "exit", Backend::FieldFile},
    {"main returns while a scan calls back", "scan", Backend::FieldFile},
    {"main returns on the built-in field", "return", Backend::BuiltIn},
    {"exit is called during a replay", "exit", Backend::Replay},
};

class AProgramEndingWhileCalling : public testing::TestWithParam<EndCase> {};

TEST_P(AProgramEndingWhileCalling, EndsWithItsOwnStatusEveryTime)
{
    const EndCase& c = GetParam();
    ScratchFolder scratch("uhf-end-while-calling");
    ProcessOptions options;
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_FIELD_ORIGIN", "VT310_SIM_TRACE", "VT310_SIM_REPLAY",
                     "VT310_SIM_REPLAY_STATUS"};
    const std::string status = scratch.path("status");
    switch (c.backend) {
    case Backend::FieldFile:
        writeFile(scratch.path("field.json"), kField);
        options.env = {"VT310_SIM_FIELD=" + scratch.path("field.json"), "VT310_SIM_TRACE=" + scratch.path("trace")};
        break;
    case Backend::BuiltIn:
        options.env = {"VT310_SIM_TRACE=" + scratch.path("trace")};
        break;
    case Backend::Replay:
        writeFile(scratch.path("recording"), "VT_USBHIDInitial() -> 1\nVT_USBHIDFree() -> 0\n");
        options.env = {"VT310_SIM_REPLAY=" + scratch.path("recording"), "VT310_SIM_REPLAY_STATUS=" + status};
        break;
    }
    std::vector<std::string> command = targetCommand(UHF_END_WHILE_CALLING_PROGRAM);
    command.push_back(c.how);
    command.push_back(std::to_string(kThreads));
    for (int run = 0; run < kRuns; ++run) {
        writeFile(status, "");
        // A trace of every run would only grow.
        writeFile(scratch.path("trace"), "");
        const ProcessResult result = runProcess(command, options);
        ASSERT_FALSE(result.timedOut) << "run " << run << " hung";
        ASSERT_EQ(result.signal, 0) << "run " << run << " was killed by signal " << result.signal << "\n"
                                    << result.err;
        ASSERT_EQ(result.exitStatus, 0) << "run " << run << "\n" << result.err;
        if (c.backend == Backend::Replay) {
            // Said once, at the end, however far the threads took the replay.
            const std::string said = contentOf(status);
            ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "run " << run << ": " << said;
        } else if (std::string(c.how) != "scan") {
            // (An open that meets the scan is refused with a line: the reader is the scan's.)
            ASSERT_EQ(result.err, "") << "run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AProgramEndingWhileCalling, testing::ValuesIn(kEnds), uhf_testing::rowName<EndCase>);

}  // namespace
