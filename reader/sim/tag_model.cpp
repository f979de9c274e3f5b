// SPDX-License-Identifier: MIT
#include "tag_model.h"

#include "results.h"

namespace vt310sim {

namespace {

// Gen2 access: a non-zero password is checked first, as the reader sends it before the
// write; a tag whose password is 0 is always in the secured state.
int checkAccess(const Tag& tag, quint32 password)
{
    if (password != 0 && password != tag.accessPassword)
        return VT310_ERR_WRONG_PASSWORD;
    return VT310_OK;
}

}  // namespace

quint16 Tag::pcWord() const
{
    const quint16 words = static_cast<quint16>(epc.size() / 2);
    const quint16 userMemoryIndicator = user.isEmpty() ? 0 : 0x0400;
    return static_cast<quint16>(words << 11) | userMemoryIndicator;
}

int readUser(const Tag& tag, int wordStart, int byteCount, QByteArray& data)
{
    const qint64 offset = qint64(wordStart) * 2;
    if (wordStart < 0 || byteCount < 0)
        return VT310_ERR_BAD_ARGUMENT;
    if (offset + byteCount > tag.user.size())
        return VT310_ERR_MEMORY_OVERRUN;
    data = tag.user.mid(static_cast<int>(offset), byteCount);
    return VT310_OK;
}

int writeUser(Tag& tag, int wordStart, const QByteArray& data, quint32 password)
{
    const qint64 offset = qint64(wordStart) * 2;
    if (wordStart < 0)
        return VT310_ERR_BAD_ARGUMENT;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    if (tag.userLock == LockState::PermaLocked)
        return VT310_ERR_MEMORY_LOCKED;
    if (tag.userLock == LockState::Locked && password != tag.accessPassword)
        return VT310_ERR_MEMORY_LOCKED;
    if (offset + data.size() > tag.user.size())
        return VT310_ERR_MEMORY_OVERRUN;
    tag.user.replace(static_cast<int>(offset), data.size(), data);
    return VT310_OK;
}

int writeEpc(Tag& tag, const QByteArray& epc, quint32 password)
{
    if (epc.size() % 2 != 0 || epc.size() > kMaxEpcBytes)
        return VT310_ERR_BAD_ARGUMENT;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    tag.epc = epc;
    return VT310_OK;
}

}  // namespace vt310sim
