// SPDX-License-Identifier: MIT
// The unchanged program on another libvt310.so.1: LD_LIBRARY_PATH puts a stand-in with
// the same soname in front of the simulator the program was linked with.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

struct SwapCase {
    const char* input;
    std::string out;  // after the menu
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.input));
}

const std::string kList = epcListing({"FEEDC0DE"});
const SwapCase kSwapCases[] = {
    {"1\n", tagCount(1) + kList},
    {"2\n", kReadAnnouncement + kList + userData("42424242424242424242")},
    {"4\n", readerId(9) + kList},
};

class TheProgram : public testing::TestWithParam<SwapCase> {};

TEST_P(TheProgram, ShowsTheOtherLibrarysAnswers)
{
    const SwapCase& c = GetParam();
    DemoRun demo;
    const DemoResult result = demo.run(c.input, {"LD_LIBRARY_PATH=" UHF_STAND_IN_LIBRARY_DIR});
    EXPECT_EQ(result.out, kMenu + c.out);
    // The simulator was never loaded: it would have traced the calls.
    EXPECT_TRUE(result.trace.empty());
}

// Named by the selection: Command1 for "1\n".
INSTANTIATE_TEST_SUITE_P(LibrarySwap, TheProgram, testing::ValuesIn(kSwapCases),
                         [](const testing::TestParamInfo<SwapCase>& info) {
                             std::string name = "Command";
                             for (const char* c = info.param.input; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

}  // namespace
