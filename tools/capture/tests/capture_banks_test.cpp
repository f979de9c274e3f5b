// SPDX-License-Identifier: MIT
// uhf-field-capture reads each tag's TID and PC word as well, with access password 0:
// the field it writes holds them, and the simulator answers the captured field's TID
// and EPC banks as the source's. A tag whose TID read is refused, or a reader that
// refuses every read, still gives a field, without what could not be read, and says so.
#include "console_fixture.h"
#include "field.h"
#include "field_file.h"
#include "on_simulator.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <ostream>
#include <string>
#include <vector>

namespace {

using vt310field::Bank;
using vt310field::Field;

ProcessResult capture(DemoRun& source, const std::string& output)
{
    ProcessOptions options;
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + source.fieldPath()});
    options.unset = {"VT310_SIM_TRACE"};
    std::vector<std::string> command = targetCommand(UHF_CAPTURE_PROGRAM);
    command.push_back(output);
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    return result;
}

struct BanksCase {
    const char* name;
    std::string tag;            // the source's second tag, after a plain first one
    const char* capturedTid;    // the second tag's captured `tid`; nullptr: none
    const char* capturedPc;     // its captured `pc`; nullptr: none
    std::string err;            // standard error
};

void PrintTo(const BanksCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string k64ByteTid(128, 'C');

const BanksCase kBanksCases[] = {
    {"a TID of the field file", R"({"epc": "2222", "user": "00", "tid": "E28011052000A1B2C3D4E5F6", "pc": "0DEF"})",
     "E28011052000A1B2C3D4E5F6", "0DEF", ""},
    {"the simulator's own TID", R"({"epc": "2222", "user": "00"})", "E29FF0012000A00797F9BEF5", "0C00", ""},
    {"a TID of the most bytes a field file holds", R"({"epc": "2222", "user": "00", "tid": ")" + k64ByteTid + R"("})",
     k64ByteTid.c_str(), "0C00", ""},
    {"a tag whose TID read is refused", R"({"epc": "2222", "user": "0011", "tid": ""})", nullptr, "0C00",
     "uhf-field-capture: tag 2222: no TID could be read (result -6); captured without one, and the simulator makes "
     "its own\n"},
    {"a tag with an access password and locked passwords",
     R"({"epc": "2222", "user": "00", "password": "12345678", "passwordLock": "locked", "killPasswordLock": "locked",
         "epcLock": "locked", "tid": "E2801105"})",
     "E2801105", "0C00", ""},
};

class FieldCaptureOfTheBanks : public testing::TestWithParam<BanksCase> {};

TEST_P(FieldCaptureOfTheBanks, HoldsWhatTheTagAnswered)
{
    const BanksCase& c = GetParam();
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "1111", "user": "00", "tid": "E2003412"}, )" + c.tag + "]}");
    const std::string output = source.fieldPath() + ".captured.json";
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, c.err);

    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(contentOf(output)));
    const QJsonArray tags = document.object()["tags"].toArray();
    ASSERT_EQ(tags.size(), 2) << contentOf(output);
    EXPECT_EQ(tags[0].toObject()["tid"].toString(), "E2003412");
    EXPECT_EQ(tags[0].toObject()["pc"].toString(), "0C00");
    const QJsonObject second = tags[1].toObject();
    EXPECT_EQ(second.contains("tid"), c.capturedTid != nullptr);
    if (c.capturedTid != nullptr) {
        EXPECT_EQ(second["tid"].toString().toStdString(), c.capturedTid);
    }
    EXPECT_EQ(second.contains("pc"), c.capturedPc != nullptr);
    if (c.capturedPc != nullptr) {
        EXPECT_EQ(second["pc"].toString().toStdString(), c.capturedPc);
    }
    // Captured unlocked, with password 0, and nothing else of the banks' keys.
    for (const char* key : {"killPassword", "killPasswordLock", "passwordLock", "epcLock"})
        EXPECT_FALSE(second.contains(key)) << key;

    // The simulator answers the captured field's EPC bank as the source's, and its TID
    // bank so too where the TID could be read.
    Field original;
    Field captured;
    std::string error;
    ASSERT_TRUE(vt310field::loadFieldFile(source.fieldPath(), original, error)) << error;
    ASSERT_TRUE(vt310field::loadFieldFile(output, captured, error)) << error;
    ASSERT_EQ(captured.tags.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("tag " + std::to_string(i));
        EXPECT_EQ(bankContent(captured.tags[i], Bank::Epc), bankContent(original.tags[i], Bank::Epc));
        if (original.tags[i].tid && !original.tags[i].tid->empty()) {
            EXPECT_EQ(bankContent(captured.tags[i], Bank::Tid), bankContent(original.tags[i], Bank::Tid));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureOfTheBanks, testing::ValuesIn(kBanksCases),
                         uhf_testing::rowName<BanksCase>);

}  // namespace
