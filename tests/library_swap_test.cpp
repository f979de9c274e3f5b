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
    const SwapCase cases[] = {
        {"1\n", "tag count:1\nEPC: \nFEEDC0DE\n"},
        {"2\n", "read user bank  10 bytes  with password=0\n \nEPC: \nFEEDC0DE\n"
                "user bank  10bytes data: \n42424242424242424242\n"},
        {"4\n", "readerid=9\nEPC: \nFEEDC0DE\n"},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.input);
        DemoRun demo;
        const ProcessResult result = demo.run(c.input, {"LD_LIBRARY_PATH=" UHF_FIXED_TAG_LIBRARY_DIR});
        EXPECT_EQ(result.out, kMenu + c.out);
        EXPECT_EQ(result.exitStatus, 0);
        // The simulator was never loaded: it would have traced the calls.
        EXPECT_TRUE(demo.takeTrace().empty());
    }
}

}  // namespace
