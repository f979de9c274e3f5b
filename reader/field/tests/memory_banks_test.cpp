// SPDX-License-Identifier: MIT
// The tag model's four memory banks by the Gen2 rules: each bank read and written under
// each lock state with no password, the right one and a wrong one, past each bank's end;
// the StoredCRC against the catalogued CRC-16/GENIBUS; the PC word's length deciding the
// EPC.
#include "results.h"
#include "sim_test_support.h"
#include "tag_model.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <cstring>
#include <string>

using namespace vt310common;

using namespace vt310field;
using simtest::hex;

namespace {

Bytes bytesOf(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

std::string hexText(const Bytes& bytes)
{
    return simtest::hexOf(bytes);
}

// --- the CRC ---

struct CrcCase {
    const char* name;
    Bytes bytes;
    std::uint16_t crc;
};

const CrcCase kCrcCases[] = {
    // The catalogue's check value: CRC-16/GENIBUS (alias CRC-16/EPC) of "123456789".
    {"catalogue check value", bytesOf("123456789"), 0xD64E},
    {"nothing", Bytes(), 0x0000},
    // StoredCRCs of PC word and EPC, as an interrogator's CRC-16 finds them.
    {"four-word EPC with user memory", hex("2400300833B2DDD90140"), 0xC52B},
    {"six-word EPC without user memory", hex("3000300833B2DDD9014000000000"), 0x39BB},
};

class Gen2Crc : public testing::TestWithParam<CrcCase> {};

TEST_P(Gen2Crc, IsCrc16Genibus)
{
    const CrcCase& c = GetParam();
    EXPECT_EQ(gen2Crc16(c.bytes.data(), c.bytes.size()), c.crc);
    // The catalogue's residue: with its CRC appended, a message's CRC is 0x1D0F, here
    // inverted.
    Bytes withCrc = c.bytes;
    withCrc.push_back(static_cast<std::uint8_t>(c.crc >> 8));
    withCrc.push_back(static_cast<std::uint8_t>(c.crc & 0xFF));
    EXPECT_EQ(gen2Crc16(withCrc.data(), withCrc.size()), static_cast<std::uint16_t>(~0x1D0F));
}

INSTANTIATE_TEST_SUITE_P(TagModel, Gen2Crc, testing::ValuesIn(kCrcCases), uhf_testing::rowName<CrcCase>);

// --- the banks ---

constexpr std::uint32_t kKill = 0x11112222;
constexpr std::uint32_t kAccess = 0x12345678;
constexpr std::uint32_t kWrong = 0x0BADBEEF;

// A tag with passwords, a four-word EPC on a chip of six words (96 bits) of EPC memory, a
// TID and eight bytes of user memory, every lock open.
Tag plainTag()
{
    Tag tag;
    tag.killPassword = kKill;
    tag.accessPassword = kAccess;
    tag.epcMemory = Bytes(12, 0);
    tag.setEpc(hex("300833B2DDD90140"));
    tag.tid = hex("E28011052000A1B2C3D4E5F6");
    tag.user = hex("0001020304050607");
    return tag;
}

enum class Op { Read, Write };

struct BankCase {
    const char* name;
    void (*setUp)(Tag&);  // nullptr: the plain tag
    Op op;
    int bank;
    int wordStart;
    int byteCount;       // a read's
    const char* bytes;   // a read's data, or a write's
    std::uint32_t password;
    int result;
    const char* after;   // a write that succeeds: the bank's content after it
};

void accessLocked(Tag& tag) { tag.accessPasswordLock = LockState::Locked; }
void killPermalocked(Tag& tag) { tag.killPasswordLock = LockState::PermaLocked; }
void accessLockedNoPassword(Tag& tag)
{
    tag.accessPassword = 0;
    tag.accessPasswordLock = LockState::Locked;
}
void epcLocked(Tag& tag) { tag.epcLock = LockState::Locked; }
void epcPermalocked(Tag& tag) { tag.epcLock = LockState::PermaLocked; }
void emptyTid(Tag& tag) { tag.tid = Bytes(); }
void pcBitsSet(Tag& tag) { tag.pcKeptBits = 0x0123; }
void permaunlocked(Tag& tag)
{
    tag.killPasswordLock = LockState::PermaUnlocked;
    tag.accessPasswordLock = LockState::PermaUnlocked;
    tag.epcLock = LockState::PermaUnlocked;
    tag.userLock = LockState::PermaUnlocked;
}

const BankCase kBankCases[] = {
    // Bank 0: the kill password, then the access password, each under its own lock.
    {"reserved, read both, unlocked", nullptr, Op::Read, 0, 0, 8, "1111222212345678", 0, VT310_OK, nullptr},
    {"reserved, read the access password locked, no password", accessLocked, Op::Read, 0, 2, 4, "", 0,
     VT310_ERR_READ_LOCKED, nullptr},
    {"reserved, read the access password locked, right password", accessLocked, Op::Read, 0, 2, 4, "12345678",
     kAccess, VT310_OK, nullptr},
    {"reserved, read the access password locked, wrong password", accessLocked, Op::Read, 0, 2, 4, "", kWrong,
     VT310_ERR_WRONG_PASSWORD, nullptr},
    {"reserved, read the kill password beside a locked access password", accessLocked, Op::Read, 0, 0, 4,
     "11112222", 0, VT310_OK, nullptr},
    {"reserved, read across into a locked access password", accessLocked, Op::Read, 0, 1, 4, "", 0,
     VT310_ERR_READ_LOCKED, nullptr},
    {"reserved, read a locked password of a tag without one", accessLockedNoPassword, Op::Read, 0, 2, 4,
     "00000000", 0, VT310_OK, nullptr},
    {"reserved, read the kill password permalocked, right password", killPermalocked, Op::Read, 0, 0, 4, "",
     kAccess, VT310_ERR_READ_LOCKED, nullptr},
    {"reserved, read past the end", nullptr, Op::Read, 0, 4, 2, "", 0, VT310_ERR_MEMORY_OVERRUN, nullptr},
    {"reserved, read one byte too many", nullptr, Op::Read, 0, 0, 9, "", 0, VT310_ERR_MEMORY_OVERRUN, nullptr},
    {"reserved, write the kill password, unlocked", nullptr, Op::Write, 0, 0, 0, "CAFEF00D", 0, VT310_OK,
     "CAFEF00D12345678"},
    {"reserved, write the access password locked, no password", accessLocked, Op::Write, 0, 2, 0, "00000001", 0,
     VT310_ERR_MEMORY_LOCKED, nullptr},
    {"reserved, write the access password locked, right password", accessLocked, Op::Write, 0, 2, 0, "00000001",
     kAccess, VT310_OK, "1111222200000001"},
    {"reserved, write the access password, wrong password", nullptr, Op::Write, 0, 2, 0, "00000001", kWrong,
     VT310_ERR_WRONG_PASSWORD, nullptr},
    {"reserved, write the kill password permalocked, right password", killPermalocked, Op::Write, 0, 0, 0,
     "00000000", kAccess, VT310_ERR_MEMORY_LOCKED, nullptr},
    {"reserved, write across into a locked access password", accessLocked, Op::Write, 0, 1, 0, "AAAABBBB", 0,
     VT310_ERR_MEMORY_LOCKED, nullptr},
    {"reserved, write past the end", nullptr, Op::Write, 0, 3, 0, "AAAABBBB", 0, VT310_ERR_MEMORY_OVERRUN, nullptr},

    // Bank 1: StoredCRC, PC word, EPC memory (the EPC, then two words past it).
    {"EPC bank, read CRC, PC word and EPC", nullptr, Op::Read, 1, 0, 12, "C52B2400300833B2DDD90140", 0, VT310_OK,
     nullptr},
    {"EPC bank, read it whole", nullptr, Op::Read, 1, 0, 16, "C52B2400300833B2DDD9014000000000", 0, VT310_OK,
     nullptr},
    {"EPC bank, read the PC word", nullptr, Op::Read, 1, 1, 2, "2400", 0, VT310_OK, nullptr},
    {"EPC bank, read the PC word's kept bits", pcBitsSet, Op::Read, 1, 1, 2, "2523", 0, VT310_OK, nullptr},
    {"EPC bank, read with a wrong password", nullptr, Op::Read, 1, 0, 2, "", kWrong, VT310_ERR_WRONG_PASSWORD,
     nullptr},
    {"EPC bank, read past the end", nullptr, Op::Read, 1, 7, 4, "", 0, VT310_ERR_MEMORY_OVERRUN, nullptr},
    {"EPC bank, write an EPC word", nullptr, Op::Write, 1, 2, 0, "ABCD", 0, VT310_OK,
     "DC032400ABCD33B2DDD9014000000000"},
    {"EPC bank, write it locked, no password", epcLocked, Op::Write, 1, 2, 0, "ABCD", 0, VT310_ERR_MEMORY_LOCKED,
     nullptr},
    {"EPC bank, write it locked, right password", epcLocked, Op::Write, 1, 2, 0, "ABCD", kAccess, VT310_OK,
     "DC032400ABCD33B2DDD9014000000000"},
    {"EPC bank, write it permalocked, right password", epcPermalocked, Op::Write, 1, 2, 0, "ABCD", kAccess,
     VT310_ERR_MEMORY_LOCKED, nullptr},
    {"EPC bank, write the StoredCRC", nullptr, Op::Write, 1, 0, 0, "0000", 0, VT310_ERR_NOT_WRITABLE, nullptr},
    {"EPC bank, write a shorter length", nullptr, Op::Write, 1, 1, 0, "1400", 0, VT310_OK,
     "BFDD1400300833B2DDD9014000000000"},
    {"EPC bank, write a longer length", nullptr, Op::Write, 1, 1, 0, "3400", 0, VT310_OK,
     "C41E3400300833B2DDD9014000000000"},
    {"EPC bank, write the PC word's other bits", nullptr, Op::Write, 1, 1, 0, "2103", 0, VT310_OK,
     "872A2503300833B2DDD9014000000000"},
    // XI is the tag's: 0, as it has no XPC word.
    {"EPC bank, write XI without an XPC", nullptr, Op::Write, 1, 1, 0, "2303", 0, VT310_OK,
     "872A2503300833B2DDD9014000000000"},
    {"EPC bank, write past the end", nullptr, Op::Write, 1, 7, 0, "00000000", 0, VT310_ERR_MEMORY_OVERRUN, nullptr},
    {"EPC bank, write a length past the memory", nullptr, Op::Write, 1, 1, 0, "3800", 0, VT310_ERR_MEMORY_OVERRUN,
     nullptr},

    // Bank 2: the TID, permanently locked.
    {"TID, read it whole", nullptr, Op::Read, 2, 0, 12, "E28011052000A1B2C3D4E5F6", 0, VT310_OK, nullptr},
    {"TID, read past the end", nullptr, Op::Read, 2, 4, 6, "", 0, VT310_ERR_MEMORY_OVERRUN, nullptr},
    {"TID, read a tag with none", emptyTid, Op::Read, 2, 0, 2, "", 0, VT310_ERR_MEMORY_OVERRUN, nullptr},
    {"TID, write without a password", nullptr, Op::Write, 2, 0, 0, "E200", 0, VT310_ERR_MEMORY_LOCKED, nullptr},
    {"TID, write with the right password", nullptr, Op::Write, 2, 0, 0, "E200", kAccess, VT310_ERR_MEMORY_LOCKED,
     nullptr},

    // Bank 3: user memory (more in field_test.cpp).
    {"user, read with a wrong password", nullptr, Op::Read, 3, 0, 2, "", kWrong, VT310_ERR_WRONG_PASSWORD, nullptr},
    {"user, read with the right password", nullptr, Op::Read, 3, 1, 4, "02030405", kAccess, VT310_OK, nullptr},
    {"user, write, unlocked", nullptr, Op::Write, 3, 3, 0, "AABB", 0, VT310_OK, "000102030405AABB"},

    // Permanently unlocked: read and written as unlocked, with no password.
    {"reserved, read the passwords permaunlocked", permaunlocked, Op::Read, 0, 0, 8, "1111222212345678", 0, VT310_OK,
     nullptr},
    {"reserved, write the access password permaunlocked", permaunlocked, Op::Write, 0, 2, 0, "00000001", 0, VT310_OK,
     "1111222200000001"},
    {"EPC bank, write it permaunlocked", permaunlocked, Op::Write, 1, 2, 0, "ABCD", 0, VT310_OK,
     "DC032400ABCD33B2DDD9014000000000"},
    {"user, write it permaunlocked", permaunlocked, Op::Write, 3, 0, 0, "AABB", 0, VT310_OK, "AABB020304050607"},

    // No fifth bank.
    {"bank 4, read", nullptr, Op::Read, 4, 0, 2, "", 0, VT310_ERR_BAD_ARGUMENT, nullptr},
    {"bank 4, write", nullptr, Op::Write, 4, 0, 0, "0000", 0, VT310_ERR_BAD_ARGUMENT, nullptr},
};

class MemoryBank : public testing::TestWithParam<BankCase> {};

TEST_P(MemoryBank, FollowsTheGen2Rules)
{
    const BankCase& c = GetParam();
    Tag tag = plainTag();
    if (c.setUp != nullptr)
        c.setUp(tag);
    const Tag before = tag;
    if (c.op == Op::Read) {
        Bytes data;
        EXPECT_EQ(readBank(tag, c.bank, c.wordStart, c.byteCount, c.password, data), c.result);
        if (c.result == VT310_OK) {
            EXPECT_EQ(hexText(data), hexText(hex(c.bytes)));
        }
    } else {
        EXPECT_EQ(writeBank(tag, c.bank, c.wordStart, hex(c.bytes), c.password), c.result);
    }
    for (const Bank bank : {Bank::Reserved, Bank::Epc, Bank::Tid, Bank::User}) {
        SCOPED_TRACE("bank " + std::to_string(static_cast<int>(bank)));
        const bool written = c.op == Op::Write && c.result == VT310_OK && static_cast<int>(bank) == c.bank;
        const Bytes expected = written ? hex(c.after) : bankContent(before, bank);
        EXPECT_EQ(hexText(bankContent(tag, bank)), hexText(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(TagModel, MemoryBank, testing::ValuesIn(kBankCases), uhf_testing::rowName<BankCase>);

// The EPC bank says what an inventory lists: a shorter length in the PC word shortens the
// EPC, and the StoredCRC follows every change.
TEST(TagModel, ThePcWordsLengthIsTheEpcsLength)
{
    Tag tag = plainTag();
    ASSERT_EQ(writeBank(tag, 1, 1, hex("1400"), 0), VT310_OK);
    EXPECT_EQ(hexText(tag.epc()), "300833B2");
    EXPECT_EQ(tag.pcWord(), 0x1400);
    EXPECT_EQ(tag.storedCrc(), gen2Crc16(hex("1400300833B2").data(), 6));
    ASSERT_EQ(writeBank(tag, 1, 1, hex("0000"), 0), VT310_OK);
    EXPECT_TRUE(tag.epc().empty());
    EXPECT_EQ(tag.pcWord(), 0x0400) << "the user-memory indicator is the tag's own";
}

// VT_G2_WriteEPC writes the EPC bank under its lock too.
struct EpcLockCase {
    const char* name;
    LockState lock;
    std::uint32_t password;
    int result;
};

const EpcLockCase kEpcLockCases[] = {
    {"unlocked, no password", LockState::Unlocked, 0, VT310_OK},
    {"locked, no password", LockState::Locked, 0, VT310_ERR_MEMORY_LOCKED},
    {"locked, right password", LockState::Locked, kAccess, VT310_OK},
    {"permalocked, right password", LockState::PermaLocked, kAccess, VT310_ERR_MEMORY_LOCKED},
};

class EpcWriteUnderItsLock : public testing::TestWithParam<EpcLockCase> {};

TEST_P(EpcWriteUnderItsLock, FollowsTheLock)
{
    const EpcLockCase& c = GetParam();
    Tag tag = plainTag();
    tag.epcLock = c.lock;
    EXPECT_EQ(writeEpc(tag, hex("12345678"), c.password), c.result);
    EXPECT_EQ(hexText(tag.epc()), c.result == VT310_OK ? "12345678" : "300833B2DDD90140");
}

INSTANTIATE_TEST_SUITE_P(TagModel, EpcWriteUnderItsLock, testing::ValuesIn(kEpcLockCases),
                         uhf_testing::rowName<EpcLockCase>);

}  // namespace

namespace {

// --- a chip's EPC memory ---

// How a write reaches the EPC bank.
enum class EpcWriteBy {
    BankAtWord1,  // VT_G2_Write of bank 1 from the PC word: PC word and EPC words
    BankAtWord2,  // VT_G2_Write of bank 1 from the EPC's first word
    WriteEpc,     // VT_G2_WriteEPC: the EPC, the PC word's length with it
};

struct EpcStep {
    EpcWriteBy by;
    const char* data;
    int result;
};

struct ChipCase {
    const char* name;
    int memoryWords;      // the chip's EPC memory past the PC word
    const char* epc;      // the EPC before: the PC word's length is its
    EpcStep first;
    EpcStep second;       // data nullptr: none
    const char* listed;   // the EPC an inventory lists after: the PC word's length of the memory
};

constexpr const char* kSixWords = "300833B2DDD9014000000000";
constexpr const char* kEightWords = "E28011052000A1B2C3D4E5F600110022";
const std::string kThirtyOneWords(124, 'A');

const ChipCase kChipCases[] = {
    {"96-bit chip, lengthen to 8 words at word 1", 6, kSixWords,
     {EpcWriteBy::BankAtWord1, "4000E28011052000A1B2C3D4E5F600110022", VT310_ERR_MEMORY_OVERRUN}, {}, kSixWords},
    {"128-bit chip, lengthen to 8 words at word 1", 8, kSixWords,
     {EpcWriteBy::BankAtWord1, "4000E28011052000A1B2C3D4E5F600110022", VT310_OK}, {}, kEightWords},
    {"496-bit chip, lengthen to 8 words at word 1", 31, kSixWords,
     {EpcWriteBy::BankAtWord1, "4000E28011052000A1B2C3D4E5F600110022", VT310_OK}, {}, kEightWords},
    {"128-bit chip, the words first, then the PC word", 8, kSixWords,
     {EpcWriteBy::BankAtWord2, "E28011052000A1B2C3D4E5F600110022", VT310_OK}, {EpcWriteBy::BankAtWord1, "4000", VT310_OK},
     kEightWords},
    {"128-bit chip, the words first: the length lists six of them", 8, kSixWords,
     {EpcWriteBy::BankAtWord2, "E28011052000A1B2C3D4E5F600110022", VT310_OK}, {}, "E28011052000A1B2C3D4E5F6"},
    {"96-bit chip, the words first past the memory", 6, kSixWords,
     {EpcWriteBy::BankAtWord2, "E28011052000A1B2C3D4E5F600110022", VT310_ERR_MEMORY_OVERRUN}, {}, kSixWords},
    {"96-bit chip, a PC length of 7", 6, kSixWords, {EpcWriteBy::BankAtWord1, "3800", VT310_ERR_MEMORY_OVERRUN}, {},
     kSixWords},
    {"96-bit chip, a PC length of 6", 6, "3008", {EpcWriteBy::BankAtWord1, "3000", VT310_OK}, {},
     "300800000000000000000000"},
    {"96-bit chip, WriteEPC of 8 words", 6, kSixWords, {EpcWriteBy::WriteEpc, kEightWords, VT310_ERR_MEMORY_OVERRUN},
     {}, kSixWords},
    {"96-bit chip, WriteEPC of 16 words", 6, kSixWords,
     {EpcWriteBy::WriteEpc, "E28011052000A1B2C3D4E5F600110022E28011052000A1B2C3D4E5F600110022",
      VT310_ERR_MEMORY_OVERRUN},
     {}, kSixWords},
    {"96-bit chip, WriteEPC of 6 words", 6, "3008", {EpcWriteBy::WriteEpc, kSixWords, VT310_OK}, {}, kSixWords},
    {"496-bit chip, WriteEPC of 31 words", 31, kSixWords, {EpcWriteBy::WriteEpc, kThirtyOneWords.c_str(), VT310_OK},
     {}, kThirtyOneWords.c_str()},
    {"a chip of no EPC memory, WriteEPC of a word", 0, "", {EpcWriteBy::WriteEpc, "1234", VT310_ERR_MEMORY_OVERRUN}, {},
     ""},
    {"shrink the length to 2, grow it back to 6", 6, kSixWords, {EpcWriteBy::BankAtWord1, "1000", VT310_OK},
     {EpcWriteBy::BankAtWord1, "3000", VT310_OK}, kSixWords},
    {"WriteEPC of 2 words, then the length back to 6", 6, kSixWords, {EpcWriteBy::WriteEpc, "12345678", VT310_OK},
     {EpcWriteBy::BankAtWord1, "3000", VT310_OK}, "12345678DDD9014000000000"},
};

int writeTheEpcBank(Tag& tag, const EpcStep& step)
{
    switch (step.by) {
    case EpcWriteBy::BankAtWord1:
        return writeBank(tag, 1, 1, hex(step.data), 0);
    case EpcWriteBy::BankAtWord2:
        return writeBank(tag, 1, 2, hex(step.data), 0);
    case EpcWriteBy::WriteEpc:
        return writeEpc(tag, hex(step.data), 0);
    }
    return VT310_ERR_BAD_ARGUMENT;
}

class ChipMemory : public testing::TestWithParam<ChipCase> {};

// The EPC bank is as long as the chip's EPC memory; the PC word's length says what of it
// is the EPC, and the words past it keep their values.
TEST_P(ChipMemory, HoldsTheEpcAndTheWordsPastIt)
{
    const ChipCase& c = GetParam();
    Tag tag;
    tag.epcMemory = Bytes(2 * static_cast<std::size_t>(c.memoryWords), 0);
    tag.setEpc(hex(c.epc));
    const Bytes memoryBefore = tag.epcMemory;
    EXPECT_EQ(writeTheEpcBank(tag, c.first), c.first.result);
    if (c.second.data != nullptr) {
        EXPECT_EQ(writeTheEpcBank(tag, c.second), c.second.result);
    }
    const std::string listed = c.listed;
    EXPECT_EQ(hexText(tag.epc()), listed);
    EXPECT_EQ(tag.pcWord() >> 11, static_cast<int>(listed.size() / 4));
    EXPECT_EQ(tag.epcMemory.size(), 2 * static_cast<std::size_t>(c.memoryWords)) << "the chip changed size";
    // The bank reads to the memory's end and no further.
    Bytes whole;
    EXPECT_EQ(readBank(tag, 1, 0, 4 + 2 * c.memoryWords, 0, whole), VT310_OK);
    EXPECT_EQ(readBank(tag, 1, 0, 4 + 2 * c.memoryWords + 2, 0, whole), VT310_ERR_MEMORY_OVERRUN);
    if (c.first.result != VT310_OK) {
        EXPECT_EQ(tag.epcMemory, memoryBefore) << "a refused write changed the memory";
    }
}

INSTANTIATE_TEST_SUITE_P(TagModel, ChipMemory, testing::ValuesIn(kChipCases), uhf_testing::rowName<ChipCase>);

}  // namespace
