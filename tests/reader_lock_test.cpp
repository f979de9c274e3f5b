// SPDX-License-Identifier: MIT
// One process at a time holds the simulated reader, as one program claims a USB device:
// this test process holds it through the library itself while the demo runs beside it.
// The hold is an flock the kernel releases when its holder ends, however it ends.
#include "VT310.h"
#include "console_fixture.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kOneTag = R"({"tags": [{"epc": "3008", "user": "00000000000000000000"}], "scan": {"rounds": 1, "pauseMs": 0}})";
// After the menu: the open refused, or the tag listed.
const std::string kBusy = "Open reader fail,exit\n \n";
const std::string kAdmitted = "tag count:1\nEPC: \n3008\n";

// Every test here, of every suite, shares one field: made for the first suite that runs,
// and removed when the process ends.
class ReaderLock : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (demo != nullptr)
            return;
        static DemoRun shared;
        demo = &shared;
        setenv("VT310_SIM_FIELD", demo->fieldPath().c_str(), 1);
    }
    void SetUp() override { demo->setField(kOneTag); }

    static DemoRun* demo;
    VT310 reader;
};

DemoRun* ReaderLock::demo = nullptr;

TEST_F(ReaderLock, ASecondProcessIsRefusedWhileTheReaderIsOpenAndAdmittedAfterRelease)
{
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    const ProcessResult refused = demo->run("1\n");
    EXPECT_EQ(refused.out, kMenu + kBusy);
    EXPECT_EQ(refused.err, "vt310-sim: field file '" + demo->fieldPath() +
                               "': the reader is held by another process, which has its lock; it is free once that "
                               "process releases the reader or ends\n");
    EXPECT_EQ(demo->takeTrace(), std::vector<std::string>{"VT_USBHIDInitial() -> -2 BUSY"});
    reader.VT_USBHIDFree();
    EXPECT_EQ(demo->run("1\n").out, kMenu + kAdmitted);
}

// What the demo printed when it tried to open the reader during a scan.
std::string duringScan;

TEST_F(ReaderLock, ScanModeHoldsTheReaderForTheWholeScan)
{
    duringScan.clear();
    EXPECT_EQ(reader.VT_SCANReader([](int) { duringScan = ReaderLock::demo->run("1\n").out; }), 0);
    EXPECT_EQ(duringScan, kMenu + kBusy);
    EXPECT_EQ(demo->run("1\n").out, kMenu + kAdmitted);
}

// What the scan callback saw, on the scan thread.
struct FromTheScanThread {
    std::thread::id thread;
    int inventoryResult = 1;
    int tags = -1;
};
FromTheScanThread fromScan;

// The callback runs on the library's own thread and calls the library from there, as
// the program does (and runs clean under ThreadSanitizer).
TEST_F(ReaderLock, TheScanCallbackCallsTheReaderFromTheScanThread)
{
    fromScan = {};
    EXPECT_EQ(reader.VT_SCANReader([](int) {
        VT310 fromCallback;
        std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
        int second = 0;
        fromScan.thread = std::this_thread::get_id();
        fromScan.inventoryResult = fromCallback.VT_G2_Inventory(1, false, 0, 0, &fromScan.tags, &second, buffer.data());
    }), 0);
    EXPECT_NE(fromScan.thread, std::thread::id());
    EXPECT_NE(fromScan.thread, std::this_thread::get_id());
    EXPECT_EQ(fromScan.inventoryResult, 0);
    EXPECT_EQ(fromScan.tags, 1);
}

// Every name of one field file leads to the same lock: a demo reaching the file by
// another path is refused while this process holds it, and gets it after the release.
struct Name {
    const char* name;
    std::string underOtherNames;  // the path, from the folder of other names
};

void PrintTo(const Name& c, std::ostream* os)
{
    *os << c.name;
}

const Name kNames[] = {
    {"a symbolic link to the file", "link.json"},
    {"a link to that link", "link-to-link.json"},
    {"the file through a link to its folder", "folder-link/field.json"},
    {"a path with dot and dot dot", ".././field.json"},
};

class EveryNameOfTheFieldFile : public ReaderLock, public testing::WithParamInterface<Name> {};

TEST_P(EveryNameOfTheFieldFile, SharesOneLock)
{
    namespace fs = std::filesystem;
    const fs::path field = demo->fieldPath();
    const fs::path folder = field.parent_path();
    const fs::path otherNames = folder / "other-names";
    fs::remove_all(otherNames);
    fs::create_directories(otherNames);
    fs::create_symlink(field, otherNames / "link.json");
    fs::create_directory_symlink(folder, otherNames / "folder-link");
    fs::create_symlink(otherNames / "link.json", otherNames / "link-to-link.json");

    const std::string path = (otherNames / GetParam().underOtherNames).string();
    // The demo run through this name, expected to print `out` after the menu.
    auto expectThroughTheName = [&](const std::string& out) {
        ProcessOptions options;
        options.input = "1\n";
        options.env = {"VT310_SIM_FIELD=" + path};
        options.unset = {"VT310_SIM_TRACE"};
        EXPECT_EQ(runProcess(targetCommand(UHF_DEMO_PROGRAM), options).out, kMenu + out);
    };
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    expectThroughTheName(kBusy);
    reader.VT_USBHIDFree();
    expectThroughTheName(kAdmitted);
    // The lock file lies beside the file itself, and nowhere else.
    EXPECT_TRUE(fs::exists(field.string() + ".lock"));
    EXPECT_FALSE(fs::exists(otherNames / "link.json.lock"));
    fs::remove_all(otherNames);
}

INSTANTIATE_TEST_SUITE_P(ReaderLock, EveryNameOfTheFieldFile, testing::ValuesIn(kNames), uhf_testing::rowName<Name>);

// A lock file is only a name to lock: one left empty, or with anything in it, by a
// process long gone does not keep the reader.
struct LeftoverLock {
    const char* name;
    const char* content;
};

void PrintTo(const LeftoverLock& c, std::ostream* os)
{
    *os << c.name;
}

const LeftoverLock kLeftoverLocks[] = {
    {"empty", ""},
    {"process id host and program", "12345\nhost\napp\n"},
};

class ALeftoverLockFile : public ReaderLock, public testing::WithParamInterface<LeftoverLock> {};

TEST_P(ALeftoverLockFile, DoesNotHoldTheReader)
{
    std::ofstream(demo->fieldPath() + ".lock", std::ios::trunc) << GetParam().content;
    EXPECT_EQ(demo->run("1\n").out, kMenu + kAdmitted);
    EXPECT_TRUE(std::filesystem::exists(demo->fieldPath() + ".lock")) << "the lock file is never deleted";
}

INSTANTIATE_TEST_SUITE_P(ReaderLock, ALeftoverLockFile, testing::ValuesIn(kLeftoverLocks), uhf_testing::rowName<LeftoverLock>);

TEST_F(ReaderLock, ALockLeftByAKilledProcessIsRecovered)
{
    ProcessOptions options;
    options.env = {"VT310_SIM_FIELD=" + demo->fieldPath()};
    const ProcessResult killed = runProcess(targetCommand(UHF_HOLD_READER_PROGRAM), options);
    ASSERT_EQ(killed.signal, SIGKILL) << "the holder could not open the reader: " << killed.err;
    ASSERT_TRUE(std::filesystem::exists(demo->fieldPath() + ".lock")) << "the killed holder left no lock";
    EXPECT_EQ(demo->run("1\n").out, kMenu + kAdmitted);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    reader.VT_USBHIDFree();
}

}  // namespace
