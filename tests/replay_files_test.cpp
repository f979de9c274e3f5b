// SPDX-License-Identifier: MIT
// The replay's recording named the way an adversary (or an unlucky user) would name it
// (odd_files.h): a device, a directory, a FIFO, a file too large; and the memory a
// long recording takes.
#include "odd_files.h"
#include "replay.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace oddfiles;
namespace fs = std::filesystem;

class ReplayFiles : public OddFiles {};

void replayOf(ScratchFolder&, const std::string& recording, const std::string& part)
{
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_REPLAY=" + recording}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "vt310-sim: replay '" + recording + "': " + part);
}

// Writes a scan recording of `callbacks` callbacks, each listing one tag, a line at a
// time, so that this process never holds the recording whole.
void writeScanRecording(const std::string& path, int callbacks)
{
    std::ofstream recording(path);
    for (int call = 0; call < callbacks; ++call)
        recording << "callback(1)\nVT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=023008\n";
    recording << "VT_SCANReader(callback) -> 0\n";
    ASSERT_TRUE(recording.good()) << path;
}

TEST_F(ReplayFiles, OfDevZero)
{
    replayOf(scratch, "/dev/zero", "is a character device, not a regular file");
}

TEST_F(ReplayFiles, OfADirectory)
{
    replayOf(scratch, scratch.dir(), "is a directory, not a regular file");
}

TEST_F(ReplayFiles, OfAFifo)
{
    makeFifo(scratch.path("recording"));
    replayOf(scratch, scratch.path("recording"), "is a FIFO, not a regular file");
}

TEST_F(ReplayFiles, OfARecordingTooLarge)
{
    const std::string recording = scratch.path("recording");
    writeFile(recording, "");
    ASSERT_EQ(truncate(recording.c_str(), static_cast<off_t>(vt310sim::kMaxRecordingBytes + 1)), 0);
    replayOf(scratch, recording,
             std::to_string(vt310sim::kMaxRecordingBytes + 1) + " bytes; a recording is at most " +
                 std::to_string(vt310sim::kMaxRecordingBytes));
}

// Memory while replaying does not grow with the recording: it is read a line at a time.
// Two replays that differ only in the length of the recording, one ten times the other:
// a replay that held the recording, or anything a line adds, would grow its peak by at
// least the bytes the longer one adds (14 MB). A flat one grows by what the machine and
// the sanitizer decide, a constant that the shorter recording has reached already (the
// allocator's caches, AddressSanitizer's quarantine and shadow); a quarter of the linear
// growth leaves room for that and still fails any growth with the recording.
TEST_F(ReplayFiles, MemoryStaysFlat)
{
    const auto peakKiB = [&](int callbacks, std::uintmax_t& bytes) {
        const std::string recording = scratch.path("scan-" + std::to_string(callbacks));
        writeScanRecording(recording, callbacks);
        bytes = fs::file_size(recording);
        // AddressSanitizer keeps freed memory from reuse up to a quarantine of 256 MB by
        // default: memory of the sanitizer's that grows with the work until it is full.
        const char* asanOptions = std::getenv("ASAN_OPTIONS");
        const std::string quarantine = std::string("ASAN_OPTIONS=") +
                                       (asanOptions != nullptr ? asanOptions + std::string(":") : "") +
                                       "quarantine_size_mb=1";
        // Measured by GNU time, whose child is the program alone: the peak that wait4 gives
        // for a child this process starts would also hold this process's own peak, which
        // the program's address space shares until it starts.
        const std::string peakFile = recording + ".peak";
        const ProcessResult result = runDemo({"4\n",
                                              {"VT310_SIM_REPLAY=" + recording, quarantine},
                                              {UHF_GNU_TIME, "--format=%M", "--output=" + peakFile},
                                              300000});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.size(), kMenu.size() + callbacks * (readerId(1) + epcListing({"3008"})).size());
        long peak = -1;
        std::ifstream(peakFile) >> peak;
        EXPECT_GT(peak, 0) << "no peak in " << peakFile;
        return peak;
    };
    std::uintmax_t shortBytes = 0;
    std::uintmax_t longBytes = 0;
    const long shortPeak = peakKiB(20000, shortBytes);
    const long longPeak = peakKiB(200000, longBytes);
    const long linearGrowthKiB = static_cast<long>((longBytes - shortBytes) / 1024);
    ASSERT_GT(linearGrowthKiB, 13 * 1024);
    std::printf("peak %ld KiB replaying %ju bytes, %ld KiB replaying %ju: grew %ld KiB, at most %ld\n", longPeak,
                longBytes, shortPeak, shortBytes, longPeak - shortPeak, linearGrowthKiB / 4);
    EXPECT_LT(longPeak - shortPeak, linearGrowthKiB / 4);
}

}  // namespace
