// SPDX-License-Identifier: MIT
// What the runner costs, counted by callgrind in instructions, the same on every machine
// for the same build: the copy of a fresh field grows with the fixture by a few
// instructions a byte (read once, written once, never parsed), whatever the runner's
// fixed cost. Two runs that differ only in the fixture's size are compared, so no bound
// depends on the build's start-up.
#include "callgrind_total.h"
#include "process.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {

// The instructions of one run of the runner alone (COMMAND is not followed) on a fresh
// copy of `fixture`.
long runnerInstructions(const ScratchFolder& folder, const std::string& fixture)
{
    const std::string profile = folder.path("callgrind.out");
    ProcessOptions options;
    options.env = {"TMPDIR=" + folder.path("tmp")};
    const ProcessResult run = runProcess({UHF_VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + profile,
                                          UHF_SIM_RUNNER, "--fresh-field", fixture, "--", "true"},
                                         options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return callgrindTotal(profile);
}

TEST(SimRunnerCost, AFreshFieldCostsAFewInstructionsAByteOfTheFixture)
{
    ScratchFolder folder("sim-runner-cost");
    mkdir(folder.path("tmp").c_str(), 0700);
    const std::size_t smallSize = 1000;
    const std::size_t largeSize = 1000 * 1000;
    std::ofstream(folder.path("small.json")) << std::string(smallSize, ' ');
    std::ofstream(folder.path("large.json")) << std::string(largeSize, ' ');
    const long small = runnerInstructions(folder, folder.path("small.json"));
    const long large = runnerInstructions(folder, folder.path("large.json"));
    ASSERT_GT(small, 0) << "callgrind did not count the run";
    ASSERT_GT(large, small);
    const double perByte = static_cast<double>(large - small) / static_cast<double>(largeSize - smallSize);
    RecordProperty("instructions", std::to_string(small));
    RecordProperty("instructions_a_byte", std::to_string(perByte));
    EXPECT_LE(perByte, 4.0) << small << " and " << large << " instructions";
}

}  // namespace
