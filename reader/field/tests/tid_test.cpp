// SPDX-License-Identifier: MIT
// Which TIDs two tags of a field may share: every chip of a model without a serial number
// has the same TID, so a TID that says it carries none may repeat; one that carries a
// serial number, or does not say, may not. The loader, the save's check and tidMayRepeat
// agree, and a field with a TID shared saves to the same bytes it loads from.
#include "field.h"
#include "field_file.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <string>

using namespace vt310field;
using simtest::hex;
using simtest::hexOf;

namespace {

struct SharedTidCase {
    const char* name;
    std::string tid;  // hex, given to both tags
    bool mayRepeat;
};

const SharedTidCase kSharedTids[] = {
    // Gen2's class with the XTID bit clear: no XTID, so no serial number.
    {"a Gen2 TID without XTID", "E2003412", true},
    {"class E3 without XTID", "E3001234", true},
    {"a Gen2 TID without XTID, longer", "E20034120000", true},
    // The XTID header's serialization field (the top three bits of byte 4) 0: no serial.
    {"an XTID header saying no serial number", "E28011050000", true},
    {"an XTID header of other bits only", "E28011051FFF", true},
    {"an XTID header and a serial number", "E28011052000A1B2C3D4E5F6", false},
    {"an XTID header saying a serial number the TID is too short for", "E28011052000", false},
    {"an XTID header of the longest serial number", "E2801105E000A1B2C3D4E5F6", false},
    // ISO/IEC 15963 always gives a 48-bit serial number.
    {"class E0", "E0040150A1B2C3D4", false},
    // What the class or its length does not say is taken as unique.
    {"another class", "A1234567", false},
    {"class E1", "E1003412", false},
    {"the XTID bit in a TID too short for its header", "E2801105", false},
    {"a TID of one word", "E280", false},
    {"the simulator's own TID", hexOf(simulatedTid(0xA1B2C3D4E5F6ull)), false},
};

std::string twoTagsOf(const std::string& tid)
{
    return R"({"tags": [{"epc": "1111", "tid": ")" + tid + R"("}, {"epc": "2222", "tid": ")" + tid + R"("}]})";
}

class TwoTagsGivenOneTid : public testing::TestWithParam<SharedTidCase> {};

TEST_P(TwoTagsGivenOneTid, LoadOnlyWhereItHasNoSerialNumber)
{
    const SharedTidCase& c = GetParam();
    EXPECT_EQ(tidMayRepeat(hex(c.tid)), c.mayRepeat);

    Field field;
    std::string error;
    const bool loaded = parseField(twoTagsOf(c.tid), field, error);
    EXPECT_EQ(loaded, c.mayRepeat) << error;
    if (!c.mayRepeat) {
        EXPECT_EQ(error, "tags[1].tid: the TID of tags[0]; only a TID whose class and XTID header say it has no "
                         "serial number may repeat");
        // A save refuses such a field as the loader would.
        Field made;
        made.tags = {simtest::tagWithEpc(hex("1111")), simtest::tagWithEpc(hex("2222"))};
        made.tags[0].tid = made.tags[1].tid = hex(c.tid);
        EXPECT_EQ(unloadableField(made), "tags[1]: the TID of tags[0]");
        std::string content;
        EXPECT_FALSE(fieldFileContent(made, content, error));
        EXPECT_EQ(content, "");
        return;
    }
    ASSERT_EQ(field.tags.size(), 2u);
    EXPECT_EQ(bankContent(field.tags[0], Bank::Tid), hex(c.tid));
    EXPECT_EQ(bankContent(field.tags[1], Bank::Tid), hex(c.tid));
    // What a save writes loads again, and saves to the same bytes.
    EXPECT_EQ(unloadableField(field), "");
    std::string saved;
    ASSERT_TRUE(fieldFileContent(field, saved, error)) << error;
    Field reloaded;
    ASSERT_TRUE(parseField(saved, reloaded, error)) << error;
    std::string savedAgain;
    ASSERT_TRUE(fieldFileContent(reloaded, savedAgain, error)) << error;
    EXPECT_EQ(savedAgain, saved);
    EXPECT_EQ(bankContent(reloaded.tags[0], Bank::Tid), hex(c.tid));
    EXPECT_EQ(bankContent(reloaded.tags[1], Bank::Tid), hex(c.tid));
}

INSTANTIATE_TEST_SUITE_P(FieldFile, TwoTagsGivenOneTid, testing::ValuesIn(kSharedTids),
                         uhf_testing::rowName<SharedTidCase>);

// A TID shared by tags the file gives it takes nothing from the simulator's own: a tag
// without one beside them gets its derived TID, unlike theirs and every other tag's.
TEST(FieldFile, ATidSharedLeavesTheDerivedOnesUnique)
{
    Field field;
    std::string error;
    ASSERT_TRUE(parseField(R"({"tags": [{"epc": "1111", "tid": "E2003412"}, {"epc": "3008"},
                                         {"epc": "2222", "tid": "E2003412"}, {"epc": "3008"}]})",
                           field, error))
        << error;
    ASSERT_EQ(field.tags.size(), 4u);
    EXPECT_EQ(*field.tags[1].tid, derivedTid(hex("3008"), 0));
    EXPECT_EQ(*field.tags[3].tid, derivedTid(hex("3008"), 1));
    EXPECT_NE(*field.tags[1].tid, *field.tags[3].tid);
    EXPECT_NE(*field.tags[1].tid, hex("E2003412"));
}

}  // namespace
