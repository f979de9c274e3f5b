// SPDX-License-Identifier: MIT
// The program run from a folder that holds libraries under the names it needs: the
// loader must take neither, only the real Qt and the simulator next to the program.
#include "console_fixture.h"

#include <gtest/gtest.h>

namespace {

// sh changes into the decoys' folder, then starts the program (under the emulator when
// there is one) from there.
const std::vector<std::string> kInDecoyFolder = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", UHF_DECOY_DIR};

TEST(SearchPath, LibrariesInTheWorkingDirectoryAreNeverLoaded)
{
    DemoRun demo;
    demo.setWrapper(kInDecoyFolder);
    const DemoResult result = demo.run("1\n", {"LD_LIBRARY_PATH=", "LD_PRELOAD="});
    EXPECT_EQ(result.err, "");
    // The simulator's built-in field: the simulator itself answered.
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    EXPECT_EQ(result.trace.size(), 4u);
}

// The control: with the working directory put on the search path on purpose, the decoys
// are found and the program does not get to list the tags. So the test above would see
// a loader that looked there.
TEST(SearchPath, TheDecoysAreTakenWhenTheWorkingDirectoryIsSearched)
{
    std::vector<std::string> command = kInDecoyFolder;
    for (const std::string& word : targetCommand(UHF_DEMO_PROGRAM))
        command.push_back(word);
    ProcessOptions options;
    options.input = "1\n";
    options.env = {"LD_LIBRARY_PATH=."};
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE", "LD_PRELOAD"};
    const ProcessResult result = runProcess(command, options);

    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.out.find("tag count:"), std::string::npos) << result.out;
}

}  // namespace
