// SPDX-License-Identifier: MIT
// Tests of a user's own against class VT310, run on the simulated reader. The fixture
// opens the reader for each test and releases it after; each test runs as a process of
// its own on a fresh copy of two-tags.json (gtest_discover_tests runs them one by one,
// vt310_sim_run_on_simulator copies the field for every run), so what one test writes
// no other sees, whatever their order.
//
// What a program on the board may rely on is the sign of a result alone; the exact codes
// of vt310_sim_results.h are the simulator's, and belong in tests like these.
#include <VT310.h>
#include <vt310_sim_results.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kUserBank = 3;

class TagTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(reader.VT_USBHIDInitial(), 0) << "the reader did not open"; }
    void TearDown() override { reader.VT_USBHIDFree(); }

    // Reads `byteCount` bytes of user memory from word `start` of the tag `epc`.
    int readUser(std::vector<unsigned char> epc, unsigned char start, unsigned char byteCount,
                 std::vector<unsigned char>& data)
    {
        data.assign(byteCount, 0);
        int length = 0;
        const int result = reader.VT_G2_Read(1, static_cast<int>(epc.size()), epc.data(), kUserBank, start,
                                             byteCount, 0, &length, data.data());
        if (result >= 0)
            data.resize(static_cast<std::size_t>(length) <= data.size() ? static_cast<std::size_t>(length) : 0);
        return result;
    }

    VT310 reader;
    // The first tag of two-tags.json, with 8 bytes of user memory, all zero.
    const std::vector<unsigned char> firstTag {0xE2, 0x80, 0x11, 0x05, 0x20, 0x00, 0x74, 0xA5, 0xB0, 0xC1, 0xD2, 0xE3};
};

TEST_F(TagTest, AWriteToUserMemoryReadsBack)
{
    std::vector<unsigned char> epc = firstTag;
    std::array<unsigned char, 4> word {0xCA, 0xFE, 0xF0, 0x0D};
    ASSERT_EQ(reader.VT_G2_Write(1, static_cast<int>(epc.size()), epc.data(), kUserBank, 0, 0,
                                 static_cast<int>(word.size()), word.data()),
              vt310common::VT310_OK);
    std::vector<unsigned char> back;
    ASSERT_GE(readUser(firstTag, 0, 4, back), 0);
    EXPECT_EQ(back, std::vector<unsigned char>(word.begin(), word.end()));
}

// Passes only on a copy of the field the write above did not reach.
TEST_F(TagTest, UserMemoryStartsAsTheFieldGivesIt)
{
    std::vector<unsigned char> data;
    ASSERT_GE(readUser(firstTag, 0, 8, data), 0);
    EXPECT_EQ(data, std::vector<unsigned char>(8, 0));
}

TEST_F(TagTest, TheInventoryFindsBothTags)
{
    std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
    int count = 0;
    int second = 0;
    ASSERT_GE(reader.VT_G2_Inventory(1, true, 0, 0, &count, &second, buffer.data()), 0);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(buffer[0], firstTag.size());
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + 1, buffer.begin() + 1 + buffer[0]), firstTag);
}

TEST_F(TagTest, AReadPastUserMemoryIsAnOverrun)
{
    std::vector<unsigned char> data;
    EXPECT_EQ(readUser(firstTag, 2, 8, data), vt310common::VT310_ERR_MEMORY_OVERRUN);
}

TEST_F(TagTest, ATagNotInTheFieldIsNotFound)
{
    std::vector<unsigned char> data;
    EXPECT_EQ(readUser({0x12, 0x34}, 0, 2, data), vt310common::VT310_ERR_NO_TAG);
}

// Run whole, as one process (./tag-gtest under uhf-reader-demo-sim), the tests share one
// process: this fixture gives each a field of its own by setting VT310_SIM_FIELD before
// the open, which the simulator reads at every open that finds the reader free.
class OwnFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // A copy in the working folder, named after the test.
        field = std::filesystem::absolute(std::string(test->test_suite_name()) + "." + test->name() + ".json");
        std::filesystem::copy_file("two-tags.json", field, std::filesystem::copy_options::overwrite_existing);
        setenv("VT310_SIM_FIELD", field.c_str(), 1);
        ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    }
    void TearDown() override
    {
        reader.VT_USBHIDFree();
        std::filesystem::remove(field);
    }

    VT310 reader;
    std::filesystem::path field;
};

TEST_F(OwnFieldTest, AWriteReachesTheTestsOwnField)
{
    std::vector<unsigned char> epc {0x30, 0x08};
    std::array<unsigned char, 2> word {0xBE, 0xEF};
    ASSERT_EQ(reader.VT_G2_Write(1, static_cast<int>(epc.size()), epc.data(), kUserBank, 0, 0,
                                 static_cast<int>(word.size()), word.data()),
              vt310common::VT310_OK);
}

// Passes only on a field the write above did not reach.
TEST_F(OwnFieldTest, TheNextTestStartsFromTheFieldFile)
{
    std::vector<unsigned char> epc {0x30, 0x08};
    std::array<unsigned char, 2> data {};
    int length = 0;
    ASSERT_GE(reader.VT_G2_Read(1, static_cast<int>(epc.size()), epc.data(), kUserBank, 0, 2, 0, &length,
                                data.data()),
              0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(data, (std::array<unsigned char, 2> {0, 0}));
}

}  // namespace
