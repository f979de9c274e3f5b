// SPDX-License-Identifier: MIT
// A field that moves: tags in the field for the inventories their file gives, missed
// reads and a drawn order that are the same on every run, and failures forced on chosen
// calls, a write's among them cut short. The field backend on its own, on a field file.
#include "field_backend.h"
#include "field_file.h"
#include "results.h"
#include "row_name.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vt310common;
using namespace vt310sim;
using simtest::hex;
using simtest::hexOf;

namespace {

// A field backend on a field file of its own.
class OnAField {
public:
    explicit OnAField(const std::string& json) : m_path(m_scratch.path("field.json")), m_backend(m_path)
    {
        writeFile(m_path, json);
    }

    Answer call(Operation operation, const std::string& epc = {}, int bank = 0, int start = 0,
                const std::string& data = {}, int byteCount = -1)
    {
        m_epc = hex(epc);
        m_data = hex(data);
        Request request;
        request.operation = operation;
        request.epcLength = static_cast<int>(m_epc.size());
        request.epc = m_epc.data();
        request.bank = static_cast<unsigned char>(bank);
        request.start = static_cast<unsigned char>(start);
        request.byteCount = byteCount >= 0 ? byteCount : static_cast<int>(m_data.size());
        request.data = m_data.data();
        return m_backend.answer(request);
    }

    // The EPCs an inventory lists, comma-separated, or its failing result.
    std::string inventory()
    {
        const Answer answer = call(Operation::Inventory);
        if (answer.result != VT310_OK)
            return std::to_string(answer.result);
        std::string listed;
        for (std::size_t at = 0; at < answer.bytes.size(); at += 1 + answer.bytes[at]) {
            const auto first = answer.bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1;
            listed += (listed.empty() ? "" : ",") + hexOf(vt310field::Bytes(first, first + answer.bytes[at]));
        }
        return listed;
    }

    // `count` inventories, "|" between them.
    std::string inventories(int count)
    {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += (i == 0 ? "" : "|") + inventory();
        return all;
    }

    vt310field::Field saved() const
    {
        vt310field::Field field;
        std::string error;
        EXPECT_TRUE(vt310field::loadFieldFile(m_path, field, error)) << error;
        return field;
    }

    FieldBackend& backend() { return m_backend; }

private:
    ScratchFolder m_scratch{"uhf-moving-field"};
    std::string m_path;
    FieldBackend m_backend;
    vt310field::Bytes m_epc;
    vt310field::Bytes m_data;
};

struct InventoryCase {
    const char* name;
    std::string tags;        // the field's keys, then its tags
    std::string inventories; // what each inventory lists in turn, "|" between them
};

const InventoryCase kInventoryCases[] = {
    {"a field that stands still", R"("tags": [{"epc": "1111"}, {"epc": "2222"}])",
     "1111,2222|1111,2222|1111,2222|1111,2222|1111,2222|1111,2222"},
    {"tags arriving one after another",
     R"("tags": [{"epc": "1111", "present": "1-2"}, {"epc": "2222", "present": "3-4"}, {"epc": "3333", "present": "6-"}])",
     "1111|1111|2222|2222||3333"},
    {"a tag that comes back", R"("tags": [{"epc": "1111", "present": "2,4-5"}])", "|1111||1111|1111|"},
    {"a tag never in the field", R"("tags": [{"epc": "1111", "present": ""}, {"epc": "2222"}])",
     "2222|2222|2222|2222|2222|2222"},
    {"a tag that never answers", R"("tags": [{"epc": "1111", "readRate": 0}, {"epc": "2222", "readRate": 1}])",
     "2222|2222|2222|2222|2222|2222"},
    // The draws are the seed's alone: the same on every run and every architecture.
    {"missed reads, seed 7", R"("seed": 7, "tags": [{"epc": "1111", "readRate": 0.5}, {"epc": "2222", "readRate": 0.5}])",
     "1111,2222|1111,2222|1111|2222|1111,2222|1111,2222"},
    {"missed reads, seed 8", R"("seed": 8, "tags": [{"epc": "1111", "readRate": 0.5}, {"epc": "2222", "readRate": 0.5}])",
     "1111,2222|1111|1111||2222|2222"},
    {"a missed read while present",
     R"("seed": 3, "tags": [{"epc": "1111", "present": "2-5", "readRate": 0.6}])", "||1111|1111|1111|"},
    {"shuffled, seed 1", R"("order": "shuffled", "seed": 1, "tags": [{"epc": "1111"}, {"epc": "2222"}, {"epc": "3333"}])",
     "1111,3333,2222|2222,3333,1111|2222,1111,3333|2222,1111,3333|3333,1111,2222|1111,2222,3333"},
    {"in the file's order", R"("order": "file", "seed": 1, "tags": [{"epc": "1111"}, {"epc": "2222"}, {"epc": "3333"}])",
     "1111,2222,3333|1111,2222,3333|1111,2222,3333|1111,2222,3333|1111,2222,3333|1111,2222,3333"},
};

class AMovingField : public testing::TestWithParam<InventoryCase> {};

TEST_P(AMovingField, ListsTheTagsOfEachInventory)
{
    const InventoryCase& c = GetParam();
    OnAField field("{" + c.tags + "}");
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    EXPECT_EQ(field.inventories(6), c.inventories);
}

INSTANTIATE_TEST_SUITE_P(MovingField, AMovingField, testing::ValuesIn(kInventoryCases),
                         uhf_testing::rowName<InventoryCase>);

// A read or a write reaches a tag only while it is in the field: as at the last
// inventory, and before the first as at the first. A missed read is no absence.
TEST(MovingField, ACallReachesATagInTheFieldAtTheLastInventory)
{
    OnAField field(R"({"tags": [{"epc": "1111", "present": "1", "user": "0000"},
                                {"epc": "2222", "present": "2-", "user": "0000", "readRate": 0}]})");
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    EXPECT_EQ(field.call(Operation::Read, "1111", 3, 0, {}, 2).result, VT310_OK) << "before the first inventory";
    EXPECT_EQ(field.call(Operation::Read, "2222", 3, 0, {}, 2).result, VT310_ERR_NO_TAG) << "before the first inventory";
    EXPECT_EQ(field.inventory(), "1111");
    EXPECT_EQ(field.call(Operation::Write, "1111", 3, 0, "ABCD").result, VT310_OK);
    EXPECT_EQ(field.call(Operation::Write, "2222", 3, 0, "ABCD").result, VT310_ERR_NO_TAG);

    EXPECT_EQ(field.inventory(), "") << "2222 is in the field and never answers";
    EXPECT_EQ(field.call(Operation::Read, "1111", 3, 0, {}, 2).result, VT310_ERR_NO_TAG);
    const Answer missed = field.call(Operation::Write, "2222", 3, 0, "BEEF");
    EXPECT_EQ(missed.result, VT310_OK) << missed.resultText;
    // Without a selected tag, the one tag in the field: 2222 alone.
    EXPECT_EQ(field.call(Operation::WriteEpc, "3333").result, VT310_OK);

    const vt310field::Field saved = field.saved();
    ASSERT_EQ(saved.tags.size(), 2u);
    EXPECT_EQ(hexOf(saved.tags[0].epc()) + " " + hexOf(saved.tags[0].user), "1111 ABCD");
    EXPECT_EQ(hexOf(saved.tags[1].epc()) + " " + hexOf(saved.tags[1].user), "3333 BEEF");
}

TEST(MovingField, AnEpcWriteWithTwoTagsInTheFieldIsRefused)
{
    OnAField field(R"({"tags": [{"epc": "1111", "present": "1-2"}, {"epc": "2222", "present": "2-"}]})");
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    EXPECT_EQ(field.call(Operation::WriteEpc, "3333").result, VT310_OK);
    EXPECT_EQ(field.inventory(), "3333");
    EXPECT_EQ(field.inventory(), "3333,2222");
    EXPECT_EQ(field.call(Operation::WriteEpc, "4444").result, VT310_ERR_SEVERAL_TAGS);
    EXPECT_EQ(field.inventory(), "2222");
    EXPECT_EQ(field.call(Operation::WriteEpc, "4444").result, VT310_OK);
}

struct CallsCase {
    const char* name;
    std::string inject;
    Operation operation;
    std::string results;  // of five calls in turn, " " between them
};

const CallsCase kCallsCases[] = {
    {"a number fails every call", R"("read": -10)", Operation::Read, "-10 -10 -10 -10 -10"},
    {"an object without calls fails every call", R"("read": {"result": -10})", Operation::Read, "-10 -10 -10 -10 -10"},
    {"the calls given", R"("read": {"result": -10, "calls": "2,4-"})", Operation::Read, "0 -10 0 -10 -10"},
    {"no call", R"("read": {"result": -10, "calls": ""})", Operation::Read, "0 0 0 0 0"},
    {"inventories", R"("inventory": {"result": -7, "calls": "1,3"})", Operation::Inventory, "-7 0 -7 0 0"},
    {"buzzer", R"("buzzer": {"result": -1, "calls": "5"})", Operation::Buzzer, "0 0 0 0 -1"},
};

class AFailureForcedOn : public testing::TestWithParam<CallsCase> {};

// Calls count from 1 per operation: other operations' calls between them do not count.
TEST_P(AFailureForcedOn, TheCallsItNames)
{
    const CallsCase& c = GetParam();
    OnAField field(R"({"tags": [{"epc": "1111", "user": "00112233"}], "inject": {)" + c.inject + "}}");
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    std::string results;
    for (int call = 0; call < 5; ++call) {
        const Answer answer = field.call(c.operation, "1111", 3, 0, {}, 2);
        results += (call == 0 ? "" : " ") + std::to_string(answer.result);
        if (answer.result < 0) {
            EXPECT_NE(answer.resultText.find("injected"), std::string::npos) << answer.resultText;
        }
        field.call(c.operation == Operation::Buzzer ? Operation::Inventory : Operation::Buzzer);
    }
    EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(MovingField, AFailureForcedOn, testing::ValuesIn(kCallsCases), uhf_testing::rowName<CallsCase>);

// The calls and the inventories count from 1 again once the reader was let go: each
// test of a suite that opens and releases the reader meets its field afresh. An open that
// failed counts on, so that the second open may be the one that works.
TEST(MovingField, CountsFromOneAgainOnceTheReaderWasLetGo)
{
    OnAField field(R"({"tags": [{"epc": "1111", "present": "1"}], "inject": {"open": {"result": 0, "calls": "1"},
                       "read": {"result": -10, "calls": "1"}}})");
    EXPECT_EQ(field.call(Operation::Open).result, 0);
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    EXPECT_EQ(field.call(Operation::Read, "1111", 2, 0, {}, 2).result, VT310_ERR_INJECTED);
    EXPECT_EQ(field.inventories(2), "1111|");
    EXPECT_EQ(field.call(Operation::Read, "1111", 2, 0, {}, 2).result, VT310_ERR_NO_TAG) << "not in the field";
    EXPECT_EQ(field.call(Operation::Release).result, VT310_OK);

    EXPECT_EQ(field.call(Operation::Open).result, 0) << "the first open of a new hold";
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    EXPECT_EQ(field.call(Operation::Read, "1111", 2, 0, {}, 2).result, VT310_ERR_INJECTED);
    EXPECT_EQ(field.call(Operation::Read, "1111", 2, 0, {}, 2).result, VT310_OK) << "in the field as at inventory 1";
    EXPECT_EQ(field.inventories(2), "1111|");
}

// A scan's inventories, made by its callbacks, are the field's inventories too; the scan's
// end lets the reader go.
TEST(MovingField, AScansInventoriesCountToo)
{
    OnAField field(R"({"scan": {"rounds": 3, "pauseMs": 0}, "tags": [{"epc": "1111", "present": "2-"}]})");
    Request scan;
    scan.operation = Operation::Scan;
    ASSERT_EQ(field.backend().startScan(scan).result, VT310_OK);
    std::string listed;
    while (field.backend().nextScanStep())
        listed += field.inventory() + "|";
    EXPECT_EQ(listed, "|1111|1111|");
    EXPECT_EQ(field.backend().endScan(true).result, VT310_OK);
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    EXPECT_EQ(field.inventories(2), "|1111");
}

struct CutShortCase {
    const char* name;
    std::string inject;
    Operation operation;
    std::string data;        // the EPC of an EPC write, the data of a write
    std::string savedEpc;    // the tag's, then its user memory, once the write failed
    std::string savedUser;
};

// A failed write that leaves its first words written, as a tag that lost power in the
// middle of it: the EPC write's PC word comes first, then the EPC's words.
const CutShortCase kCutShortCases[] = {
    {"a user memory write, one word of three", R"("write": {"result": -10, "wordsWritten": 1})", Operation::Write,
     "AAAABBBBCCCC", "30080000", "AAAA22334455"},
    {"a user memory write, none", R"("write": {"result": -10, "wordsWritten": 0})", Operation::Write, "AAAABBBBCCCC",
     "30080000", "001122334455"},
    {"a user memory write, all its words and more", R"("write": {"result": -10, "wordsWritten": 9})", Operation::Write,
     "AAAABBBBCCCC", "30080000", "AAAABBBBCCCC"},
    {"an EPC write, the PC word alone", R"("writeEpc": {"result": -10, "wordsWritten": 1})", Operation::WriteEpc,
     "E2801105E2801105", "30080000BBBBBBBB", "001122334455"},
    {"an EPC write, the PC word and a word", R"("writeEpc": {"result": -10, "wordsWritten": 2})", Operation::WriteEpc,
     "E2801105E2801105", "E2800000BBBBBBBB", "001122334455"},
    {"an EPC write, whole", R"("writeEpc": {"result": -10, "wordsWritten": 5})", Operation::WriteEpc,
     "E2801105E2801105", "E2801105E2801105", "001122334455"},
    {"an EPC write on the second call only", R"("writeEpc": {"result": -10, "calls": "2", "wordsWritten": 2})",
     Operation::WriteEpc, "E2801105E2801105", "E2801105E2801105", "001122334455"},
};

class AWriteCutShort : public testing::TestWithParam<CutShortCase> {};

TEST_P(AWriteCutShort, LeavesItsFirstWordsWrittenAndSaved)
{
    const CutShortCase& c = GetParam();
    OnAField field(R"({"tags": [{"epc": "30080000", "pastEpc": "BBBBBBBB", "user": "001122334455"}], "inject": {)"
                   + c.inject + "}}");
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    const Answer answer = c.operation == Operation::Write ? field.call(Operation::Write, "30080000", 3, 0, c.data)
                                                          : field.call(Operation::WriteEpc, c.data);
    EXPECT_EQ(answer.result, c.inject.find("\"calls\"") == std::string::npos ? VT310_ERR_INJECTED : VT310_OK);
    const vt310field::Field saved = field.saved();
    ASSERT_EQ(saved.tags.size(), 1u);
    EXPECT_EQ(hexOf(saved.tags[0].epc()), c.savedEpc);
    EXPECT_EQ(hexOf(saved.tags[0].user), c.savedUser);
    EXPECT_EQ(field.inventory(), c.savedEpc) << "the field answers as it was saved";
}

INSTANTIATE_TEST_SUITE_P(MovingField, AWriteCutShort, testing::ValuesIn(kCutShortCases),
                         uhf_testing::rowName<CutShortCase>);

// A write moves whole 16-bit words: an odd byte count is no write a tag could take.
TEST(MovingField, AWriteOfAnOddByteCountIsABadArgument)
{
    OnAField field(R"({"tags": [{"epc": "1111", "user": "00112233"}]})");
    ASSERT_EQ(field.call(Operation::Open).result, 1);
    EXPECT_EQ(field.call(Operation::Write, "1111", 3, 0, "AABBCC").result, VT310_ERR_BAD_ARGUMENT);
    EXPECT_EQ(field.call(Operation::Write, "9999", 3, 0, "AA").result, VT310_ERR_BAD_ARGUMENT) << "before the tag is looked for";
    EXPECT_EQ(field.call(Operation::Write, "1111", 3, 0, "AABB").result, VT310_OK);
    EXPECT_EQ(hexOf(field.saved().tags[0].user), "AABB2233");
}

}  // namespace
