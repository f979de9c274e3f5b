// SPDX-License-Identifier: MIT
// The recorder's recording named the way an adversary (or an unlucky user) would name
// it (odd_files.h): a FIFO nobody reads, a device.
#include "odd_files.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace oddfiles;

class RecordingFiles : public OddFiles {};

TEST_F(RecordingFiles, IsAFifoWithNoReader)
{
    makeFifo(scratch.path("recording"));
    const ProcessResult result =
        runDemo({"1\n", programEnv({kPreload}, {"VT310_RECORD=" + scratch.path("recording")})});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    expectOneLine(result.err,
                  "vt310-record: recording '" + scratch.path("recording") + "': is a FIFO with no reader");
}

// A recording is for replaying: a device in its place is refused, and left as it is.
TEST_F(RecordingFiles, IsADevice)
{
    const ProcessResult result = runDemo({"1\n", programEnv({kPreload}, {"VT310_RECORD=/dev/null"})});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    expectOneLine(result.err, "vt310-record: recording '/dev/null': is a character device, not a regular file or a FIFO");
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
}

}  // namespace
