// SPDX-License-Identifier: MIT
// One process at a time holds the simulated reader, as one program claims a USB device:
// this test process holds it through the library itself while the demo runs beside it.
// The hold is an flock the kernel releases when its holder ends, however it ends.
#include "VT310.h"
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

const std::string kOneTag = R"({"tags": [{"epc": "3008", "user": "00000000000000000000"}], "scan": {"rounds": 1, "pauseMs": 0}})";
// After the menu: the open refused, or the tag listed.
const std::string kBusy = "Open reader fail,exit\n \n";
const std::string kAdmitted = "tag count:1\nEPC: \n3008\n";

// The library reads its settings once per process, so every test here shares one field.
class ReaderLock : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        demo = new DemoRun;
        setenv("VT310_SIM_FIELD", demo->fieldPath().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete demo;
        demo = nullptr;
    }
    void SetUp() override { demo->setField(kOneTag); }

    static DemoRun* demo;
    VT310 reader;
};

DemoRun* ReaderLock::demo = nullptr;

TEST_F(ReaderLock, ASecondProcessIsRefusedWhileTheReaderIsOpenAndAdmittedAfterRelease)
{
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(demo->run("1\n").out, kMenu + kBusy);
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
TEST_F(ReaderLock, EveryNameOfTheFieldFileSharesOneLock)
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

    struct Name {
        const char* what;
        std::string path;
    };
    const Name names[] = {
        {"a symbolic link to the file", (otherNames / "link.json").string()},
        {"a link to that link", (otherNames / "link-to-link.json").string()},
        {"the file through a link to its folder", (otherNames / "folder-link" / "field.json").string()},
        {"a path with . and ..", (otherNames / ".." / "." / "field.json").string()},
    };
    // The demo run through every name, each expected to print `out` after the menu.
    auto expectThroughEveryName = [&](const std::string& out) {
        for (const Name& name : names) {
            SCOPED_TRACE(name.what);
            ProcessOptions options;
            options.input = "1\n";
            options.env = {"VT310_SIM_FIELD=" + name.path};
            options.unset = {"VT310_SIM_TRACE"};
            EXPECT_EQ(runProcess(targetCommand(UHF_DEMO_PROGRAM), options).out, kMenu + out);
        }
    };
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    expectThroughEveryName(kBusy);
    reader.VT_USBHIDFree();
    expectThroughEveryName(kAdmitted);
    // The lock file lies beside the file itself, and nowhere else.
    EXPECT_TRUE(fs::exists(field.string() + ".lock"));
    EXPECT_FALSE(fs::exists(otherNames / "link.json.lock"));
    fs::remove_all(otherNames);
}

// A lock file is only a name to lock: one left empty, or with anything in it, by a
// process long gone does not keep the reader.
TEST_F(ReaderLock, ALeftoverLockFileDoesNotHoldTheReader)
{
    for (const char* content : {"", "12345\nhost\napp\n"}) {
        SCOPED_TRACE(std::string("lock file content '") + content + "'");
        std::ofstream(demo->fieldPath() + ".lock", std::ios::trunc) << content;
        EXPECT_EQ(demo->run("1\n").out, kMenu + kAdmitted);
        EXPECT_TRUE(std::filesystem::exists(demo->fieldPath() + ".lock")) << "the lock file is never deleted";
    }
}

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
