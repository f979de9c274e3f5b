// SPDX-License-Identifier: MIT
// The Gen2 tag model: a tag's four memory banks, their locks and passwords, and the reads
// and writes a reader can make on them.
//
// The banks, by their MemBank number, as 16-bit words:
//   0 reserved  words 0-1 the kill password, words 2-3 the access password
//   1 EPC       word 0 the StoredCRC, word 1 the PC word, then the EPC
//   2 TID       the tag's identification, permanently locked
//   3 user      the user memory; its size is the chip's
// A read or a write addresses a bank by the word it starts at and a count of bytes (the
// library's interface counts bytes).
#ifndef VT310_SIM_TAG_MODEL_H
#define VT310_SIM_TAG_MODEL_H

#include "gen2_limits.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace vt310sim {

enum class LockState { Unlocked, Locked, PermaLocked };

enum class Bank { Reserved = 0, Epc = 1, Tid = 2, User = 3 };

// The PC word's fields: the EPC length in words in the top five bits, the user-memory
// indicator, and the rest (the XPC indicator, the numbering system toggle and its
// eight bits), which the tag keeps as written.
constexpr quint16 kPcLengthBits = 0xF800;
constexpr quint16 kPcUserMemoryIndicator = 0x0400;
constexpr quint16 kPcKeptBits = 0x03FF;

// The optional keys of a tag the field file spelled out, which a save writes again even
// at their defaults.
struct WrittenTagKeys {
    bool killPassword = false;
    bool pc = false;
    bool killPasswordLock = false;
    bool passwordLock = false;
    bool epcLock = false;
};

struct Tag {
    QByteArray epc;                 // as many words as the PC word's length says
    quint16 pcKeptBits = 0;         // the PC word's bits other than the length and the indicator
    std::optional<QByteArray> tid;  // none: the simulator's own (simulatedTid)
    QByteArray user;                // the user memory bank; its size is the chip's
    quint32 killPassword = 0;
    quint32 accessPassword = 0;     // 0: the tag has none, and is always in the secured state
    LockState killPasswordLock = LockState::Unlocked;
    LockState accessPasswordLock = LockState::Unlocked;
    LockState epcLock = LockState::Unlocked;
    LockState userLock = LockState::Unlocked;
    WrittenTagKeys written;

    // The Protocol Control word: EPC length in words in the top five bits, the
    // user-memory indicator (set when the tag has user memory), and the kept bits.
    quint16 pcWord() const;
    // The StoredCRC: the CRC-16 of the PC word and the EPC (gen2Crc16).
    quint16 storedCrc() const;
};

// The Gen2 CRC-16 (CRC-16/GENIBUS, also called CRC-16/EPC): polynomial 0x1021, preset
// 0xFFFF, most significant bit first, the result inverted.
quint16 gen2Crc16(const QByteArray& bytes);

// The TID of a tag whose field file gives none: allocation class 0xE2 with the XTID bit,
// the simulator's mask designer 0x1FF and model 0x001, an XTID header for a 48-bit serial
// number, and as that number the tag's place in the field counted from 1. The same on
// every run for the same place.
QByteArray simulatedTid(int position);

// A bank's content as a reader reads it. `position` is the tag's place in the field,
// counted from 0, which a TID of the simulator's own is made from.
QByteArray bankContent(const Tag& tag, int position, Bank bank);

// Results are VT310Result values (results.h). `bank` is the MemBank number, `wordStart`
// a word address in it. A non-zero password that is not the tag's fails first; a read
// of a password needs what its lock asks; a write needs what the bank's lock asks; past
// the bank's end is a memory overrun.
int readBank(const Tag& tag, int position, int bank, int wordStart, int byteCount, quint32 password,
             QByteArray& data);
int writeBank(Tag& tag, int bank, int wordStart, const QByteArray& data, quint32 password);
// The EPC in full, and the PC word's length with it, as VT_G2_WriteEPC writes it.
int writeEpc(Tag& tag, const QByteArray& epc, quint32 password);

}  // namespace vt310sim

#endif
