// SPDX-License-Identifier: MIT
// The simulator's two backends on their own, with no program and no library around them:
// the field answers by its Gen2 rules, a recording by its lines.
#include "field_backend.h"
#include "replay.h"
#include "results.h"
#include "sim_test_support.h"
#include "trace_format.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace vt310common;
namespace trace = vt310trace;

namespace {

using namespace vt310sim;

// Sets only the operation and the call text; all other fields keep the defaults of Request. The
// replay test passes a call text, since its recording is made of such lines, while the field tests
// leave it empty.
Request requestOf(Operation operation, std::string callText = {})
{
    Request request;
    request.operation = operation;
    request.callText = std::move(callText);
    return request;
}

// The built-in field: two tags with 12-byte EPCs and 64 bytes of user memory each.
TEST(FieldBackend, AnswersByTheGen2RulesOfItsField)
{
    FieldBackend field{std::string()};
    // Nothing but the open may come first here: an inventory before it is refused. A successful
    // open gives 1, not VT310_OK.
    EXPECT_EQ(field.answer(requestOf(Operation::Inventory)).result, VT310_ERR_NOT_OPEN);
    EXPECT_EQ(field.answer(requestOf(Operation::Open)).result, 1);

    const Answer inventory = field.answer(requestOf(Operation::Inventory));
    ASSERT_EQ(inventory.result, VT310_OK);
    EXPECT_EQ(inventory.firstOutput, 2);
    // The outputs are the tag count and the bytes used: each tag takes a length byte and its 12
    // EPC bytes, so 2 * (1 + 12) = 26. The 0C before each EPC below is that length.
    EXPECT_EQ(inventory.secondOutput, 26);
    EXPECT_EQ(trace::hex(inventory.bytes.data(), static_cast<int>(inventory.bytes.size())),
              "0C300833B2DDD90140000000000C300833B2DDD9014000000001");

    const unsigned char epc[] = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00};
    Request read = requestOf(Operation::Read);
    read.epcLength = sizeof epc;
    // The request points at the array rather than holding a copy, so epc has to outlive each use
    // of read.
    read.epc = epc;
    read.bank = 3;
    read.byteCount = 4;
    const Answer data = field.answer(read);
    ASSERT_EQ(data.result, VT310_OK);
    EXPECT_EQ(data.firstOutput, 4);
    EXPECT_EQ(trace::hex(data.bytes.data(), static_cast<int>(data.bytes.size())), "00010203");

    // The bytes 30 08 begin both EPCs in the field, yet no tag answers: an EPC must match over its
    // whole length, not as a prefix.
    read.epcLength = 2;
    const Answer missing = field.answer(read);
    EXPECT_EQ(missing.result, VT310_ERR_NO_TAG);
    EXPECT_EQ(missing.resultText, "-4 NO_TAG");
    EXPECT_FALSE(missing.hasOutputs);

    // This request names no EPC, and with two tags in the field the write is refused rather than
    // given to one of them.
    EXPECT_EQ(field.answer(requestOf(Operation::WriteEpc)).result, VT310_ERR_SEVERAL_TAGS);
    EXPECT_EQ(field.answer(requestOf(Operation::Release)).result, VT310_OK);
    EXPECT_EQ(field.answer(requestOf(Operation::Buzzer)).result, VT310_ERR_NOT_OPEN);
}

// Scan mode of the built-in field: reader 1, three rounds, 300 ms apart.
TEST(FieldBackend, ScansRoundByRound)
{
    FieldBackend field{std::string()};
    ASSERT_EQ(field.startScan(requestOf(Operation::Scan)).result, VT310_OK);
    // The refused second start leaves the running scan as it was: all three rounds still follow.
    EXPECT_EQ(field.startScan(requestOf(Operation::Scan)).result, VT310_ERR_BUSY);
    std::vector<std::pair<int, int>> steps;
    while (const std::optional<ScanStep> step = field.nextScanStep())
        steps.emplace_back(step->readerId, step->pauseMs);
    // A pause lies between rounds, so the first step has 0 and three rounds make two pauses of
    // 300.
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 0}, {1, 300}, {1, 300}}));
    EXPECT_EQ(field.endScan(true).result, VT310_OK);

    Request noCallback = requestOf(Operation::Scan);
    noCallback.callbackGiven = false;
    EXPECT_EQ(field.startScan(noCallback).result, VT310_ERR_BAD_ARGUMENT);
}

TEST(ReplayBackend, AnswersByTheRecordingsLines)
{
    ScratchFolder dir;
    const std::string path = dir.path("recording");
    // The stream is a temporary, closed at the end of this statement, so the whole recording is on
    // disk before Replay opens it.
    std::ofstream(path) << "VT_USBHIDInitial() -> 1\n"
                           "VT_SCANReader(callback) -> 0\n"
                           "# a note\n"
                           "callback(7)\n"
                           "VT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=023008\n"
                           "VT_SCANReader(callback) -> -2 BUSY\n";
    Replay replay{path};
    EXPECT_EQ(replay.answer(requestOf(Operation::Open, trace::openCall())).result, 1);

    // A scan whose recording has no callback line ends at once with its own line.
    const Request scan = requestOf(Operation::Scan, trace::scanCall());
    ASSERT_EQ(replay.startScan(scan).result, VT310_OK);
    EXPECT_FALSE(replay.nextScanStep());
    EXPECT_EQ(replay.endScan(true).result, VT310_OK);

    // The scan's own line stands after its callbacks, so the start succeeds although this scan is
    // recorded as BUSY; that result comes out of endScan.
    ASSERT_EQ(replay.startScan(scan).result, VT310_OK);
    const std::optional<ScanStep> step = replay.nextScanStep();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->readerId, 7);
    const Answer inventory = replay.answer(requestOf(Operation::Inventory, trace::inventoryCall(1, true, 0, 0)));
    EXPECT_EQ(inventory.firstOutput, 1);
    EXPECT_EQ(inventory.bytes, (std::vector<unsigned char>{0x02, 0x30, 0x08}));
    EXPECT_FALSE(replay.nextScanStep());
    const Answer scanEnd = replay.endScan(true);
    EXPECT_EQ(scanEnd.result, VT310_ERR_BUSY);
    EXPECT_EQ(scanEnd.resultText, "-2 BUSY");

    testing::internal::CaptureStderr();
    const Answer past = replay.answer(requestOf(Operation::Release, trace::releaseCall()));
    EXPECT_EQ(past.result, VT310_ERR_REPLAY_DIVERGED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vt310-sim: replay '" + path + "' line 7: past the end, got VT_USBHIDFree()\n");
}

}  // namespace
