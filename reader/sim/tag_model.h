// SPDX-License-Identifier: MIT
// The Gen2 tag model: a tag's EPC, user memory, access password and user-memory lock,
// and the reads and writes a reader can make on it.
#ifndef VT310_SIM_TAG_MODEL_H
#define VT310_SIM_TAG_MODEL_H

#include "gen2_limits.h"
#include "lower_layers.h"

#include <QByteArray>
#include <QtGlobal>

namespace vt310sim {

enum class LockState { Unlocked, Locked, PermaLocked };

struct Tag {
    QByteArray epc;
    QByteArray user;             // the user memory bank; its size is the chip's
    quint32 accessPassword = 0;  // 0: the tag has none
    LockState userLock = LockState::Unlocked;

    // The Protocol Control word: EPC length in words in the top five bits, and the
    // user-memory indicator.
    quint16 pcWord() const;
};

// Results are VT310Result values (results.h). `wordStart` addresses the user bank in
// 16-bit words.
int readUser(const Tag& tag, int wordStart, int byteCount, QByteArray& data);
int writeUser(Tag& tag, int wordStart, const QByteArray& data, quint32 password);
int writeEpc(Tag& tag, const QByteArray& epc, quint32 password);

}  // namespace vt310sim

#endif
