// SPDX-License-Identifier: MIT
// A trace file that cannot be written: the program runs as without a trace, and standard
// error has one line naming the file and the cause, however many calls follow.
#include "console_fixture.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace {

struct UnwritableTrace {
    const char* name;
    std::string path;
    bool inScratchFolder;  // `path` follows the scratch folder of the run
    const char* cause;
};

void PrintTo(const UnwritableTrace& c, std::ostream* os)
{
    *os << c.name;
}

const UnwritableTrace kUnwritableTraces[] = {
    {"a full device", "/dev/full", false, "No space left on device"},
    {"a folder", "", true, "is a directory, not a regular file or a FIFO or a character device"},
    {"in a missing folder", "/missing/trace.txt", true, "No such file or directory"},
};

class AFailure : public testing::TestWithParam<UnwritableTrace> {};

TEST_P(AFailure, IsReportedOnceAndTheTraceStops)
{
    const UnwritableTrace& c = GetParam();
    DemoRun demo;
    const std::string folder = std::filesystem::path(demo.tracePath()).parent_path().string();
    const std::string path = c.inScratchFolder ? folder + c.path : c.path;
    // Inventory, read and buzzer: several calls, each of which would trace a line.
    const std::string input = "2\n";
    const ProcessResult traced = demo.run(input);
    ASSERT_EQ(traced.err, "");
    ASSERT_GT(demo.takeTrace().size(), 2u);

    ProcessOptions options;
    options.input = input;
    options.env = {"VT310_SIM_TRACE=" + path};
    options.unset = {"VT310_SIM_FIELD"};
    const ProcessResult result = runProcess(targetCommand(UHF_DEMO_PROGRAM), options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, traced.out);
    EXPECT_EQ(result.err, "vt310-sim: trace file '" + path + "': " + c.cause + "\n");
}

INSTANTIATE_TEST_SUITE_P(TraceFile, AFailure, testing::ValuesIn(kUnwritableTraces), uhf_testing::rowName<UnwritableTrace>);

}  // namespace
