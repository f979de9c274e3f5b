// SPDX-License-Identifier: MIT
// The Gen2 tag model: a tag's four memory banks, their locks and passwords, and the reads
// and writes a reader can make on them.
//
// The banks, by their MemBank number, as 16-bit words:
//   0 reserved  words 0-1 the kill password, words 2-3 the access password
//   1 EPC       word 0 the StoredCRC, word 1 the PC word, then the chip's EPC memory, of
//               which the PC word's length says how many words are the EPC
//   2 TID       the tag's identification, permanently locked
//   3 user      the user memory; its size is the chip's
// A read or a write addresses a bank by the word it starts at and a count of bytes (the
// library's interface counts bytes).
#ifndef VT310_FIELD_TAG_MODEL_H
#define VT310_FIELD_TAG_MODEL_H

#include "field_motion.h"
#include "gen2_limits.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vt310field {

using Bytes = std::vector<std::uint8_t>;

// A lock state of a bank or a password. PermaUnlocked reads and writes as Unlocked, and
// no command can lock it again.
enum class LockState { Unlocked, Locked, PermaLocked, PermaUnlocked };

enum class Bank { Reserved = 0, Epc = 1, Tid = 2, User = 3 };

// The PC word's fields: the EPC length in words in the top five bits, the user-memory
// indicator, the XPC indicator, and the rest (the numbering system toggle and its eight
// bits), which the tag keeps as written. The tag computes both indicators: it has user
// memory or not, and it has no XPC word, so XI is always 0.
constexpr std::uint16_t kPcLengthBits = 0xF800;
constexpr std::uint16_t kPcUserMemoryIndicator = 0x0400;
constexpr std::uint16_t kPcXpcIndicator = 0x0200;
constexpr std::uint16_t kPcKeptBits = 0x01FF;

struct Tag {
    // The chip's EPC memory past the PC word, whole words: its size is the chip's. The
    // first epcWords words are the EPC; the words past it keep their values when the PC
    // word's length shrinks, and are the EPC's again when it grows.
    Bytes epcMemory = Bytes(kMaxEpcBytes, 0);
    int epcWords = 0;                // the PC word's length
    std::uint16_t pcKeptBits = 0;    // the PC word's bits other than the length and the indicators
    std::optional<Bytes> tid;        // fixed for the tag's life; none until its field gives it one
    Bytes user;                      // the user memory bank; its size is the chip's
    std::uint32_t killPassword = 0;
    std::uint32_t accessPassword = 0;  // 0: the tag has none, and is always in the secured state
    LockState killPasswordLock = LockState::Unlocked;
    LockState accessPasswordLock = LockState::Unlocked;
    LockState epcLock = LockState::Unlocked;
    LockState userLock = LockState::Unlocked;
    // Where the tag is rather than what it holds: the inventories it is in the field for
    // (none: all of them), and the chance that it answers one of them.
    std::optional<Counts> present;
    double readRate = 1;

    bool inFieldAt(std::uint64_t inventory) const { return !present || present->contains(inventory); }

    // The EPC as an inventory lists it: the first epcWords words of the EPC memory.
    Bytes epc() const;
    bool epcEquals(const std::uint8_t* bytes, int length) const;
    // Sets the EPC and the PC word's length to it; the words past it keep their values.
    // An EPC memory too small for it grows to hold it (a chip of that size).
    void setEpc(const Bytes& epc);
    int epcMemoryWords() const { return static_cast<int>(epcMemory.size() / 2); }

    // The Protocol Control word: EPC length in words in the top five bits, the
    // user-memory indicator (set when the tag has user memory), XI 0, and the kept bits.
    std::uint16_t pcWord() const;
    // The StoredCRC: the CRC-16 of the PC word and the EPC (gen2Crc16).
    std::uint16_t storedCrc() const;
};

// The Gen2 CRC-16 (CRC-16/GENIBUS, also called CRC-16/EPC): polynomial 0x1021, preset
// 0xFFFF, most significant bit first, the result inverted.
std::uint16_t gen2Crc16(const std::uint8_t* bytes, std::size_t size);

// A bank's content as a reader reads it.
Bytes bankContent(const Tag& tag, Bank bank);

// Whether a write's arguments could reach any tag: a bank of the four, and whole 16-bit
// words, which is all Gen2's Write and BlockWrite move. VT310_OK or VT310_ERR_BAD_ARGUMENT.
int checkWriteArguments(int bank, int wordStart, std::size_t byteCount);

// Results are VT310Result values (results.h). `bank` is the MemBank number, `wordStart`
// a word address in it. A non-zero password that is not the tag's fails first; a read
// of a password needs what its lock asks; a write needs what the bank's lock asks; past
// the bank's end is a memory overrun, and so is a PC word whose length the EPC memory
// cannot hold.
int readBank(const Tag& tag, int bank, int wordStart, int byteCount, std::uint32_t password, Bytes& data);
int writeBank(Tag& tag, int bank, int wordStart, const Bytes& data, std::uint32_t password);
// The EPC and the PC word's length with it, as VT_G2_WriteEPC writes them: the words
// past it keep their values; an EPC longer than the chip's EPC memory is an overrun.
int writeEpc(Tag& tag, const Bytes& epc, std::uint32_t password);
// What that write puts in the EPC bank from word 1, in the order a tag takes the words:
// the PC word with the EPC's length, then the EPC's words.
Bytes epcWriteWords(const Tag& tag, const Bytes& epc);

}  // namespace vt310field

#endif
