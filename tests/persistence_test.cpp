// What the simulated reader keeps in its field file from one run of the demo to the
// next, and how it treats a field file it cannot use.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const std::string kOneTag =
    R"({"tags": [{"epc": "300833B2DDD9014000000000", "user": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}]})";
const std::string kEpcAnnouncement = "Write EPC to 12345678, only one card exist\n \n";

QJsonObject firstTag(const std::string& fieldJson)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(fieldJson));
    return document.object()["tags"].toArray()[0].toObject();
}

TEST(Persistence, UserDataWrittenInOneRunIsReadInTheNext)
{
    DemoRun demo;
    demo.setField(kOneTag);
    ASSERT_EQ(demo.run("3\n").exitStatus, 0);
    const ProcessResult read = demo.run("2\n");
    EXPECT_EQ(read.out, kMenu + "read user bank  10 bytes  with password=0\n \n"
                                "EPC: \n300833B2DDD9014000000000\n"
                                "user bank  10bytes data: \n00112233445566778899\n");
    EXPECT_EQ(firstTag(demo.field())["user"].toString(), "00112233445566778899FFFFFFFFFFFF");
}

TEST(Persistence, AChangedEpcIsListedInTheNextRun)
{
    DemoRun demo;
    demo.setField(kOneTag);
    EXPECT_EQ(demo.run("5\n").out, kMenu + kEpcAnnouncement + "Write EPC OK,exit\n \n");
    EXPECT_EQ(demo.run("1\n").out, kMenu + "tag count:1\nEPC: \n12345678\n");
}

TEST(Persistence, ChangesOfSeveralRunsAreAllKept)
{
    DemoRun demo;
    demo.setField(kOneTag);
    demo.run("3\n");
    demo.run("5\n");
    const QJsonObject tag = firstTag(demo.field());
    EXPECT_EQ(tag["epc"].toString(), "12345678");
    EXPECT_EQ(tag["user"].toString(), "00112233445566778899FFFFFFFFFFFF");
}

TEST(Persistence, ARefusedChangeLeavesTheFileAsItWas)
{
    DemoRun demo;
    const std::string twoTags = R"({"tags": [{"epc": "1111"}, {"epc": "2222"}]})";
    demo.setField(twoTags);
    EXPECT_EQ(demo.run("5\n").out, kMenu + kEpcAnnouncement + "Write EPC Error,exit\n \n");
    EXPECT_EQ(demo.field(), twoTags);
}

// A file size limit of 1 KiB that the field file (with 1 KiB of user memory) exceeds
// but the reader's lock file does not: the save of the change fails. The trace goes to
// standard error, a pipe, which the limit does not touch.
TEST(Persistence, AChangeThatCannotBeSavedIsAFailedWrite)
{
    DemoRun demo;
    const std::string bigTag =
        R"({"tags": [{"epc": "300833B2DDD9014000000000", "user": ")" + std::string(2048, 'F') + R"("}]})";
    demo.setField(bigTag);
    ProcessOptions options;
    options.input = "3\n";
    options.env = {"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=/dev/stderr"};
    std::vector<std::string> command = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "sh"};
    for (const std::string& word : targetCommand(UHF_DEMO_PROGRAM))
        command.push_back(word);
    const ProcessResult result = runProcess(command, options);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, kMenu + "Write user bank 10 byte 1 with password=0,data=00112233445566778899\n \n"
                                  "EPC: \n300833B2DDD9014000000000\nWrite user bank Error,exit\n \n");
    EXPECT_NE(result.err.find("-> -9 STORAGE"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("field file '" + demo.fieldPath() + "': cannot save"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("VT_Buzzer"), std::string::npos) << result.err;
    EXPECT_EQ(demo.field(), bigTag);
}

struct BadFieldCase {
    const char* name;
    const char* content;  // nullptr: no file at all
    const char* problem;  // a part of the line on standard error
};

TEST(BadFieldFile, IsReportedAndTheReaderIsNotAttached)
{
    const BadFieldCase cases[] = {
        {"missing", nullptr, "cannot read"},
        {"bad JSON", R"({"tags": [)", "not valid JSON"},
        {"bad hex", R"({"tags": [{"epc": "30G8"}]})", "tags[0].epc: '30G8' is not"},
        {"wrong type", R"({"attached": 1})", "attached: expected true or false"},
        {"unknown key", R"({"tags": [], "colour": "red"})", "unknown key 'colour'"},
        {"unknown operation", R"({"inject": {"reboot": -1}})", "inject: unknown key 'reboot'"},
        {"empty", "", "not valid JSON"},
    };
    for (const BadFieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        DemoRun demo;
        if (c.content != nullptr)
            demo.setField(c.content);
        ProcessOptions options;
        options.input = "1\n";
        options.env = {"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()};
        const ProcessResult result = runProcess(targetCommand(UHF_DEMO_PROGRAM), options);

        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, kMenu + "Open reader fail,exit\n \n");
        const std::string line = "vt310-sim: field file '" + demo.fieldPath() + "': ";
        EXPECT_EQ(result.err.rfind(line, 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(demo.takeTrace(), std::vector<std::string>{"VT_USBHIDInitial() -> -1 NOT_ATTACHED"});
        if (c.content != nullptr) {
            EXPECT_EQ(demo.field(), c.content);
        }
    }
}

}  // namespace
