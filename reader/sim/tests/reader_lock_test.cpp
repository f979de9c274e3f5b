// One process at a time holds the simulated reader, as one program claims a USB device:
// this test process holds it through the library itself while the demo runs beside it.
#include "VT310.h"
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>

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
