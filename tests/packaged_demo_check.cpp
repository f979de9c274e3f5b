// SPDX-License-Identifier: MIT
// Runs uhf-reader-demo-sim as installed, by `cmake --install` or from the Debian
// packages: with the field of the user who runs it, made from the default field on first
// use, it reads the default user data, writes new data and reads that back in a later
// run. Run by a second user after a first, it shows that each user's field is their own.
//     packaged-demo-check COMMAND
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

std::string command;

// The default field: two tags, the first one read and written.
const std::vector<std::string> kEpcs = {"300833B2DDD9014000000000", "300833B2DDD9014000000001"};

TEST(PackagedSimulator, ListsReadsWritesAndReadsBack)
{
    DemoRun demo;
    demo.setCommand({command});
    EXPECT_EQ(demo.run("1\n").out, kMenu + tagCount(2) + epcListing(kEpcs));
    EXPECT_EQ(demo.run("2\n").out,
              kMenu + kReadAnnouncement + epcListing(kEpcs) + userData("00010203040506070809"));
    EXPECT_EQ(demo.run("3\n").out, kMenu + kWriteAnnouncement + epcListing(kEpcs) + kWriteSuccess);
    EXPECT_EQ(demo.run("2\n").out,
              kMenu + kReadAnnouncement + epcListing(kEpcs) + userData("00112233445566778899"));
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: packaged-demo-check COMMAND\n";
        return 2;
    }
    command = argv[1];
    return RUN_ALL_TESTS();
}
