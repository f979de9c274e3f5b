// SPDX-License-Identifier: MIT
// The field file's keys of the memory banks (killPassword, the lock of each password and
// of the EPC bank, pc, tid): accepted, refused with one line naming the tag and the key,
// kept by a save; and every field file written before them saving to the same bytes as
// it did then (saved-before/: each file and what a save wrote from it before).
#include "field.h"
#include "field_file.h"
#include "results.h"
#include "sim_test_support.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>
#include <row_name.h>

#include <string>
#include <vector>

using namespace vt310common;

using namespace vt310field;
using simtest::hex;

namespace {

std::string withTag(const std::string& keys)
{
    return R"({"tags": [{"epc": "3008"}, {"epc": "300833B2")" + (keys.empty() ? "" : ", " + keys) + "}]}";
}

struct KeyCase {
    const char* name;
    std::string json;
    std::string error;  // empty: accepted; else the whole error
};

const KeyCase kKeyCases[] = {
    {"kill password", withTag(R"("killPassword": "CAFEF00D")"), ""},
    {"every lock", withTag(R"("killPasswordLock": "permalocked", "passwordLock": "locked", "epcLock": "unlocked")"),
     ""},
    {"PC word", withTag(R"("pc": "2123")"), ""},
    {"TID of six words", withTag(R"("tid": "E28011052000A1B2C3D4E5F6")"), ""},
    {"TID of thirty-two words", withTag(R"("tid": ")" + std::string(128, 'E') + R"(")"), ""},
    {"no TID memory", withTag(R"("tid": "")"), ""},
    {"kill password too short", withTag(R"("killPassword": "1234")"),
     "tags[1].killPassword: expected 8 hex digits (32 bits)"},
    {"kill password not hex", withTag(R"("killPassword": "KILLKILL")"),
     "tags[1].killPassword: 'KILLKILL' is not hex text: character 1 is 'K'"},
    {"kill password a number", withTag(R"("killPassword": 0)"), "tags[1].killPassword: expected a hex string"},
    {"kill password lock unknown", withTag(R"("killPasswordLock": "open")"),
     R"(tags[1].killPasswordLock: expected "unlocked", "locked", "permalocked" or "permaunlocked")"},
    {"access password lock not a string", withTag(R"("passwordLock": true)"),
     R"(tags[1].passwordLock: expected "unlocked", "locked", "permalocked" or "permaunlocked")"},
    {"EPC lock unknown", withTag(R"("epcLock": "Locked")"),
     R"(tags[1].epcLock: expected "unlocked", "locked", "permalocked" or "permaunlocked")"},
    {"PC word of three digits", withTag(R"("pc": "300")"), "tags[1].pc: '300' is not an even number of hex digits"},
    {"PC word of one byte", withTag(R"("pc": "30")"), "tags[1].pc: expected 4 hex digits (16 bits)"},
    {"TID of odd bytes", withTag(R"("tid": "E28011")"),
     "tags[1].tid: 3 bytes; a TID is whole 16-bit words, at most 64 bytes"},
    {"TID of thirty-three words", withTag(R"("tid": ")" + std::string(132, 'E') + R"(")"),
     "tags[1].tid: 66 bytes; a TID is whole 16-bit words, at most 64 bytes"},
    {"TID not hex", withTag(R"("tid": "E2 80")"), "tags[1].tid: 'E2 80' is not hex text: character 3 is ' '"},
    {"TID a list", withTag(R"("tid": ["E280"])"), "tags[1].tid: expected a hex string"},
    // A chip's EPC memory, and what it holds past the EPC.
    {"a 96-bit chip", withTag(R"("epcMemoryWords": 6)"), ""},
    {"a chip of no EPC memory", R"({"tags": [{"epc": "", "epcMemoryWords": 0}]})", ""},
    {"words past the EPC", withTag(R"("epcMemoryWords": 6, "pastEpc": "DDD901400000")"), ""},
    {"an EPC longer than the chip", withTag(R"("epcMemoryWords": 1)"),
     "tags[1].epc: 2 words; the chip's EPC memory holds 1 word"},
    {"words past the EPC beyond the chip", withTag(R"("epcMemoryWords": 6, "pastEpc": "0000000000000000112233")"),
     "tags[1].pastEpc: 11 bytes; the memory past the EPC is whole 16-bit words, at most 62 bytes"},
    {"more words past the EPC than the chip holds", withTag(R"("epcMemoryWords": 6, "pastEpc": "00000000000000000000")"),
     "tags[1].pastEpc: 5 words past the EPC's 2; the chip's EPC memory holds 6 words"},
    {"a chip larger than a PC word can say", withTag(R"("epcMemoryWords": 32)"),
     "tags[1].epcMemoryWords: expected a whole number from 0 to 31"},
    {"permanently unlocked", withTag(R"("lock": "permaunlocked", "epcLock": "permaunlocked")"), ""},
    // The file as data: each key once, each message one line, a bad value named.
    {"tags twice", R"({"tags": [{"epc": "1111"}, {"epc": "2222"}], "tags": [{"epc": "3333"}]})",
     "duplicate key 'tags'"},
    {"an EPC twice in a tag", withTag(R"("epc": "3008")"), "tags[1]: duplicate key 'epc'"},
    {"an inject key twice", R"({"inject": {"read": -1, "read": -2}})", "inject: duplicate key 'read'"},
    {"a scan key twice", R"({"scan": {"rounds": 1, "rounds": 2}})", "scan: duplicate key 'rounds'"},
    {"a TID two tags give", R"({"tags": [{"epc": "1111", "tid": "E280"}, {"epc": "2222", "tid": "E280"}]})",
     "tags[1].tid: the TID of tags[0]; only a TID whose class and XTID header say it has no serial number may "
     "repeat"},
    {"a new line in an unknown key", withTag(R"("ser\nial": "00")"), R"(tags[1]: unknown key 'ser\nial')"},
    {"an escape sequence in an unknown key", withTag(R"("\u001b[2Jx": "00")"), R"(tags[1]: unknown key '\x1B[2Jx')"},
    {"a long unknown key", withTag("\"" + std::string(300000, 'k') + "\": 0"),
     "tags[1]: unknown key '" + std::string(40, 'k') + "...'"},
    {"control characters in a bad value", withTag(R"("lock": "\t\u0007")"),
     R"(tags[1].lock: expected "unlocked", "locked", "permalocked" or "permaunlocked")"},
    {"a long value that is not hex", withTag(R"("user": ")" + std::string(1000, '0') + R"(\u001b")"),
     "tags[1].user: '" + std::string(40, '0') + "...' is not hex text: character 1001 is '\\x1B'"},
    {"eight digits, one not hex", withTag(R"("tid": "E28011G5")"),
     "tags[1].tid: 'E28011G5' is not hex text: character 7 is 'G'"},
};

class BankKey : public testing::TestWithParam<KeyCase> {};

// A refused file leaves the field as it was.
TEST(FieldFile, ARefusedFileLeavesTheFieldAsItWas)
{
    Field field = builtinField();
    const std::string before = fieldToJson(field);
    std::string error;
    EXPECT_FALSE(parseField(R"({"tags": [{"epc": "1111"}, {"epc": "2222"}], "tags": []})", field, error));
    EXPECT_EQ(fieldToJson(field), before);
}

TEST_P(BankKey, IsAcceptedOrRefusedNamingTheTagAndKey)
{
    const KeyCase& c = GetParam();
    Field field;
    std::string error;
    const bool ok = parseField(c.json, field, error);
    if (c.error.empty()) {
        EXPECT_TRUE(ok) << error;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(FieldFile, BankKey, testing::ValuesIn(kKeyCases), uhf_testing::rowName<KeyCase>);

TEST(FieldFile, ReadsTheBankKeys)
{
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(withTag(R"("user": "0000", "password": "12345678", "killPassword": "CAFEF00D",
                                      "killPasswordLock": "permalocked", "passwordLock": "locked", "epcLock": "locked",
                                      "pc": "0123", "tid": "E28011052000A1B2C3D4E5F6")"),
                           field, error))
        << error;
    const Tag& tag = field.tags[1];
    EXPECT_EQ(tag.killPassword, 0xCAFEF00Du);
    EXPECT_EQ(tag.killPasswordLock, LockState::PermaLocked);
    EXPECT_EQ(tag.accessPasswordLock, LockState::Locked);
    EXPECT_EQ(tag.epcLock, LockState::Locked);
    EXPECT_EQ(tag.userLock, LockState::Unlocked);
    // The length and the user-memory indicator are the tag's own; the other bits are the file's.
    EXPECT_EQ(tag.pcWord(), 0x1000 | 0x0400 | 0x0123);
    EXPECT_EQ(bankContent(tag, Bank::Tid), hex("E28011052000A1B2C3D4E5F6"));
    // The tag beside it has the defaults, and a TID of the simulator's own.
    const Tag& plain = field.tags[0];
    EXPECT_EQ(plain.killPassword, 0u);
    EXPECT_EQ(plain.killPasswordLock, LockState::Unlocked);
    EXPECT_EQ(plain.accessPasswordLock, LockState::Unlocked);
    EXPECT_EQ(plain.epcLock, LockState::Unlocked);
    EXPECT_EQ(plain.pcWord(), 0x0800);
    const Bytes tid = bankContent(plain, Bank::Tid);
    ASSERT_EQ(tid.size(), 12u);
    EXPECT_EQ(simtest::hexOf(Bytes(tid.begin(), tid.begin() + 6)), "E29FF0012000");
    EXPECT_EQ(tid, derivedTid(hex("3008"), 0));
}

struct SavedKeysCase {
    const char* name;
    std::string json;
    std::string saved;  // the second tag as a save writes it
};

// A tag the file left without user memory, access password and lock is saved without
// them too; spelled out at their defaults, they are kept (the row of the defaults).
const SavedKeysCase kSavedKeys[] = {
    {"none of them", withTag(""), R"({"epc": "300833B2"})"},
    {"the memory's defaults spelled out", withTag(R"("user": "", "password": "00000000", "lock": "unlocked")"),
     R"({"epc": "300833B2", "user": "", "password": "00000000", "lock": "unlocked"})"},
    {"every one as written", withTag(R"("killPassword": "CAFEF00D", "killPasswordLock": "locked",
                                        "passwordLock": "permalocked", "epcLock": "locked", "pc": "1123",
                                        "tid": "E2801105")"),
     R"({"epc": "300833B2", "killPassword": "CAFEF00D", "killPasswordLock": "locked",
        "passwordLock": "permalocked", "epcLock": "locked", "pc": "1123", "tid": "E2801105"})"},
    {"defaults spelled out", withTag(R"("killPassword": "00000000", "killPasswordLock": "unlocked",
                                        "passwordLock": "unlocked", "epcLock": "unlocked", "pc": "1000")"),
     R"({"epc": "300833B2", "killPassword": "00000000", "killPasswordLock": "unlocked",
        "passwordLock": "unlocked", "epcLock": "unlocked", "pc": "1000"})"},
    {"the PC word's length as the EPC says", withTag(R"("pc": "F800")"),
     R"({"epc": "300833B2", "pc": "1000"})"},
    {"an empty TID", withTag(R"("tid": "")"), R"({"epc": "300833B2", "tid": ""})"},
};

class FieldFileSavesBankKeys : public testing::TestWithParam<SavedKeysCase> {};

// A save writes the keys the file spelled out, with the values the tag holds, and no others.
TEST_P(FieldFileSavesBankKeys, AsTheFileSpelledThem)
{
    const SavedKeysCase& c = GetParam();
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(c.json, field, error)) << error;
    rapidjson::Document expected;
    expected.Parse(c.saved.c_str());
    ASSERT_TRUE(expected.IsObject()) << "the row's expected JSON is not an object";
    const std::string json = fieldToJson(field);
    rapidjson::Document saved;
    saved.Parse(json.c_str());
    ASSERT_TRUE(saved.IsObject() && saved["tags"].IsArray() && saved["tags"].Size() == 2) << json;
    // Objects compare member by member, whatever their order.
    EXPECT_TRUE(saved["tags"][1] == expected) << json;
}

INSTANTIATE_TEST_SUITE_P(FieldFile, FieldFileSavesBankKeys, testing::ValuesIn(kSavedKeys),
                         uhf_testing::rowName<SavedKeysCase>);

// What a program changes in the banks, a save keeps: a kill password, the PC word's bits.
TEST(FieldFile, ASaveKeepsWhatWasWrittenIntoTheBanks)
{
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(withTag(""), field, error)) << error;
    Tag& tag = field.tags[1];
    ASSERT_EQ(writeBank(tag, 0, 0, hex("CAFEF00D"), 0), VT310_OK);
    ASSERT_EQ(writeBank(tag, 1, 1, hex("1001"), 0), VT310_OK);
    Field reloaded;
    ASSERT_TRUE(parseField(fieldToJson(field), reloaded, error)) << error;
    EXPECT_EQ(reloaded.tags[1].killPassword, 0xCAFEF00Du);
    EXPECT_EQ(reloaded.tags[1].pcWord(), 0x1001);
    EXPECT_EQ(bankContent(reloaded.tags[1], Bank::Epc), bankContent(tag, Bank::Epc));
}

// --- the TID a field gives a tag ---

struct TidCase {
    const char* name;
    std::string first;     // a field file
    int firstTag;
    std::string second;    // another; empty: the first with its first tag's EPC written, saved, loaded
    int secondTag;
    bool same;             // whether the two tags' TIDs are the same
};

const std::string kA = R"({"epc": "300833B2DDD9014000000000"})";
const std::string kB = R"({"epc": "E2801105"})";
const std::string kC = R"({"epc": "1234"})";

std::string fieldOf(const std::vector<std::string>& tags)
{
    std::string json = R"({"tags": [)";
    for (const std::string& tag : tags)
        json += (&tag == &tags.front() ? "" : ", ") + tag;
    return json + "]}";
}

const TidCase kTidCases[] = {
    {"a tag before it removed", fieldOf({kA, kB}), 1, fieldOf({kB}), 0, true},
    {"a tag added before it", fieldOf({kB}), 0, fieldOf({kC, kA, kB}), 2, true},
    {"its EPC written, saved and loaded again", fieldOf({kA, kB}), 0, "", 0, true},
    {"the first tags of two fields", fieldOf({kA}), 0, fieldOf({kB}), 0, false},
    {"two tags of the same EPC", fieldOf({kA, kA}), 0, fieldOf({kA, kA}), 1, false},
    {"a TID the file gives another tag", fieldOf({kB}), 0,
     fieldOf({R"({"epc": "1111", "tid": ")" + simtest::hexOf(derivedTid(hex("E2801105"), 0)) + R"("})", kB}), 1,
     false},
};

Bytes tidOf(const std::string& json, int tag, bool writeEpcAndReload)
{
    Field field;
    std::string error;
    EXPECT_TRUE(parseField(json, field, error)) << error;
    if (field.tags.size() <= static_cast<std::size_t>(tag))
        return {};
    if (writeEpcAndReload) {
        EXPECT_EQ(writeEpc(field.tags[0], hex("ABCD"), 0), VT310_OK);
        std::string content;
        EXPECT_TRUE(fieldFileContent(field, content, error)) << error;
        EXPECT_TRUE(parseField(content, field, error)) << error;
        EXPECT_EQ(field.tags[0].epc(), hex("ABCD"));
    }
    EXPECT_TRUE(field.tags[tag].tid.has_value());
    return bankContent(field.tags[tag], Bank::Tid);
}

class ATagsTid : public testing::TestWithParam<TidCase> {};

// A TID does not depend on the tag's place or on its EPC once loaded; no two tags share one.
TEST_P(ATagsTid, IsItsOwn)
{
    const TidCase& c = GetParam();
    const Bytes first = tidOf(c.first, c.firstTag, false);
    const Bytes second = c.second.empty() ? tidOf(c.first, c.firstTag, true) : tidOf(c.second, c.secondTag, false);
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first == second, c.same) << simtest::hexOf(first) << " " << simtest::hexOf(second);
}

INSTANTIATE_TEST_SUITE_P(FieldFile, ATagsTid, testing::ValuesIn(kTidCases), uhf_testing::rowName<TidCase>);

// --- field files written before the banks' keys ---

std::string readSource(const std::string& path)
{
    const std::string content = contentOf(std::string(UHF_SOURCE_DIR) + "/" + path);
    EXPECT_FALSE(content.empty()) << path;
    return content;
}

struct BeforeCase {
    const char* name;
    const char* source;  // relative to the sources
    void (*change)(Field&);
    const char* saved;   // in reader/field/tests/saved-before/
};

void epcWritten(Field& field)
{
    ASSERT_EQ(writeEpc(field.tags[0], hex("12345678"), 0), VT310_OK);
}

void userWritten(Field& field)
{
    ASSERT_EQ(writeBank(field.tags[0], 3, 0, hex("00112233445566778899"), 0), VT310_OK);
}

const BeforeCase kBeforeCases[] = {
    {"the default field", "reader/sim/default-field.json", nullptr, "default-field.saved.json"},
    {"the default field, user memory written", "reader/sim/default-field.json", userWritten,
     "default-field.user-written.saved.json"},
    {"the one tag field", "reader/sim/one-tag-field.json", nullptr, "one-tag-field.saved.json"},
    {"the one tag field saved after an EPC write", "reader/field/tests/saved-before/one-tag-field.epc-written.saved.json",
     nullptr, "one-tag-field.epc-written.saved.json"},
    // An EPC write keeps the words past the shorter EPC, and the TID made from the EPC before.
    {"the one tag field, EPC written", "reader/sim/one-tag-field.json", epcWritten,
     "one-tag-field.epc-written.kept.saved.json"},
    {"the fuzzer's default", "tests/fuzz/corpus/field-file/default.json", nullptr, "fuzz-default.saved.json"},
    {"the fuzzer's detached", "tests/fuzz/corpus/field-file/detached.json", nullptr, "fuzz-detached.saved.json"},
    {"the fuzzer's full", "tests/fuzz/corpus/field-file/full.json", nullptr, "fuzz-full.saved.json"},
    {"every setting", "reader/field/tests/saved-before/every-setting.json", nullptr, "every-setting.saved.json"},
    // Files that leave a tag's access password, user memory or its lock at their defaults:
    // saved before with them spelled out (which a file near the size limit had no room
    // for), now as the file left them, in its own layout. What was saved then saves to
    // itself.
    {"two tags of the replay tests", "reader/field/tests/saved-before/two-tags.json", nullptr, "two-tags.json"},
    {"two tags saved before", "reader/field/tests/saved-before/two-tags.saved.json", nullptr, "two-tags.saved.json"},
    {"locked tags", "reader/field/tests/saved-before/locked-tag.json", nullptr, "locked-tag.own-keys.saved.json"},
    {"locked tags saved before", "reader/field/tests/saved-before/locked-tag.saved.json", nullptr,
     "locked-tag.saved.json"},
    // The keys of a chip's memory, as this save writes them.
    {"chip memory", "reader/field/tests/saved-before/chip-memory.json", nullptr, "chip-memory.own-keys.saved.json"},
    {"chip memory saved before", "reader/field/tests/saved-before/chip-memory.saved.json", nullptr,
     "chip-memory.saved.json"},
    // A field that moves keeps its keys as the file spelled them: the ranges' text, a
    // failure forced as an object, the seed and the order.
    {"a moving field", "reader/field/tests/saved-before/moving-field.json", nullptr, "moving-field.json"},
    {"a moving field, user memory written", "reader/field/tests/saved-before/moving-field.json", userWritten,
     "moving-field.user-written.saved.json"},
};

class AFieldFileWrittenBefore : public testing::TestWithParam<BeforeCase> {};

TEST_P(AFieldFileWrittenBefore, SavesToTheSameBytes)
{
    const BeforeCase& c = GetParam();
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(readSource(c.source), field, error)) << error;
    if (c.change != nullptr)
        c.change(field);
    const std::string before = readSource(std::string("reader/field/tests/saved-before/") + c.saved);
    ASSERT_FALSE(before.empty());
    std::string content;
    ASSERT_TRUE(fieldFileContent(field, content, error)) << error;
    EXPECT_EQ(content, before);
    // What was saved then loads and saves to itself.
    Field again;
    ASSERT_TRUE(parseField(before, again, error)) << error;
    ASSERT_TRUE(fieldFileContent(again, content, error)) << error;
    EXPECT_EQ(content, before);
}

TEST(AFieldFileWrittenBefore, TheBuiltInFieldSavesToTheSameBytes)
{
    std::string content;
    std::string error;
    ASSERT_TRUE(fieldFileContent(builtinField(), content, error)) << error;
    EXPECT_EQ(content, readSource("reader/field/tests/saved-before/builtin.saved.json"));
}

INSTANTIATE_TEST_SUITE_P(FieldFile, AFieldFileWrittenBefore, testing::ValuesIn(kBeforeCases),
                         uhf_testing::rowName<BeforeCase>);

// The field file docs/simulator.md shows loads, with the keys of the memory banks.
TEST(FieldFile, TheReferencesExampleLoads)
{
    const std::string document = readSource("docs/simulator.md");
    const size_t section = document.find("### Field file");
    const size_t begin = section == std::string::npos ? section : document.find("```json\n", section);
    ASSERT_NE(begin, std::string::npos);
    const size_t end = document.find("```", begin + 8);
    ASSERT_NE(end, std::string::npos);
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(document.substr(begin + 8, end - begin - 8), field, error)) << error;
    ASSERT_EQ(field.tags.size(), 2u);
    EXPECT_EQ(field.tags[1].killPassword, 0xABCDu);
    EXPECT_EQ(field.tags[1].killPasswordLock, LockState::PermaLocked);
    EXPECT_EQ(field.tags[1].accessPasswordLock, LockState::Locked);
    EXPECT_EQ(field.tags[1].epcLock, LockState::Locked);
    EXPECT_TRUE(field.tags[1].tid.has_value());
}

// docs/trace-format.md lists every result with its name in the trace, one name each.
TEST(Results, EachHasItsOwnNameAndTheTraceFormatListsIt)
{
    const std::string document = readSource("docs/trace-format.md");
    std::vector<std::string> names;
    for (int result = -1; *resultName(result) != '\0'; --result) {
        const std::string name = resultName(result);
        for (const std::string& other : names)
            EXPECT_NE(name, other) << result;
        names.push_back(name);
        const std::string row = "| " + std::to_string(result) + " | `" + name + "` |";
        EXPECT_NE(document.find(row), std::string::npos) << row;
    }
    EXPECT_EQ(names.size(), 15u);
    EXPECT_STREQ(resultName(VT310_ERR_READ_LOCKED), "READ_LOCKED");
    EXPECT_STREQ(resultName(VT310_ERR_NOT_WRITABLE), "NOT_WRITABLE");
}

}  // namespace
