// SPDX-License-Identifier: MIT
// uhf-field-capture reads each tag's EPC bank, TID and PC word as well, with access
// password 0: the field it writes holds them, with the chip's EPC memory size and the
// words past its EPC, and the simulator answers the captured field's TID and EPC banks
// as the source's, every word, and refuses an EPC the chip has no room for as the source
// does. A tag whose TID read is refused, or a reader that refuses every read, still
// gives a field, without what could not be read, and says so.
#include "console_fixture.h"
#include "field.h"
#include "field_file.h"
#include "on_simulator.h"

#include "results.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>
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
    int capturedMemoryWords = vt310field::kMaxEpcWords;  // its captured `epcMemoryWords`
    const char* capturedPastEpc = nullptr;               // its captured `pastEpc`; nullptr: none
    // What an EPC of 8 words written to it gives, on the source and on the copy alike;
    // none for a tag the copy holds unlocked and the source locked.
    std::optional<int> eightWordEpcWrite = vt310common::VT310_OK;
};

void PrintTo(const BanksCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string k64ByteTid(128, 'C');

const BanksCase kBanksCases[] = {
    {"a TID of the field file", R"({"epc": "2222", "user": "0000", "tid": "E28011052000A1B2C3D4E5F6", "pc": "0DEF"})",
     "E28011052000A1B2C3D4E5F6", "0DEF", ""},
    {"the simulator's own TID", R"({"epc": "2222", "user": "0000"})", "E29FF0012000A00797F9BEF5", "0C00", ""},
    {"a TID of the most bytes a field file holds", R"({"epc": "2222", "user": "0000", "tid": ")" + k64ByteTid + R"("})",
     k64ByteTid.c_str(), "0C00", ""},
    {"a tag whose TID read is refused", R"({"epc": "2222", "user": "0011", "tid": ""})", nullptr, "0C00",
     "uhf-field-capture: tag 2222: no TID could be read (result -6); captured without one, and the simulator makes "
     "its own\n"},
    {"a tag with an access password and locked passwords",
     R"({"epc": "2222", "user": "0000", "password": "12345678", "passwordLock": "locked", "killPasswordLock": "locked",
         "epcLock": "locked", "tid": "E2801105"})",
     "E2801105", "0C00", "", vt310field::kMaxEpcWords, nullptr, std::nullopt},
    // The chip's EPC memory as read: its size, and the words past the EPC.
    {"a 96-bit chip with words past its EPC", R"({"epc": "2222", "user": "0000", "epcMemoryWords": 6, "pastEpc": "DDD90140"})",
     "E29FF0012000A00797F9BEF5", "0C00", "", 6, "DDD90140", vt310common::VT310_ERR_MEMORY_OVERRUN},
    {"a chip of its EPC alone", R"({"epc": "2222", "user": "0000", "epcMemoryWords": 1})", "E29FF0012000A00797F9BEF5",
     "0C00", "", 1, nullptr, vt310common::VT310_ERR_MEMORY_OVERRUN},
    {"an EPC shorter than it was", R"({"epc": "2222", "user": "0000", "pastEpc": "DDD9014000000000ABCD"})",
     "E29FF0012000A00797F9BEF5", "0C00", "", vt310field::kMaxEpcWords, "DDD9014000000000ABCD"},
    // Two chips of a model without a serial number, the first tag's TID on both.
    {"a TID without a serial number on both chips", R"({"epc": "2222", "user": "0000", "tid": "E2003412"})",
     "E2003412", "0C00", ""},
};

class FieldCaptureOfTheBanks : public testing::TestWithParam<BanksCase> {};

TEST_P(FieldCaptureOfTheBanks, HoldsWhatTheTagAnswered)
{
    const BanksCase& c = GetParam();
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "1111", "user": "0000", "tid": "E2003412"}, )" + c.tag + "]}");
    const std::string output = source.fieldPath() + ".captured.json";
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, c.err);

    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(contentOf(output)));
    const QJsonArray tags = document.object()["tags"].toArray();
    ASSERT_EQ(tags.size(), 2) << contentOf(output);
    EXPECT_EQ(tags[0].toObject()["tid"].toString(), "E2003412");
    EXPECT_EQ(tags[0].toObject()["pc"].toString(), "0C00");
    EXPECT_EQ(tags[0].toObject()["epcMemoryWords"].toInt(-1), vt310field::kMaxEpcWords);
    EXPECT_FALSE(tags[0].toObject().contains("pastEpc"));
    const QJsonObject second = tags[1].toObject();
    EXPECT_EQ(second["epcMemoryWords"].toInt(-1), c.capturedMemoryWords);
    EXPECT_EQ(second.contains("pastEpc"), c.capturedPastEpc != nullptr);
    if (c.capturedPastEpc != nullptr) {
        EXPECT_EQ(second["pastEpc"].toString().toStdString(), c.capturedPastEpc);
    }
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

    // The simulator answers the captured field's EPC bank as the source's, every word to
    // the chip's end, and its TID bank so too where the TID could be read; an EPC written
    // longer than the chip holds fails on both.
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
    if (c.eightWordEpcWrite) {
        const vt310field::Bytes eightWords(16, 0xE8);
        EXPECT_EQ(vt310field::writeEpc(original.tags[1], eightWords, 0), *c.eightWordEpcWrite);
        EXPECT_EQ(vt310field::writeEpc(captured.tags[1], eightWords, 0), *c.eightWordEpcWrite);
        EXPECT_EQ(bankContent(captured.tags[1], Bank::Epc), bankContent(original.tags[1], Bank::Epc));
    }
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureOfTheBanks, testing::ValuesIn(kBanksCases),
                         uhf_testing::rowName<BanksCase>);

}  // namespace
