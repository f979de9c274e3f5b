// SPDX-License-Identifier: MIT
// A trace file that cannot be written: the program runs as without a trace, and standard
// error has one line naming the file and the cause, however many calls follow.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct UnwritableTrace {
    const char* name;
    std::string path;
    const char* cause;
};

TEST(TraceFile, AFailureIsReportedOnceAndTheTraceStops)
{
    DemoRun demo;
    const std::string folder = std::filesystem::path(demo.tracePath()).parent_path().string();
    const UnwritableTrace cases[] = {
        {"a full device", "/dev/full", "No space left on device"},
        {"a folder", folder, "Is a directory"},
        {"in a missing folder", folder + "/missing/trace.txt", "No such file or directory"},
    };
    // Inventory, read and buzzer: several calls, each of which would trace a line.
    const std::string input = "2\n";
    const ProcessResult traced = demo.run(input);
    ASSERT_EQ(traced.err, "");
    ASSERT_GT(demo.takeTrace().size(), 2u);
    for (const UnwritableTrace& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.input = input;
        options.env = {"VT310_SIM_TRACE=" + c.path};
        options.unset = {"VT310_SIM_FIELD"};
        const ProcessResult result = runProcess(targetCommand(UHF_DEMO_PROGRAM), options);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, traced.out);
        EXPECT_EQ(result.err, "vt310-sim: trace file '" + c.path + "': " + c.cause + "\n");
    }
}

}  // namespace
