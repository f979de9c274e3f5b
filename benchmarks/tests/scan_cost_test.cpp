// SPDX-License-Identifier: MIT
// Scan mode's cost per tag, counted rather than timed: valgrind's callgrind counts the
// user-space instructions the unchanged program executes in scan mode (command 4) on the
// stand-in reader of tests/stand_in/, which answers every inventory at once.
// A count comes out the same on every machine, so the bound holds wherever this runs.
//
// Instructions per tag = (count of a scan of TAGS x CALLBACKS tags - count of the same
// command with no callback, its start-up) / (TAGS x CALLBACKS). Callgrind stops counting
// when the stand-in's VT_G2_Inventory starts and goes on when it returns, so the reader's
// own inventory is left out; the program, the C and C++ runtimes it calls and the
// stand-in's loop that calls back are counted. Every counted run must have written the
// listing of every tag: a run that lists nothing would count little.
#include "callgrind_total.h"
#include "messages.h"
#include "process.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The most instructions scan mode may spend on a tag. The program, written plainly
// (an EPC list, hex text and a flushed line a message, per callback), counts about 5,400
// to 7,200; the bound leaves about 40 % for a compiler or library update, and a listing
// that does more than that again for each tag fails it.
constexpr long kMaxInstructionsPerTag = 10000;

struct ScanCase {
    int tags;  // a callback
    int callbacks;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.tags << " tags a callback, " << c.callbacks << " callbacks";
}

// What the program writes after its menu for a scan of the stand-in: each callback's
// reader line and its tags, whose EPCs the stand-in makes as stand_in_reader.cpp says.
std::string scanListing(int tags, int callbacks)
{
    static const char digits[] = "0123456789ABCDEF";
    std::vector<std::string> epcs;
    for (int i = 0; i < tags; ++i) {
        std::string hex;
        for (int b = 0; b < 12; ++b) {
            const auto byte = static_cast<unsigned char>(i * 31 + b * 17);
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        epcs.push_back(hex);
    }
    std::string listing;
    for (int c = 0; c < callbacks; ++c)
        listing += readerId(9) + epcListing(epcs);
    return listing;
}

// The instructions one scan executes under callgrind, checked to have written
// `expectedOut`.
long countScan(int tags, int callbacks, const std::string& expectedOut)
{
    const ScratchFolder scratch("uhf-scan-cost");
    const std::string profile = scratch.path("callgrind.out");
    ProcessOptions options;
    options.input = "4\n";
    options.env = {"LD_LIBRARY_PATH=" UHF_STAND_IN_LIBRARY_DIR, "VT310_STAND_IN_SCAN=own-thread",
                   "VT310_STAND_IN_TAGS=" + std::to_string(tags),
                   "VT310_STAND_IN_CALLBACKS=" + std::to_string(callbacks)};
    options.timeoutMs = 120000;
    // --toggle-collect alone would start with counting off; it is switched on at the start.
    const ProcessResult run = runProcess({UHF_VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + profile,
                                          "--toggle-collect=VT310::VT_G2_Inventory*", "--collect-atstart=yes",
                                          UHF_DEMO_PROGRAM},
                                         options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, expectedOut) << "the counted run did not list the tags";

    const long total = callgrindTotal(profile);
    EXPECT_GT(total, 0) << "no instruction count in callgrind's profile " << profile << "\n" << run.err;
    return total;
}

class InstructionsPerTag : public testing::TestWithParam<ScanCase> {};

TEST_P(InstructionsPerTag, AtMostTheBound)
{
    const ScanCase c = GetParam();
    const long startUp = countScan(c.tags, 0, kMenu);
    const long scan = countScan(c.tags, c.callbacks, kMenu + scanListing(c.tags, c.callbacks));
    ASSERT_FALSE(HasFailure());
    // The start-up alone, the loader and Qt among it, is millions of instructions: a
    // count far below that was not counting from the start.
    ASSERT_GT(startUp, 1000000);
    const long tags = static_cast<long>(c.tags) * c.callbacks;
    const long perTag = (scan - startUp) / tags;
    std::printf("%d tags a callback: %ld instructions a tag (%ld - %ld start-up, over %ld tags)\n", c.tags,
                perTag, scan, startUp, tags);
    EXPECT_LE(perTag, kMaxInstructionsPerTag);
}

// 1,000 and 2,000 tags: enough that what the first callback sets up once weighs little,
// few enough for a few seconds under callgrind.
INSTANTIATE_TEST_SUITE_P(ScanCost, InstructionsPerTag,
                         testing::Values(ScanCase{10, 100}, ScanCase{1000, 2}),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                             return std::to_string(info.param.tags) + "TagsACallback";
                         });

}  // namespace
