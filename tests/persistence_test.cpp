// SPDX-License-Identifier: MIT
// What the simulated reader keeps in its field file from one run of the demo to the
// next, and how it treats a field file it cannot use.
#include "console_fixture.h"
#include "field_builder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vt310common::Operation;

const std::string kEpc = "300833B2DDD9014000000000";
// The user memory is 16 bytes, all FF. Command 3 writes 10 of them, so the last six must still
// read FF afterwards, which shows that a write leaves the rest of the memory alone.
const std::string kOneTag = FieldBuilder().tag(kEpc, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF").json();

// Parses the field file's text afresh, so a test sees what was saved and not what a run printed.
// The text needs at least one tag, since element 0 is taken without a look at the size.
QJsonObject firstTag(const std::string& fieldJson)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(fieldJson));
    return document.object()["tags"].toArray()[0].toObject();
}

TEST(Persistence, UserDataWrittenInOneRunIsReadInTheNext)
{
    DemoRun demo;
    demo.setField(kOneTag);
    demo.run("3\n");
    // A new process reads here, so the data can only have come through the field file.
    const DemoResult read = demo.run("2\n");
    EXPECT_EQ(read.out, kMenu + kReadAnnouncement + epcListing({kEpc}) + userData("00112233445566778899"));
    EXPECT_EQ(firstTag(demo.field())["user"].toString(), "00112233445566778899FFFFFFFFFFFF");
}

TEST(Persistence, AChangedEpcIsListedInTheNextRun)
{
    DemoRun demo;
    demo.setField(kOneTag);
    EXPECT_EQ(demo.run("5\n").out, kMenu + kEpcAnnouncement + kEpcOk);
    // A count of 1 shows that the new EPC replaced the old one and was not added as a second tag.
    EXPECT_EQ(demo.run("1\n").out, kMenu + tagCount(1) + epcListing({"12345678"}));
}

TEST(Persistence, ChangesOfSeveralRunsAreAllKept)
{
    DemoRun demo;
    demo.setField(kOneTag);
    demo.run("3\n");
    // This run has to load the user data saved by the run before and save it again with the new
    // EPC; a save of the EPC alone would lose it.
    demo.run("5\n");
    const QJsonObject tag = firstTag(demo.field());
    EXPECT_EQ(tag["epc"].toString(), "12345678");
    EXPECT_EQ(tag["user"].toString(), "00112233445566778899FFFFFFFFFFFF");
}

TEST(Persistence, ARefusedChangeLeavesTheFileAsItWas)
{
    DemoRun demo;
    const std::string twoTags = FieldBuilder().tag("1111").tag("2222").json();
    demo.setField(twoTags);
    EXPECT_EQ(demo.run("5\n").out, kMenu + kEpcAnnouncement + kEpcError);
    // Compared as text, so even a rewrite with the same meaning but another layout fails.
    EXPECT_EQ(demo.field(), twoTags);
}

// A file size limit of 1 KiB that the field file (with 1 KiB of user memory) exceeds
// but the reader's lock file and the few lines of the trace do not: the save of the
// change fails.
TEST(Persistence, AChangeThatCannotBeSavedIsAFailedWrite)
{
    DemoRun demo;
    // 2048 hex digits stand for 1024 bytes of memory but take 2048 characters in the file, twice
    // the limit.
    const std::string bigTag = FieldBuilder().tag(kEpc, std::string(2048, 'F')).json();
    demo.setField(bigTag);
    // An ignored signal stays ignored across exec, so a write past the limit returns an error
    // instead of killing the demo. The last "sh" becomes $0, which leaves "$@" as the demo's
    // command.
    demo.setWrapper({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "sh"});
    const DemoResult result = demo.run("3\n");

    EXPECT_EQ(result.out, kMenu + kWriteAnnouncement + epcListing({kEpc}) + kWriteError);
    // A trace line may carry no operation, so the pointer is checked before its use.
    const auto write = std::find_if(result.trace.begin(), result.trace.end(), [](const TraceCall& call) {
        return call.operation != nullptr && call.operation->operation == Operation::Write;
    });
    ASSERT_NE(write, result.trace.end()) << "no write was traced";
    EXPECT_NE(write->line.find("-> -9 STORAGE"), std::string::npos) << write->line;
    EXPECT_NE(result.err.find("field file '" + demo.fieldPath() + "': cannot save"), std::string::npos) << result.err;
    for (const TraceCall& call : result.trace)
        EXPECT_FALSE(call.operation != nullptr && call.operation->operation == Operation::Buzzer) << call.line;
    // The old content must survive whole: a save that truncated the file in place before failing
    // would show here.
    EXPECT_EQ(demo.field(), bigTag);
}

struct BadFieldCase {
    const char* name;
    const char* content;  // nullptr: no file at all
    const char* problem;  // a part of the line on standard error
};

// GoogleTest calls this to show a failing row by its name instead of its raw bytes.
void PrintTo(const BadFieldCase& c, std::ostream* os)
{
    *os << c.name;
}

const BadFieldCase kBadFieldCases[] = {
    {"missing", nullptr, "cannot read"},
    {"bad JSON", R"({"tags": [)", "not valid JSON"},
    {"bad hex", R"({"tags": [{"epc": "30G8"}]})", "tags[0].epc: '30G8' is not"},
    {"wrong type", R"({"attached": 1})", "attached: expected true or false"},
    {"unknown key", R"({"tags": [], "colour": "red"})", "unknown key 'colour'"},
    {"unknown operation", R"({"inject": {"reboot": -1}})", "inject: unknown key 'reboot'"},
    {"empty", "", "not valid JSON"},
};

class EveryKind : public testing::TestWithParam<BadFieldCase> {};

TEST_P(EveryKind, IsReportedAndTheReaderIsNotAttached)
{
    const BadFieldCase& c = GetParam();
    DemoRun demo;
    if (c.content != nullptr)
        demo.setField(c.content);
    else
        demo.setFieldMissing();
    const DemoResult result = demo.run("1\n");

    EXPECT_EQ(result.out, kMenu + kOpenFail);
    const std::string line = "vt310-sim: field file '" + demo.fieldPath() + "': ";
    // With position 0, rfind matches only at the start, which makes this a prefix test.
    EXPECT_EQ(result.err.rfind(line, 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // The failed open is the only call traced: the demo asks nothing more of the reader.
    EXPECT_EQ(result.traceLines(), std::vector<std::string>{"VT_USBHIDInitial() -> -1 NOT_ATTACHED"});
    if (c.content != nullptr) {
        EXPECT_EQ(demo.field(), c.content);
    }
}

INSTANTIATE_TEST_SUITE_P(BadFieldFile, EveryKind, testing::ValuesIn(kBadFieldCases),
                         uhf_testing::rowName<BadFieldCase>);

}  // namespace
