// SPDX-License-Identifier: MIT
// Runs another build of the demo, such as one linked against another library or an
// installed one, with the selection 1, and checks that it lists exactly the
// given tags. For the CTest checks that build or install such a program first.
//     listing-check PROGRAM EPC...
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

std::string program;
std::vector<std::string> epcs;

TEST(AnotherBuild, ListsTheTagsOfItsLibrary)
{
    DemoRun demo;
    demo.setProgram(program);
    EXPECT_EQ(demo.run("1\n").out, kMenu + tagCount(static_cast<int>(epcs.size())) + epcListing(epcs));
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::cerr << "usage: listing-check PROGRAM EPC...\n";
        return 2;
    }
    program = argv[1];
    epcs.assign(argv + 2, argv + argc);
    return RUN_ALL_TESTS();
}
