// SPDX-License-Identifier: MIT
// The simulator's settings as a test suite of a user's program meets them, in one
// process: each open that finds the reader free reads VT310_SIM_FIELD, VT310_SIM_TRACE,
// VT310_SIM_REPLAY and VT310_SIM_REPLAY_STATUS again, so every test may set its own
// between a release and the next open; a VT310_SIM_ variable of no meaning is named; an
// open that fails says why; a replay left short says so when it is given up.
#include "VT310.h"
#include "field_builder.h"
#include "file_contents.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Settings : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"VT310_SIM_FIELD", "VT310_SIM_FIELD_ORIGIN", "VT310_SIM_TRACE", "VT310_SIM_REPLAY",
                                 "VT310_SIM_REPLAY_STATUS"})
            unsetenv(name);
    }
    void TearDown() override
    {
        // What a test left open would keep the next test's settings out.
        reader.VT_USBHIDFree();
        SetUp();
    }

    // The count of tags an inventory lists, or the inventory's failing result.
    int tagsListed()
    {
        std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
        int count = 0;
        int second = 0;
        const int result = reader.VT_G2_Inventory(1, false, 0, 0, &count, &second, buffer.data());
        return result == 0 ? count : result;
    }

    std::string field(const std::string& name, int tags)
    {
        FieldBuilder builder;
        for (int tag = 0; tag < tags; ++tag)
            builder.tag("300" + std::to_string(tag), "00112233");
        const std::string path = scratch.path(name);
        writeFile(path, builder.json());
        return path;
    }

    ScratchFolder scratch{"uhf-settings"};
    VT310 reader;
};

TEST_F(Settings, EachOpenTakesTheFieldSetBeforeIt)
{
    setenv("VT310_SIM_FIELD", field("one.json", 1).c_str(), 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(tagsListed(), 1);
    reader.VT_USBHIDFree();

    setenv("VT310_SIM_FIELD", field("three.json", 3).c_str(), 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(tagsListed(), 3);
    reader.VT_USBHIDFree();

    // Unset again: the built-in field of two tags.
    unsetenv("VT310_SIM_FIELD");
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(tagsListed(), 2);
}

// A reader that is open keeps the field it opened, whatever the environment says
// meanwhile; the next open after its release takes the new one.
TEST_F(Settings, AnOpenReaderKeepsItsField)
{
    setenv("VT310_SIM_FIELD", field("one.json", 1).c_str(), 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    setenv("VT310_SIM_FIELD", field("three.json", 3).c_str(), 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(tagsListed(), 1);
    reader.VT_USBHIDFree();
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(tagsListed(), 3);
}

TEST_F(Settings, ATraceSetBetweenRunsTakesTheNextRun)
{
    setenv("VT310_SIM_FIELD", field("one.json", 1).c_str(), 1);
    setenv("VT310_SIM_TRACE", scratch.path("first.trace").c_str(), 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    reader.VT_USBHIDFree();
    setenv("VT310_SIM_TRACE", scratch.path("second.trace").c_str(), 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(tagsListed(), 1);
    reader.VT_USBHIDFree();
    const std::string first = contentOf(scratch.path("first.trace"));
    EXPECT_EQ(first.rfind("VT_USBHIDInitial() -> 1\nVT_USBHIDFree() -> 0\n", 0), 0u) << first;
    const std::string second = contentOf(scratch.path("second.trace"));
    EXPECT_EQ(second.rfind("VT_USBHIDInitial() -> 1\nVT_G2_Inventory(", 0), 0u) << second;
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 3) << second;
}

TEST_F(Settings, AMisspeltVariableIsNamedOnce)
{
    setenv("VT310_SIM_FEILD", scratch.path("one.json").c_str(), 1);
    setenv("VT310_SIM_X\nY", "1", 1);
    testing::internal::CaptureStderr();
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    reader.VT_USBHIDFree();
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("VT310_SIM_FEILD");
    unsetenv("VT310_SIM_X\nY");
    const std::string known = " is not a setting of the simulator (VT310_SIM_FIELD, VT310_SIM_FIELD_ORIGIN, "
                              "VT310_SIM_TRACE, VT310_SIM_REPLAY, VT310_SIM_REPLAY_STATUS); it is ignored\n";
    // In the environment's order, each once, the control character escaped.
    const std::string feild = "vt310-sim: VT310_SIM_FEILD" + known;
    const std::string xy = "vt310-sim: VT310_SIM_X\\nY" + known;
    EXPECT_TRUE(err == feild + xy || err == xy + feild) << err;
    EXPECT_EQ(tagsListed(), 2) << "the misspelt name was taken";
}

// An open that fails because another process holds the reader says so: the lock is a
// live process's, not one to delete.
TEST_F(Settings, ABusyReaderSaysWhy)
{
    const std::string path = field("one.json", 1);
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    setenv("VT310_SIM_FIELD", path.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.VT_USBHIDInitial(), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vt310-sim: field file '" + path +
                  "': the reader is held by another process, which has its lock; it is free once that process "
                  "releases the reader or ends\n");
    ::close(lock);
    EXPECT_GT(reader.VT_USBHIDInitial(), 0);
}

// A field file that is a fresh copy of the user's (VT310_SIM_FIELD_ORIGIN, which the
// runner sets): what is wrong with what it holds is said of the user's file; what
// concerns the copy itself names the copy, and whose copy it is.
struct OriginCase {
    const char* name;
    std::string content;  // of the copy
    std::string origin;   // VT310_SIM_FIELD_ORIGIN
    std::string err;      // <copy> stands for the copy's path
    bool locked = false;  // another process holds the copy's lock
    bool missing = false; // the copy is not there
};

const OriginCase kOrigins[] = {
    {"an unknown key", R"({"tags": [{"epc": "3008", "usr": "00"}]})", "bad.json",
     "vt310-sim: field file 'bad.json': tags[0]: unknown key 'usr'\n"},
    {"a value", R"({"tags": [{"epc": "30X8"}]})", "fixtures/bad.json",
     "vt310-sim: field file 'fixtures/bad.json': tags[0].epc: '30X8' is not hex text: character 3 is 'X'\n"},
    {"not JSON", R"({"tags": [)", "bad.json",
     "vt310-sim: field file 'bad.json': not valid JSON: Invalid value. (at offset 10)\n"},
    {"nested too deep", std::string(5000, '['), "deep.json",
     "vt310-sim: field file 'deep.json': nested deeper than 32 levels (at offset 32)\n"},
    {"no reader attached", R"({"attached": false})", "detached.json",
     "vt310-sim: field file 'detached.json': \"attached\" is false: no reader is on the bus\n"},
    {"an origin escaped", R"({"tag": []})", "bad\n.json", "vt310-sim: field file 'bad\\n.json': unknown key 'tag'\n"},
    {"the copy's lock held", "{}", "bad.json",
     "vt310-sim: field file '<copy>' (a fresh copy of 'bad.json'): the reader is held by another process, which has "
     "its lock; it is free once that process releases the reader or ends\n",
     true},
    {"the copy missing", "", "bad.json", "vt310-sim: field file '<copy>' (a fresh copy of 'bad.json'): ", false, true},
    // Without the origin, the copy is the file named.
    {"no origin", R"({"tags": [{"epc": "3008", "usr": "00"}]})", "",
     "vt310-sim: field file '<copy>': tags[0]: unknown key 'usr'\n"},
};

class AFieldFilesOrigin : public Settings, public testing::WithParamInterface<OriginCase> {};

TEST_P(AFieldFilesOrigin, IsTheFileNamedForWhatItHolds)
{
    const OriginCase& c = GetParam();
    const std::string copy = scratch.path("field.json");
    if (!c.missing)
        writeFile(copy, c.content);
    int lock = -1;
    if (c.locked) {
        lock = ::open((copy + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    setenv("VT310_SIM_FIELD", copy.c_str(), 1);
    if (!c.origin.empty())
        setenv("VT310_SIM_FIELD_ORIGIN", c.origin.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_LE(reader.VT_USBHIDInitial(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    if (lock >= 0)
        ::close(lock);
    std::string expected = c.err;
    if (const std::size_t at = expected.find("<copy>"); at != std::string::npos)
        expected.replace(at, 6, copy);
    if (c.missing) {
        EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
        EXPECT_EQ(err, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AFieldFilesOrigin, testing::ValuesIn(kOrigins), uhf_testing::rowName<OriginCase>);

// A compact field file of `size` bytes (from 1,046,900 to 1,048,948, a multiple of 4 past
// the first, as user memory is whole 16-bit words) of 506 tags
// that leave their access password and lock out: 10 bytes + 25 a tag + the hex of its
// user memory, 1 KiB but the last's.
std::string compactFieldOfSize(std::size_t size)
{
    constexpr int kTags = 506;
    const std::size_t lastUser = (size - 10 - 25 * kTags - 2048 * (kTags - 1)) / 2;
    std::string json = R"({"tags":[)";
    for (int i = 0; i < kTags; ++i) {
        char epc[12];
        std::snprintf(epc, sizeof epc, "%04X", 0x3000 + i);
        json += std::string(i == 0 ? "" : ",") + R"({"epc":")" + epc + R"(","user":")"
                + std::string(i + 1 < kTags ? 2048 : 2 * lastUser, 'A') + R"("})";
    }
    return json + "]}";
}

unsigned char kFirstEpc[] = {0x30, 0x00};

// A save that the copy cannot take names the copy, and whose copy it is: a password set
// where the file left it out, which adds it to a file that has no room for it.
TEST_F(Settings, ASaveThatFailsNamesTheCopyAndItsOrigin)
{
    const std::string copy = scratch.path("field.json");
    writeFile(copy, compactFieldOfSize(1048572));
    setenv("VT310_SIM_FIELD", copy.c_str(), 1);
    setenv("VT310_SIM_FIELD_ORIGIN", "two-tags.json", 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    unsigned char password[] = {0x12, 0x34, 0x56, 0x78};
    testing::internal::CaptureStderr();
    EXPECT_LT(reader.VT_G2_Write(1, 2, kFirstEpc, 0, 2, 0, 4, password), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vt310-sim: field file '" + copy + "' (a fresh copy of 'two-tags.json'): cannot save: 1048594 bytes; "
                                                 "a field file is at most 1048576; the change is not kept\n");
}

// A field file nested far deeper than any is refused in one line, also when the reader
// is opened from a thread with a small stack.
struct DeepCase {
    const char* name;
    std::string open;
    std::string error;
};

const DeepCase kDeepFiles[] = {
    {"arrays", "[", "nested deeper than 32 levels (at offset 32)"},
    {"objects", R"({"a": )", "nested deeper than 32 levels (at offset 192)"},
};

class ADeeplyNestedFieldFile : public Settings, public testing::WithParamInterface<DeepCase> {
protected:
    static void* open(void* self)
    {
        auto* test = static_cast<ADeeplyNestedFieldFile*>(self);
        test->opened = test->reader.VT_USBHIDInitial();
        return nullptr;
    }
    int opened = 0;
};

TEST_P(ADeeplyNestedFieldFile, IsRefusedOnAThreadsSmallStack)
{
    const DeepCase& c = GetParam();
    const std::string path = scratch.path("deep.json");
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += c.open;
    writeFile(path, deep);
    setenv("VT310_SIM_FIELD", path.c_str(), 1);
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    testing::internal::CaptureStderr();
    ASSERT_EQ(pthread_create(&thread, &attributes, open, this), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vt310-sim: field file '" + path + "': " + c.error + "\n");
    EXPECT_LE(opened, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ADeeplyNestedFieldFile, testing::ValuesIn(kDeepFiles), uhf_testing::rowName<DeepCase>);

// A compact field file just under the size limit, whose tags leave their access password
// and lock out, takes a write of user memory through the reader: saved the same size,
// still compact, and opened again.
TEST_F(Settings, ACompactFieldNearTheLimitTakesAWrite)
{
    constexpr std::size_t kSize = 1048536;
    const std::string json = compactFieldOfSize(kSize);
    ASSERT_EQ(json.size(), kSize);
    const std::string path = scratch.path("near-limit.json");
    writeFile(path, json);
    setenv("VT310_SIM_FIELD", path.c_str(), 1);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    unsigned char data[] = {0x00, 0x11, 0x22, 0x33};
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.VT_G2_Write(1, 2, kFirstEpc, 3, 0, 0, 4, data), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    reader.VT_USBHIDFree();
    const std::string saved = contentOf(path);
    EXPECT_EQ(saved.size(), kSize);
    EXPECT_EQ(saved.find_first_of(" \n"), std::string::npos) << "not compact";
    EXPECT_EQ(saved.rfind(R"({"tags":[{"epc":"3000","user":"00112233AAAA)", 0), 0u) << saved.substr(0, 60);
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    EXPECT_EQ(tagsListed(), 506);
}

// A replay is given up when the settings change (or the process ends): with recorded
// calls left it names how many and the first, and VT310_SIM_REPLAY_STATUS gets one line
// of how it ended.
struct ReplayEnding {
    const char* name;
    std::vector<std::string> buzzes;  // the calls made on the replay: each a buzzer's first argument
    std::string status;
    std::string err;  // after "vt310-sim: replay '<recording>'"
    bool cutLine = false;  // the recording holds a line cut short, marked, after its first buzzer
};

const std::string kCutLineSkipped =
    " line 3: cut short by a writer killed part way through it (marked '[cut]'); skipped, the only such line\n";

void PrintTo(const ReplayEnding& c, std::ostream* os)
{
    *os << c.name;
}

const ReplayEnding kEndings[] = {
    {"every call played", {"1", "2"}, "complete", ""},
    {"only the open played", {}, "left 3 from line 2",
     " line 2: 3 recorded calls were left unplayed when the program ended, the first VT_Buzzer(1, 0, 0, 0)\n"},
    {"one call left", {"1"}, "left 2 from line 3",
     " line 3: 2 recorded calls were left unplayed when the program ended, the first VT_Buzzer(2, 0, 0, 0)\n"},
    {"a call other than the recorded one", {"9"}, "diverged at line 2",
     " line 2: expected VT_Buzzer(1, 0, 0, 0), got VT_Buzzer(9, 0, 0, 0)\n"},
    // The lines skipped are said at the start, and follow how the replay ended.
    {"every call played past a cut line", {"1", "2"}, "complete, 1 cut line skipped", kCutLineSkipped, true},
    {"one call left past a cut line", {"1"}, "left 2 from line 4, 1 cut line skipped",
     kCutLineSkipped + "vt310-sim: replay '<recording>' line 4: 2 recorded calls were left unplayed when the "
                       "program ended, the first VT_Buzzer(2, 0, 0, 0)\n",
     true},
};

class ReplayEnds : public Settings, public testing::WithParamInterface<ReplayEnding> {};

TEST_P(ReplayEnds, WithOneLineOfHowItEnded)
{
    const ReplayEnding& c = GetParam();
    const std::string recording = scratch.path("recording");
    writeFile(recording, std::string("VT_USBHIDInitial() -> 1\n"
                                     "VT_Buzzer(1, 0, 0, 0) -> 0\n") +
                             (c.cutLine ? "VT_G2_Read(1, 12, 3008 [cut]\n" : "") +
                             "VT_Buzzer(2, 0, 0, 0) -> 0\n"
                             "VT_USBHIDFree() -> 0\n");
    const std::string status = scratch.path("status");
    writeFile(status, "");
    setenv("VT310_SIM_REPLAY", recording.c_str(), 1);
    setenv("VT310_SIM_REPLAY_STATUS", status.c_str(), 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(reader.VT_USBHIDInitial(), 1);
    for (const std::string& buzz : c.buzzes)
        reader.VT_Buzzer(std::stoi(buzz), 0, 0, 0);
    if (c.buzzes.size() == 2) {
        EXPECT_EQ(reader.VT_USBHIDFree(), 0);
    }
    // Another setting at the next open gives the replay up.
    unsetenv("VT310_SIM_REPLAY");
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string expectedErr = c.err.empty() ? "" : "vt310-sim: replay '" + recording + "'" + c.err;
    for (std::size_t at; (at = expectedErr.find("<recording>")) != std::string::npos;)
        expectedErr.replace(at, 11, recording);
    EXPECT_EQ(err, expectedErr);
    EXPECT_EQ(contentOf(status), c.status + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplayEnds, testing::ValuesIn(kEndings), uhf_testing::rowName<ReplayEnding>);

// A file of two recordings, the second added after the first (uhf-reader-record
// --append): refused whole, with one line, as no reader is there; one recording of a
// program that opens the reader twice replays.
TEST_F(Settings, SeveralRecordingsInOneFileAreRefused)
{
    const std::string session = "# uhf-reader-record 1.0.0: calls to /usr/lib/libvt310.so.1\n"
                                "VT_USBHIDInitial() -> 1\n"
                                "VT_USBHIDFree() -> 0\n";
    const std::string twice = scratch.path("twice");
    writeFile(twice, session + "VT_USBHIDInitial() -> 1\nVT_USBHIDFree() -> 0\n");
    const std::string appended = scratch.path("appended");
    writeFile(appended, session + session + session);

    setenv("VT310_SIM_REPLAY", twice.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.VT_USBHIDInitial(), 1);
    EXPECT_EQ(reader.VT_USBHIDFree(), 0);
    EXPECT_EQ(reader.VT_USBHIDInitial(), 1);
    EXPECT_EQ(reader.VT_USBHIDFree(), 0);
    setenv("VT310_SIM_REPLAY", appended.c_str(), 1);
    EXPECT_EQ(reader.VT_USBHIDInitial(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vt310-sim: replay '" + appended +
                  "': holds 3 recordings (lines 1 and 4, ...), added one after another by uhf-reader-record "
                  "--append; replay one of them\n");
}

}  // namespace
