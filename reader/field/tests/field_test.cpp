// SPDX-License-Identifier: MIT
// The simulated reader's field: field files accepted and rejected, saving, and the Gen2
// tag model.
#include "field.h"
#include "field_file.h"
#include "inject_keys.h"
#include "operations.h"
#include "results.h"
#include "sim_test_support.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>
#include <row_name.h>

#include <cstdio>
#include <iterator>
#include <string>

using namespace vt310common;

using namespace vt310field;
using namespace simtest;

namespace {

// Drives field files through a round trip: parseField or loadFieldFile turns JSON into a Field, a
// test may change it, and fieldToJson, fieldFileContent or saveFieldFile turns it back into text
// that is compared or loaded again. The Field carries the layout it was read with, so a load
// decides how the next save looks. The tag tests skip the file and call writeBank, readBank and
// writeEpc on a Tag, checking the result code and then the memory. Tables of named rows feed
// parameterised suites, one test a row. Each test builds its own Field or Tag, so the tests can
// run in any order.
struct FieldFileCase {
    const char* name;
    std::string json;
    const char* error;  // nullptr: accepted; else a part of the error message
};

// Counts bytes, not digits, so the text is twice as long: hexBytes(62) is 124 digits, an EPC of 31
// words. A row one past a limit can then state the limit in the unit the error message uses.
std::string hexBytes(int count)
{
    return std::string(2 * count, 'A');
}

// `levels` arrays or objects, each in the one before, as deep as they go.
std::string nested(int levels, const std::string& open, const std::string& close)
{
    std::string json;
    for (int i = 0; i < levels; ++i)
        json += open;
    // The innermost value makes the closed text well-formed, since an object's key needs something
    // after its colon: two levels of arrays give [[0]]. Depth is then the sole objection to the
    // deep rows that are closed.
    json += "0";
    for (int i = 0; i < levels; ++i)
        json += close;
    return json;
}

// Row 1, "full", is also read by index in ReadsEveryKey, so new rows go after it. The error text
// is searched for as a substring, so a row may stop before the part it does not care about. The
// offsets in the nesting rows point at the bracket that opens level 33: 32 one-character arrays
// come before it, or 32 objects of 6 characters each, which is 192. "33 levels in a tag" counts
// the outer object, the tags array and the tag as 3, plus 30. The row of exactly 32 levels passes
// the depth check and fails for not being an object.
const FieldFileCase kFieldFiles[] = {
    {"empty object", "{}", nullptr},
    {"full", R"({"attached": false, "tags": [{"epc": "3008", "user": "00ff", "password": "0000ABCD", "lock": "permalocked"}],
                 "inject": {"open": 0, "read": -10, "readLength": 300},
                 "scan": {"readers": [3, 1], "rounds": 2, "pauseMs": 0, "failInventoryOnCalls": [2]}})", nullptr},
    {"empty EPC", R"({"tags": [{"epc": ""}]})", nullptr},
    {"31-word EPC", R"({"tags": [{"epc": ")" + hexBytes(62) + R"("}]})", nullptr},
    {"32-word EPC", R"({"tags": [{"epc": ")" + hexBytes(64) + R"("}]})", "tags[0].epc: 64 bytes"},
    {"odd EPC bytes", R"({"tags": [{"epc": "ABCDEF"}]})", "tags[0].epc: 3 bytes; an EPC is whole 16-bit words"},
    {"one EPC byte", R"({"tags": [{"epc": "AB"}]})", "tags[0].epc: 1 byte; an EPC is whole 16-bit words"},
    {"odd hex digits", R"({"tags": [{"epc": "ABC"}]})", "tags[0].epc: 'ABC' is not an even number of hex digits"},
    {"not hex", R"({"tags": [{"epc": "3008"}, {"epc": "XY12"}]})",
     "tags[1].epc: 'XY12' is not hex text: character 1 is 'X'"},
    {"EPC a number", R"({"tags": [{"epc": 3008}]})", "tags[0].epc: expected a hex string"},
    {"no EPC", R"({"tags": [{"user": "00"}]})", "tags[0]: missing 'epc'"},
    {"user memory too large", R"({"tags": [{"epc": "", "user": ")" + hexBytes(1025) + R"("}]})", "tags[0].user: 1025 bytes"},
    {"short password", R"({"tags": [{"epc": "", "password": "1234"}]})", "tags[0].password: expected 8 hex digits"},
    {"unknown lock", R"({"tags": [{"epc": "", "lock": "open"}]})", "tags[0].lock: expected"},
    {"unknown tag key", R"({"tags": [{"epc": "", "serial": "00"}]})", "tags[0]: unknown key 'serial'"},
    {"bad JSON", R"({"tags": [)", "not valid JSON"},
    {"not an object", "[]", "expected a JSON object"},
    {"unknown key", R"({"tag": []})", "unknown key 'tag'"},
    {"attached not a bool", R"({"attached": "yes"})", "attached: expected true or false"},
    {"tags not an array", R"({"tags": {}})", "tags: expected an array"},
    {"unknown operation", R"({"inject": {"erase": -1}})", "inject: unknown key 'erase'"},
    {"injected success", R"({"inject": {"read": 0}})", "inject.read: expected a whole number"},
    {"open forced positive", R"({"inject": {"open": 1}})", "inject.open: expected a whole number"},
    {"fractional result", R"({"inject": {"write": -1.5}})", "inject.write: expected a whole number"},
    {"negative rounds", R"({"scan": {"rounds": -1}})", "scan.rounds: expected a whole number from 0"},
    {"reader not a number", R"({"scan": {"readers": ["1"]}})", "scan.readers[0]: expected a whole number"},
    {"unknown scan key", R"({"scan": {"round": 1}})", "scan: unknown key 'round'"},
    {"odd user memory", R"({"tags": [{"epc": "", "user": "001122"}]})",
     "tags[0].user: 3 bytes; user memory is whole 16-bit words, at most 1024 bytes"},
    // A field that moves: its keys, and each refused with what is wrong.
    {"every key of a moving field", R"({"seed": -42, "order": "shuffled",
        "tags": [{"epc": "1111", "present": "1-3,6-", "readRate": 0.75}, {"epc": "2222", "present": ""}],
        "inject": {"read": {"result": -10, "calls": "2,4-5"}, "writeEpc": {"result": -9, "wordsWritten": 2}}})", nullptr},
    {"present not a string", R"({"tags": [{"epc": "", "present": 3}]})",
     "tags[0].present: expected a string of counts and ranges, as \"1-3,6-\""},
    {"present from 0", R"({"tags": [{"epc": "", "present": "0-3"}]})",
     "tags[0].present: '0-3': counts start at 1 (character 1); expected counts and ranges, as \"1-3,6-\""},
    {"present with a blank", R"({"tags": [{"epc": "", "present": "1, 3"}]})", "tags[0].present: '1, 3': character 3 is not a digit"},
    {"present backwards", R"({"tags": [{"epc": "", "present": "5-3"}]})",
     "tags[0].present: '5-3': the range at character 1 ends before it starts"},
    {"present ending in a comma", R"({"tags": [{"epc": "", "present": "1,"}]})",
     "tags[0].present: '1,': character 2 ends the text with ','"},
    {"present of another separator", R"({"tags": [{"epc": "", "present": "1;3"}]})",
     "tags[0].present: '1;3': character 2 is not ',' or '-'"},
    {"present past any count", R"({"tags": [{"epc": "", "present": "99999999999999999999"}]})",
     "tags[0].present: '99999999999999999999': the count at character 1 is too large"},
    {"read rate past 1", R"({"tags": [{"epc": "", "readRate": 1.5}]})", "tags[0].readRate: expected a number from 0 to 1"},
    {"read rate a string", R"({"tags": [{"epc": "", "readRate": "1"}]})", "tags[0].readRate: expected a number from 0 to 1"},
    {"unknown order", R"({"order": "random"})", "order: expected \"file\" or \"shuffled\""},
    {"fractional seed", R"({"seed": 1.5})", "seed: expected a whole number from -9007199254740991 to 9007199254740991"},
    {"seed past 2^53", R"({"seed": 9007199254740992})", "seed: expected a whole number from"},
    {"injection without its result", R"({"inject": {"read": {"calls": "1"}}})", "inject.read: missing 'result'"},
    {"injection of an unknown key", R"({"inject": {"read": {"result": -10, "call": "1"}}})",
     "inject.read: unknown key 'call'"},
    {"injection with a key twice", R"({"inject": {"read": {"result": -10, "result": -9}}})",
     "inject.read: duplicate key 'result'"},
    {"injected success in an object", R"({"inject": {"read": {"result": 0}}})", "inject.read.result: expected a whole number"},
    {"injected calls from 0", R"({"inject": {"read": {"result": -10, "calls": "0"}}})",
     "inject.read.calls: '0': counts start at 1"},
    {"words written by a read", R"({"inject": {"read": {"result": -10, "wordsWritten": 1}}})",
     "inject.read.wordsWritten: only a failed write or writeEpc leaves words written"},
    {"negative words written", R"({"inject": {"write": {"result": -10, "wordsWritten": -1}}})",
     "inject.write.wordsWritten: expected a whole number from 0 to 512"},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF{\"tags\": [{\"epc\": \"3008\"}]}", nullptr},
    // Nesting, however deep, is refused past 32 levels with one line (the file left open
    // as deep as it goes, or closed), and not by the depth up to them.
    {"150,000 nested arrays", std::string(150000, '['), "nested deeper than 32 levels (at offset 32)"},
    {"150,000 nested arrays closed", nested(150000, "[", "]"), "nested deeper than 32 levels (at offset 32)"},
    {"150,000 nested objects", nested(150000, R"({"a": )", "}"), "nested deeper than 32 levels (at offset 192)"},
    {"33 levels in a tag", R"({"tags": [{"epc": )" + nested(30, "[", "]") + "}]}",
     "nested deeper than 32 levels (at offset "},
    {"32 levels", nested(32, "[", "]"), "expected a JSON object at the top"},
};

// Empty because the row is all the state a test needs; the class gives the suite its name and its
// parameter type.
class FieldFileIs : public testing::TestWithParam<FieldFileCase> {};

TEST_P(FieldFileIs, AcceptedOrRejectedWithItsCause)
{
    const FieldFileCase& c = GetParam();
    Field field;
    std::string error;
    const bool ok = parseField(c.json, field, error);
    if (c.error == nullptr) {
        // The parser's message is streamed so that a row refused by mistake shows its cause.
        EXPECT_TRUE(ok) << error;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // A message has to stay on one line even when the refused text spans several lines, as
        // some rows of the table do.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// GoogleTest takes the last argument as the function that names each test, and the names it yields
// must be unique within the suite, so two rows cannot share one.
INSTANTIATE_TEST_SUITE_P(FieldFile, FieldFileIs, testing::ValuesIn(kFieldFiles), uhf_testing::rowName<FieldFileCase>);

// The result each operation's key forces.
std::map<std::string, int> resultsOf(const std::map<std::string, Injection, std::less<>>& inject)
{
    // Copies into a map with the default comparator, because the field's map uses std::less<> and
    // the two types do not compare with each other. What else an Injection holds is dropped, so
    // the comparisons that use this look at results alone.
    std::map<std::string, int> results;
    for (const auto& [key, injection] : inject)
        results.emplace(key, injection.result);
    return results;
}

TEST(FieldFile, ReadsEveryKey)
{
    Field field;
    std::string error;
    // Index 1 is the "full" row. Its values differ from what a skipped key would leave behind,
    // such as attached being false and a password that is not 0.
    ASSERT_TRUE(parseField(kFieldFiles[1].json, field, error));
    EXPECT_FALSE(field.attached);
    ASSERT_EQ(field.tags.size(), 1u);
    EXPECT_EQ(field.tags[0].epc(), hex("3008"));
    EXPECT_EQ(field.tags[0].user, hex("00ff"));
    // The file spells the password as 8 hex digits, "0000ABCD", and the tag holds it as a number,
    // so the leading zeros are gone here.
    EXPECT_EQ(field.tags[0].accessPassword, 0xABCDu);
    EXPECT_EQ(field.tags[0].userLock, LockState::PermaLocked);
    // readLength stands among the operations in the file's "inject" object but is no operation: it
    // goes to a member of its own and must not turn up in this map.
    EXPECT_EQ(resultsOf(field.inject), (std::map<std::string, int>{{"open", 0}, {"read", -10}}));
    EXPECT_EQ(field.readLength, 300);
    EXPECT_EQ(field.scan.readers, std::vector<int>({3, 1}));
    EXPECT_EQ(field.scan.rounds, 2);
    EXPECT_EQ(field.scan.pauseMs, 0);
    EXPECT_EQ(field.scan.failInventoryOnCalls, std::vector<int>({2}));
}

// The operation table names what a field file can inject: every operation's key, and
// a failure result only (0 is one for an operation that succeeds with a positive result).
class InjectsAFailureInto : public testing::TestWithParam<InjectKey> {};

TEST_P(InjectsAFailureInto, TheOperation)
{
    const InjectKey& info = GetParam();
    const std::string key(info.key);
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(R"({"inject": {")" + key + R"(": -10}})", field, error)) << error;
    EXPECT_EQ(resultsOf(field.inject), (std::map<std::string, int>{{key, -10}}));
    // An injected 0 is accepted exactly when the operation reports success by a positive number,
    // because 0 then means failure. That is why the table above takes "open": 0 but refuses
    // "read": 0. The field is reused, as this second parse is judged by its return value alone.
    EXPECT_EQ(parseField(R"({"inject": {")" + key + R"(": 0}})", field, error),
              operationInfo(info.operation).successIsPositive);
}

// The key itself becomes the test's name, so it can hold only letters, digits and underscores,
// which is what GoogleTest allows in a name.
INSTANTIATE_TEST_SUITE_P(FieldFile, InjectsAFailureInto, testing::ValuesIn(kInjectKeys),
                         [](const testing::TestParamInfo<InjectKey>& info) { return std::string(info.param.key); });

TEST(FieldFile, SavesTheTagsAndKeepsTheRest)
{
    ScratchFolder dir;
    const std::string path = dir.path("field.json");
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(R"({"tags": [{"epc": "3008"}], "inject": {"read": -10}, "scan": {"rounds": 1}})", field, error));
    // The new EPC is longer than the one parsed, 4 bytes after 2, so the save has to write the
    // tag's present state and not the text it came from.
    field.tags[0].setEpc(hex("12345678"));
    field.tags[0].user = hex("0011");
    field.tags[0].accessPassword = 0x1234ABCD;
    field.tags[0].userLock = LockState::Locked;
    ASSERT_TRUE(saveFieldFile(path, field, error)) << error;

    // A second Field, so that the values checked below can come from nowhere but the saved file.
    Field loaded;
    ASSERT_TRUE(loadFieldFile(path, loaded, error)) << error;
    ASSERT_EQ(loaded.tags.size(), 1u);
    EXPECT_EQ(loaded.tags[0].epc(), field.tags[0].epc());
    // The parsed JSON named no TID, so the tag has the one it was given at the parse. The reload
    // must arrive at the same one although the EPC beside it in the file is now another.
    EXPECT_EQ(loaded.tags[0].tid, field.tags[0].tid) << "the tag's TID changed with its EPC";
    EXPECT_EQ(loaded.tags[0].user, field.tags[0].user);
    EXPECT_EQ(loaded.tags[0].accessPassword, 0x1234ABCDu);
    EXPECT_EQ(loaded.tags[0].userLock, LockState::Locked);
    // Neither the injection nor the scan setting was touched after the parse; both must pass
    // through the save along with the changed tag.
    EXPECT_EQ(loaded.inject.at("read").result, -10);
    EXPECT_EQ(loaded.scan.rounds, 1);
}

// A row of input and the JSON its save must equal in content. Blanks and member order do not count
// here; the exact bytes are the business of LayoutCase.
struct ShapeCase {
    const char* name;
    std::string json;
    std::string saved;  // empty: the same JSON as the file
};

// Hex is in upper case and the password has its 8 digits because rapidjson compares strings
// exactly, and the rows using this expect their own text back. It must stay above kShapes, which
// is built from it: within one source file such objects are initialised in the order they are
// defined.
const std::string kFullTag = R"({"epc": "3008", "user": "00FF", "password": "0000ABCD", "lock": "permalocked"})";

// The rows pin down that a setting equal to its default is still written if the file spelled it
// out, that an empty "inject" or "scan" stays, and that a lone "rounds" does not bring "readers"
// along. The failing calls come back as 5, 2, 2, neither sorted nor freed of duplicates. One thing
// is added: a file without "tags" gains an empty array.
const ShapeCase kShapes[] = {
    {"tags only", R"({"tags": [)" + kFullTag + "]}", ""},
    {"every setting", R"({"attached": false, "tags": [)" + kFullTag + R"(],
                          "inject": {"open": 0, "read": -10, "readLength": 300},
                          "scan": {"readers": [3, 1], "rounds": 2, "pauseMs": 0, "failInventoryOnCalls": [2]}})", ""},
    {"defaults spelled out", R"({"attached": true, "tags": [], "scan": {"readers": [1], "rounds": 3, "pauseMs": 300}})", ""},
    {"one scan setting", R"({"tags": [], "scan": {"rounds": 1}})", ""},
    {"empty objects", R"({"tags": [], "inject": {}, "scan": {}})", ""},
    {"read length alone", R"({"tags": [], "inject": {"readLength": -1}})", ""},
    {"failing calls as written", R"({"tags": [], "scan": {"failInventoryOnCalls": [5, 2, 2]}})", ""},
    {"no tags", R"({"inject": {"write": -3}})", R"({"tags": [], "inject": {"write": -3}})"},
    // A tag's memory keys left at their defaults stay out: no save grows a file by them.
    {"a tag left at its defaults", R"({"tags": [{"epc": "3008"}]})", ""},
};

class FieldFileSaved : public testing::TestWithParam<ShapeCase> {};

// A save writes the settings the file spelled out and no others.
TEST_P(FieldFileSaved, KeepsTheShapeItWasWrittenIn)
{
    const ShapeCase& c = GetParam();
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(c.json, field, error)) << error;
    rapidjson::Document expected;
    expected.Parse((c.saved.empty() ? c.json : c.saved).c_str());
    // Guards the comparison below: a text that fails to parse does not yield an object, so with an
    // object on the expected side a broken save cannot compare equal to a broken row.
    ASSERT_TRUE(expected.IsObject()) << "the row's expected JSON is not an object";
    // The layout may change blanks and line breaks but no member, so both texts are held against
    // the same expected document.
    for (const JsonLayout layout : {JsonLayout::Indented, JsonLayout::Compact}) {
        const std::string saved = fieldToJson(field, layout);
        rapidjson::Document document;
        document.Parse(saved.c_str());
        // Objects compare member by member, whatever their order.
        EXPECT_TRUE(document == expected) << saved;
    }
}

INSTANTIATE_TEST_SUITE_P(FieldFile, FieldFileSaved, testing::ValuesIn(kShapes), uhf_testing::rowName<ShapeCase>);

// A save keeps the layout of the file it replaces (docs/storage.md): compact, with no
// blank or line break, stays so; any other is written indented.
struct LayoutCase {
    const char* name;
    std::string json;
    // The exact bytes expected, with any line break at the end, unlike ShapeCase, which compares
    // parsed documents.
    std::string saved;
};

// The one indented form a save produces: four spaces a level and a line break at the end. The rows
// indented otherwise, or not at all but with blanks, are expected to come out as this text.
const std::string kIndentedTag = "{\n    \"tags\": [\n        {\n            \"epc\": \"3008\"\n        }\n    ]\n}\n";

// A compact file keeps its line break at the end, or the lack of one, while a byte order mark is
// dropped. One blank or tab between the tokens is enough to make a file count as not compact. The
// indented form ends in a line break even where the input had none, as in the row of two spaces.
const LayoutCase kLayouts[] = {
    {"compact", R"({"tags":[{"epc":"3008"}]})", R"({"tags":[{"epc":"3008"}]})"},
    {"compact with a line break at its end", "{\"tags\":[{\"epc\":\"3008\"}]}\n", "{\"tags\":[{\"epc\":\"3008\"}]}\n"},
    {"compact after a byte order mark", "\xEF\xBB\xBF{\"tags\":[{\"epc\":\"3008\"}]}", R"({"tags":[{"epc":"3008"}]})"},
    {"indented", kIndentedTag, kIndentedTag},
    {"indented by two spaces", "{\n  \"tags\": [\n    {\"epc\": \"3008\"}\n  ]\n}", kIndentedTag},
    {"one line with blanks", R"({"tags": [{"epc": "3008"}]})", kIndentedTag},
    {"compact but for a tab", "{\"tags\":[{\"epc\":\t\"3008\"}]}", kIndentedTag},
};

class AFieldFilesLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(AFieldFilesLayout, IsKeptByASave)
{
    const LayoutCase& c = GetParam();
    Field field;
    std::string error;
    // The parse is what records the layout in the field; the save below is given no path and no
    // original text to look at.
    ASSERT_TRUE(parseField(c.json, field, error)) << error;
    std::string content;
    // Yields the whole text of the file without touching the disk, so a row can compare it byte
    // for byte.
    ASSERT_TRUE(fieldFileContent(field, content, error)) << error;
    EXPECT_EQ(content, c.saved);
}

INSTANTIATE_TEST_SUITE_P(FieldFile, AFieldFilesLayout, testing::ValuesIn(kLayouts), uhf_testing::rowName<LayoutCase>);

struct UnloadableCase {
    const char* name;
    // A plain function pointer, which a lambda converts to only if it captures nothing. Each
    // change breaks one rule in a field that is otherwise valid.
    void (*change)(Field&);
    // The whole message, compared for equality, not a part of it as in FieldFileCase.
    const char* error;
};

// Two of the changes reach for tags[1], so the built-in field has to keep at least two tags. Using
// [] on the injection map adds the entry if it is absent, which lets the rows inject without
// preparing the field. The limit of 1024 bytes plus one gives the 1025 in the first message.
const UnloadableCase kUnloadable[] = {
    {"user memory past the limit", [](Field& f) { f.tags[0].user.resize(kMaxUserBytes + 1); },
     "cannot save: the field would not load: tags[0]: 1025 bytes of user memory; it is whole 16-bit words, at most 1024"},
    {"user memory of an odd byte count", [](Field& f) { f.tags[0].user.resize(3); },
     "cannot save: the field would not load: tags[0]: 3 bytes of user memory; it is whole 16-bit words, at most 1024"},
    {"two tags of one TID", [](Field& f) { f.tags[1].tid = f.tags[0].tid; },
     "cannot save: the field would not load: tags[1]: the TID of tags[0]"},
    {"an odd TID", [](Field& f) { f.tags[1].tid = Bytes{0xE2}; },
     "cannot save: the field would not load: tags[1]: a TID of 1 byte"},
    {"an injected success", [](Field& f) { f.inject["read"].result = 5; },
     "cannot save: the field would not load: inject.read: a result that is no failure"},
    {"an injected operation of none", [](Field& f) { f.inject["erase"].result = -1; },
     "cannot save: the field would not load: inject: unknown key 'erase'"},
};

class AFieldTheLoaderWouldRefuse : public testing::TestWithParam<UnloadableCase> {};

// What a save writes, the loader takes: a field it would refuse is not written.
TEST_P(AFieldTheLoaderWouldRefuse, IsNotSaved)
{
    const UnloadableCase& c = GetParam();
    Field field = builtinField();
    // Starts from a field that loads, so the error can come from the row's change alone. A second
    // fault in the built-in field could be reported first and hide it.
    c.change(field);
    std::string content;
    std::string error;
    EXPECT_FALSE(fieldFileContent(field, content, error));
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(FieldFile, AFieldTheLoaderWouldRefuse, testing::ValuesIn(kUnloadable),
                         uhf_testing::rowName<UnloadableCase>);

TEST(FieldFile, ASaveThatFailsSaysWhy)
{
    Field field = builtinField();
    std::string error;
    // The folder does not exist, so the failure comes from writing the file and not from the
    // field, which is valid.
    EXPECT_FALSE(saveFieldFile("/nonexistent-folder/field.json", field, error));
    EXPECT_NE(error.find("cannot save"), std::string::npos) << error;
}

// A field of `tags` tags with 1 KiB of user memory each: about 2.1 KB a tag as compact
// JSON, about 100 bytes more indented.
Field fieldOfLargeTags(int tags)
{
    Field field;
    for (int i = 0; i < tags; ++i) {
        // The tag's number goes into a two-byte EPC, high byte first: for tag 300 the sum is
        // 0x312C, giving the bytes 31 and 2C. The cast of the second element keeps its low byte
        // alone. Each EPC is four hex digits whatever the number, which keeps the tags equally
        // large in JSON.
        Tag tag = tagWithEpc({std::uint8_t((0x3000 + i) >> 8), std::uint8_t(0x3000 + i)});
        tag.user = Bytes(kMaxUserBytes, 0x5A);
        field.tags.push_back(tag);
    }
    return field;
}

// The most such tags whose compact JSON stays within the size limit. Every tag adds as
// many bytes as the next.
int mostLargeTagsThatFit()
{
    // Measures real output, so the count follows any change in what a save writes for a tag.
    const auto compactSize = [](int tags) {
        return static_cast<std::int64_t>(fieldToJson(fieldOfLargeTags(tags), JsonLayout::Compact).size());
    };
    const std::int64_t one = compactSize(1);
    // The difference between two tags and one, so it includes the comma that each tag after the
    // first brings.
    const std::int64_t perTag = compactSize(2) - one;
    // The first tag is counted with the JSON around it, and the rest of the limit is divided by
    // the size of a further tag, rounding down. If one tag made 2100 bytes and the next added
    // 2090, then (1048576 - 2100) / 2090 gives 500, and the answer is 501.
    const int tags = 1 + static_cast<int>((kMaxFieldFileBytes - one) / perTag);
    // The two checks test the estimate from both sides: this many tags fit and one more does not.
    // The tests that rely on standing right at the limit would otherwise prove nothing.
    EXPECT_LE(compactSize(tags), kMaxFieldFileBytes);
    EXPECT_GT(compactSize(tags + 1), kMaxFieldFileBytes);
    return tags;
}

// What a save writes, the loader takes: a field whose indented JSON would exceed the
// size limit is written compact.
TEST(FieldFile, ASaveOverTheLimitIndentedIsWrittenCompactAndLoads)
{
    const int tags = mostLargeTagsThatFit();
    const Field field = fieldOfLargeTags(tags);
    // The precondition of the test: were the indented text within the limit, the save would have
    // no reason to turn to the compact one.
    ASSERT_GT(static_cast<std::int64_t>(fieldToJson(field, JsonLayout::Indented).size()), kMaxFieldFileBytes);

    ScratchFolder dir;
    const std::string path = dir.path("field.json");
    std::string error;
    ASSERT_TRUE(saveFieldFile(path, field, error)) << error;
    Field loaded;
    ASSERT_TRUE(loadFieldFile(path, loaded, error)) << error;
    EXPECT_EQ(loaded.tags.size(), static_cast<std::size_t>(tags));
}

// A compact field file just under the size limit whose tags leave their access
// password and lock out (a save once wrote them into every tag): a change of user memory
// saves, compact and the same size, and the file loads.
TEST(FieldFile, ACompactFileNearTheLimitTakesAChangeAndStaysCompact)
{
    // Equal to the limit named in the loader's refusal, so there is no room at all: one byte more
    // in the saved text and the file would not load again.
    constexpr std::size_t kSize = 1048536;
    // Tags of 1 KiB of user memory, the last smaller: 10 + 25 bytes a tag + its user
    // memory's hex.
    std::string json;
    // Looks for a number of tags that leaves the last one a user memory of 0 to 1024 bytes. The
    // fixed 10 is the 11 characters around the tags less the comma the first tag lacks. The number
    // goes up by two because 25 times an odd number is odd, and the remainder could not be halved
    // into whole bytes. It ends at 506 tags: 1048576 - 10 - 12650 - 1034240 leaves 1676 digits, or
    // 838 bytes, which is also a whole number of words.
    for (int tags = 2; json.empty(); tags += 2) {
        const long long lastUser = (static_cast<long long>(kSize) - 10 - 25LL * tags - 2048LL * (tags - 1)) / 2;
        if (lastUser < 0 || lastUser > kMaxUserBytes)
            continue;
        json = R"({"tags":[)";
        for (int i = 0; i < tags; ++i) {
            char epc[12];
            // Four digits for each tag, from 3000 to 31F9 here; the 25 bytes a tag in the sum
            // above count on that width.
            std::snprintf(epc, sizeof epc, "%04X", 0x3000 + i);
            json += std::string(i == 0 ? "" : ",") + R"({"epc":")" + epc + R"(","user":")"
                    + hexBytes(i + 1 < tags ? kMaxUserBytes : static_cast<int>(lastUser)) + R"("})";
        }
        json += "]}";
    }
    // Confirms the arithmetic before anything is saved; a file of another size would not stand at
    // the limit.
    ASSERT_EQ(json.size(), kSize);
    ScratchFolder dir;
    const std::string path = dir.path("field.json");
    writeFile(path, json);
    Field field;
    std::string error;
    ASSERT_TRUE(loadFieldFile(path, field, error)) << error;
    // Overwrites the first 10 bytes of the first tag's user memory in place. The memory keeps its
    // length, so its hex does too, and the saved file has to match the old size exactly.
    ASSERT_EQ(writeBank(field.tags[0], 3, 0, hex("00112233445566778899"), 0), VT310_OK);
    ASSERT_TRUE(saveFieldFile(path, field, error)) << error;
    const std::string saved = contentOf(path);
    EXPECT_EQ(saved.size(), kSize);
    EXPECT_EQ(saved.find_first_of(" \n"), std::string::npos) << "not compact";
    const std::string written = R"({"tags":[{"epc":"3000","user":"00112233445566778899)";
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // prefix has "user" directly after "epc", which shows that no password or lock was slipped in
    // between.
    EXPECT_EQ(saved.rfind(written, 0), 0u) << saved.substr(0, written.size());
    Field loaded;
    ASSERT_TRUE(loadFieldFile(path, loaded, error)) << error;
    EXPECT_EQ(loaded.tags.size(), field.tags.size());
}

// An indented field file that a change takes past the size limit is written compact, and
// stays compact at the next save.
TEST(FieldFile, AnIndentedFileOverTheLimitStaysCompact)
{
    const int tags = mostLargeTagsThatFit();
    ScratchFolder dir;
    const std::string path = dir.path("field.json");
    std::string error;
    // This save is the one forced into compact form, since the field's indented JSON is over the
    // limit.
    ASSERT_TRUE(saveFieldFile(path, fieldOfLargeTags(tags), error)) << error;
    Field loaded;
    ASSERT_TRUE(loadFieldFile(path, loaded, error)) << error;
    // The file holds no note of having once been indented; the load sees compact text and records
    // that.
    ASSERT_EQ(loaded.layout.json, JsonLayout::Compact);
    // With a single tag left, the indented form would fit easily, so compact output below can only
    // come from the recorded layout and not from the limit.
    loaded.tags.resize(1);
    ASSERT_TRUE(saveFieldFile(path, loaded, error)) << error;
    EXPECT_EQ(contentOf(path).find_first_of(" \n"), std::string::npos) << contentOf(path).substr(0, 200);
}

// A field too large even as compact JSON is not saved: the file keeps its content and
// no temporary file is left.
TEST(FieldFile, ASaveTheLoaderWouldRefuseFailsAndChangesNothing)
{
    // One tag past the most that fit, so even the compact form is too large and no layout is left
    // to fall back on.
    const int tags = mostLargeTagsThatFit() + 1;
    ScratchFolder dir;
    const std::string path = dir.path("field.json");
    // Gives the file a known content, so that a save which truncated or replaced it before failing
    // would be noticed.
    writeFile(path, "{}");

    std::string error;
    EXPECT_FALSE(saveFieldFile(path, fieldOfLargeTags(tags), error));
    EXPECT_NE(error.find("cannot save"), std::string::npos) << error;
    EXPECT_EQ(contentOf(path), "{}");
    // The name a save would use for its temporary file, spelled out here; if the suffix changes,
    // this check passes without testing anything.
    EXPECT_FALSE(std::filesystem::exists(path + ".saving"));
}

TEST(FieldFile, AFileOverTheLimitIsRefused)
{
    ScratchFolder dir;
    const std::string path = dir.path("field.json");
    // Valid JSON padded with blanks inside the object, 11 + 1048576 + 1 bytes in all. Nothing but
    // its size can be the reason to refuse it.
    writeFile(path, "{\"tags\": []" + std::string(kMaxFieldFileBytes, ' ') + "}");
    Field field;
    std::string error;
    EXPECT_FALSE(loadFieldFile(path, field, error));
    EXPECT_NE(error.find("a field file is at most 1048576"), std::string::npos) << error;
}

TEST(FieldFile, MissingFileIsAnError)
{
    Field field;
    std::string error;
    EXPECT_FALSE(loadFieldFile("/nonexistent-folder/field.json", field, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

// A password of 0 stands for none, both on the tag and in the call.
struct WriteCase {
    const char* name;
    LockState lock;
    std::uint32_t tagPassword;
    std::uint32_t givenPassword;
    int result;
};

constexpr std::uint32_t kPassword = 0x12345678;
// The password is judged before the lock: a wrong one is refused as wrong on an unlocked tag and
// on a locked one alike. Giving none is fine until the memory is locked, and a locked tag whose
// own password is 0 still takes the write. Under a permanent lock even the right password does not
// help.
const WriteCase kWriteCases[] = {
        {"unlocked, no password", LockState::Unlocked, 0, 0, VT310_OK},
        {"unlocked, password not given", LockState::Unlocked, kPassword, 0, VT310_OK},
        {"unlocked, right password", LockState::Unlocked, kPassword, kPassword, VT310_OK},
        {"unlocked, wrong password", LockState::Unlocked, kPassword, 0x11111111, VT310_ERR_WRONG_PASSWORD},
        {"locked, right password", LockState::Locked, kPassword, kPassword, VT310_OK},
        {"locked, password not given", LockState::Locked, kPassword, 0, VT310_ERR_MEMORY_LOCKED},
        {"locked, wrong password", LockState::Locked, kPassword, 0x11111111, VT310_ERR_WRONG_PASSWORD},
        {"locked, tag without password", LockState::Locked, 0, 0, VT310_OK},
        {"permalocked, right password", LockState::PermaLocked, kPassword, kPassword, VT310_ERR_MEMORY_LOCKED},
        {"permalocked, no password", LockState::PermaLocked, 0, 0, VT310_ERR_MEMORY_LOCKED},
};

class UserMemoryWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(UserMemoryWrite, FollowsTheLockAndPassword)
{
    const WriteCase& c = GetParam();
    const Bytes before = hex("FFFFFFFF");
    const Bytes data = hex("0011");
    Tag tag;
    tag.user = before;
    tag.userLock = c.lock;
    tag.accessPassword = c.tagPassword;
    // Bank 3 is user memory and the start counts words, so word 1 is byte 2: FFFFFFFF becomes
    // FFFF0011, with the first word untouched.
    EXPECT_EQ(writeBank(tag, 3, 1, data, c.givenPassword), c.result);
    EXPECT_EQ(tag.user, c.result == VT310_OK ? hex("FFFF0011") : before);
    // Reads are always allowed.
    Bytes read;
    // Reads with no password even from a locked tag, and so also shows that the bank returns just
    // what the tag holds after the write or its refusal.
    EXPECT_EQ(readBank(tag, 3, 0, 4, 0, read), VT310_OK);
    EXPECT_EQ(read, tag.user);
}

INSTANTIATE_TEST_SUITE_P(TagModel, UserMemoryWrite, testing::ValuesIn(kWriteCases), uhf_testing::rowName<WriteCase>);

// The start is in words and the length in bytes, so an access fits when 2 * wordStart + byteCount
// is at most userBytes. On the 64-byte chip, word 27 and 10 bytes end at 54 + 10 = 64 and fit;
// word 28 ends at 66 and does not.
struct AccessCase {
    const char* name;
    int userBytes;
    int wordStart;
    int byteCount;
    int result;       // of a read
    // Differs from the read's result where the byte count is odd: reading 1 byte at word 4
    // succeeds, while writing it is a bad argument.
    int writeResult;
};

// A write moves whole 16-bit words: one of an odd byte count is refused, as no tag could
// take it, before its place is looked at.
const AccessCase kAccessCases[] = {
        {"whole memory", 10, 0, 10, VT310_OK, VT310_OK},
        {"last word", 10, 4, 2, VT310_OK, VT310_OK},
        {"one byte past the end", 10, 0, 11, VT310_ERR_MEMORY_OVERRUN, VT310_ERR_BAD_ARGUMENT},
        {"one word past the end", 10, 0, 12, VT310_ERR_MEMORY_OVERRUN, VT310_ERR_MEMORY_OVERRUN},
        {"starting at the end", 10, 5, 1, VT310_ERR_MEMORY_OVERRUN, VT310_ERR_BAD_ARGUMENT},
        {"a word starting at the end", 10, 5, 2, VT310_ERR_MEMORY_OVERRUN, VT310_ERR_MEMORY_OVERRUN},
        {"the first byte of the last word", 10, 4, 1, VT310_OK, VT310_ERR_BAD_ARGUMENT},
        {"start far beyond", 10, 255, 10, VT310_ERR_MEMORY_OVERRUN, VT310_ERR_MEMORY_OVERRUN},
        {"nothing from none", 0, 0, 0, VT310_OK, VT310_OK},
        {"a chip without user memory", 0, 0, 10, VT310_ERR_MEMORY_OVERRUN, VT310_ERR_MEMORY_OVERRUN},
        {"64-byte chip, read at its end", 64, 27, 10, VT310_OK, VT310_OK},
        {"64-byte chip, one word past", 64, 28, 10, VT310_ERR_MEMORY_OVERRUN, VT310_ERR_MEMORY_OVERRUN},
};

class UserMemoryAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(UserMemoryAccess, PastTheEndIsAnOverrun)
{
    const AccessCase& c = GetParam();
    Tag tag;
    tag.user = Bytes(c.userBytes, 0x5A);
    Bytes read;
    // The read comes before the write, so it sees the fill value and not the bytes written below.
    EXPECT_EQ(readBank(tag, 3, c.wordStart, c.byteCount, 0, read), c.result);
    if (c.result == VT310_OK) {
        EXPECT_EQ(read, Bytes(c.byteCount, 0x5A));
    }
    // Writes 0x01 over a fill of 0x5A, so that even a partly done write would show in the
    // comparison after a refusal.
    EXPECT_EQ(writeBank(tag, 3, c.wordStart, Bytes(c.byteCount, 0x01), 0), c.writeResult);
    // A write never lengthens or shortens the memory, whether it is taken or refused.
    EXPECT_EQ(tag.user.size(), static_cast<std::size_t>(c.userBytes));
    if (c.writeResult != VT310_OK) {
        EXPECT_EQ(tag.user, Bytes(c.userBytes, 0x5A)) << "a refused write changed the memory";
    }
}

INSTANTIATE_TEST_SUITE_P(TagModel, UserMemoryAccess, testing::ValuesIn(kAccessCases), uhf_testing::rowName<AccessCase>);

struct EpcCase {
    const char* name;
    int epcBytes;
    int result;
    std::uint16_t pc;  // PC word after the write, for a tag with user memory
};

// The PC word holds the EPC's length in words in its top five bits, and 0x0400 marks user memory:
// six words give 6 << 11 = 0x3000, plus 0x0400 is 0x3400. Five bits end at 31, which gives 0xFC00,
// so 32 words are a bad argument. The refused rows expect 0x3400, the value from before the write.
// The row of 31 words also needs tagWithEpc to supply a tag with room for 62 bytes of EPC.
const EpcCase kEpcCases[] = {
        {"two words", 4, VT310_OK, 0x1400},
        {"six words", 12, VT310_OK, 0x3400},
        {"thirty-one words", 62, VT310_OK, 0xFC00},
        {"no words", 0, VT310_OK, 0x0400},
        {"odd bytes", 3, VT310_ERR_BAD_ARGUMENT, 0x3400},
        {"thirty-two words", 64, VT310_ERR_BAD_ARGUMENT, 0x3400},
};

class EpcWrite : public testing::TestWithParam<EpcCase> {};

TEST_P(EpcWrite, IsWholeWordsAndSetsThePcLength)
{
    const EpcCase& c = GetParam();
    Tag tag = tagWithEpc(Bytes(12, 0x30));
    // Gives the tag user memory, which sets 0x0400 in the PC word. The bytes are all zero, so the
    // bit follows from having the memory and not from what is in it.
    tag.user = Bytes(8, 0);
    // The refused rows compare with this value, so it has to hold before the write for them to
    // show that nothing changed.
    ASSERT_EQ(tag.pcWord(), 0x3400);
    EXPECT_EQ(writeEpc(tag, Bytes(c.epcBytes, 0x12), 0), c.result);
    EXPECT_EQ(tag.pcWord(), c.pc);
}

INSTANTIATE_TEST_SUITE_P(TagModel, EpcWrite, testing::ValuesIn(kEpcCases), uhf_testing::rowName<EpcCase>);

TEST(TagModel, ThePcLengthOfATagWithoutUserMemory)
{
    const Tag withoutUserMemory = tagWithEpc(Bytes(12, 0x30));
    // The same six-word EPC as in EpcWrite, but without the 0x0400 of user memory: 6 << 11 alone.
    EXPECT_EQ(withoutUserMemory.pcWord(), 0x3000);
}

TEST(TagModel, EpcWriteChecksTheAccessPassword)
{
    Tag tag = tagWithEpc(hex("3008"));
    tag.accessPassword = 0xCAFEF00D;
    // The test sets no lock, yet the wrong password is refused, as it is for user memory. The EPC
    // is checked after it because a refusal must leave the old one in place.
    EXPECT_EQ(writeEpc(tag, hex("1234"), 0x11111111), VT310_ERR_WRONG_PASSWORD);
    EXPECT_EQ(tag.epc(), hex("3008"));
    EXPECT_EQ(writeEpc(tag, hex("1234"), 0xCAFEF00D), VT310_OK);
    EXPECT_EQ(tag.epc(), hex("1234"));
}

}  // namespace
