// SPDX-License-Identifier: MIT
// The unchanged program on another libvt310.so.1: LD_LIBRARY_PATH puts a stand-in with
// the same soname in front of the simulator the program was linked with.
#include "console_fixture.h"

#include <gtest/gtest.h>

namespace {

struct SwapCase {
    const char* input;
    std::string out;  // after the menu
};

TEST(LibrarySwap, TheProgramShowsTheOtherLibrarysAnswers)
{
    const std::string kList = epcListing({"FEEDC0DE"});
    const SwapCase cases[] = {
        {"1\n", tagCount(1) + kList},
        {"2\n", kReadAnnouncement + kList + userData("42424242424242424242")},
        {"4\n", readerId(9) + kList},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.input);
        DemoRun demo;
        const DemoResult result = demo.run(c.input, {"LD_LIBRARY_PATH=" UHF_FIXED_TAG_LIBRARY_DIR});
        EXPECT_EQ(result.out, kMenu + c.out);
        // The simulator was never loaded: it would have traced the calls.
        EXPECT_TRUE(result.trace.empty());
    }
}

}  // namespace
