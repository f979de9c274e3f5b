// SPDX-License-Identifier: MIT
#include "tag_model.h"

#include "results.h"

using namespace vt310base;

namespace vt310sim {

namespace {

constexpr int kPasswordBytes = 4;
constexpr int kEpcHeaderBytes = 4;                      // StoredCRC, then PC word

void appendWord(QByteArray& bytes, quint16 word)
{
    bytes.append(static_cast<char>(word >> 8));
    bytes.append(static_cast<char>(word & 0xFF));
}

void appendPassword(QByteArray& bytes, quint32 password)
{
    appendWord(bytes, static_cast<quint16>(password >> 16));
    appendWord(bytes, static_cast<quint16>(password & 0xFFFF));
}

quint32 passwordAt(const QByteArray& bytes, int offset)
{
    quint32 password = 0;
    for (int i = 0; i < kPasswordBytes; ++i)
        password = (password << 8) | quint8(bytes[offset + i]);
    return password;
}

// Gen2 access: a non-zero password is checked first, as the reader sends it before the
// read or the write; a wrong one leaves the tag silent. The tag is then in the secured
// state when the password given is its own, which a tag whose password is 0 always is.
int checkAccess(const Tag& tag, quint32 password)
{
    if (password != 0 && password != tag.accessPassword)
        return VT310_ERR_WRONG_PASSWORD;
    return VT310_OK;
}

bool secured(const Tag& tag, quint32 password)
{
    return password == tag.accessPassword;
}

// A bank or a password locked against writing: `locked` needs the secured state,
// `permalocked` takes no write at all.
int writeLock(LockState lock, bool isSecured)
{
    if (lock == LockState::PermaLocked || (lock == LockState::Locked && !isSecured))
        return VT310_ERR_MEMORY_LOCKED;
    return VT310_OK;
}

// A password is read under its lock as well: `locked` needs the secured state,
// `permalocked` is never read.
int readLock(LockState lock, bool isSecured)
{
    if (lock == LockState::PermaLocked || (lock == LockState::Locked && !isSecured))
        return VT310_ERR_READ_LOCKED;
    return VT310_OK;
}

// The locks of the passwords that bytes [offset, offset + count) of the reserved bank
// touch, the kill password's first: the first that refuses gives the result.
template <typename Check>
int checkPasswordLocks(const Tag& tag, qint64 offset, qint64 count, Check check)
{
    const LockState locks[] = {tag.killPasswordLock, tag.accessPasswordLock};
    for (int i = 0; i < 2; ++i) {
        const qint64 begin = i * kPasswordBytes;
        const qint64 end = begin + kPasswordBytes;
        if (count > 0 && offset < end && offset + count > begin) {
            if (const int result = check(locks[i]); result != VT310_OK)
                return result;
        }
    }
    return VT310_OK;
}

bool validBank(int bank)
{
    return bank >= static_cast<int>(Bank::Reserved) && bank <= static_cast<int>(Bank::User);
}

// Takes a changed EPC bank back into the tag: the PC word's length says how many words
// the EPC now has (words past the bank's former end are 0), and its kept bits are kept;
// the indicator and the StoredCRC are the tag's own.
void takeEpcBank(Tag& tag, const QByteArray& content)
{
    const quint16 pc = static_cast<quint16>((quint8(content[2]) << 8) | quint8(content[3]));
    const int epcBytes = 2 * (pc >> 11);
    QByteArray epc = content.mid(kEpcHeaderBytes, epcBytes);
    epc.append(QByteArray(epcBytes - epc.size(), '\0'));
    tag.epc = epc;
    tag.pcKeptBits = pc & kPcKeptBits;
}

}  // namespace

quint16 gen2Crc16(const QByteArray& bytes)
{
    quint16 crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<quint16>(quint8(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? static_cast<quint16>((crc << 1) ^ 0x1021) : static_cast<quint16>(crc << 1);
    }
    return static_cast<quint16>(~crc);
}

quint16 Tag::pcWord() const
{
    const quint16 words = static_cast<quint16>(epc.size() / 2);
    const quint16 userMemoryIndicator = user.isEmpty() ? 0 : kPcUserMemoryIndicator;
    return static_cast<quint16>(words << 11) | userMemoryIndicator | (pcKeptBits & kPcKeptBits);
}

quint16 Tag::storedCrc() const
{
    QByteArray covered;
    appendWord(covered, pcWord());
    return gen2Crc16(covered + epc);
}

QByteArray simulatedTid(int position)
{
    // E2 | XTID 1, security 0, file 0, designer 0x1FF, model 0x001 | XTID header 0x2000.
    QByteArray tid = QByteArray::fromHex("E29FF0012000");
    const quint64 serial = static_cast<quint64>(position) + 1;
    for (int shift = 40; shift >= 0; shift -= 8)
        tid.append(static_cast<char>((serial >> shift) & 0xFF));
    return tid;
}

QByteArray bankContent(const Tag& tag, int position, Bank bank)
{
    QByteArray content;
    switch (bank) {
    case Bank::Reserved:
        appendPassword(content, tag.killPassword);
        appendPassword(content, tag.accessPassword);
        break;
    case Bank::Epc:
        appendWord(content, tag.storedCrc());
        appendWord(content, tag.pcWord());
        content += tag.epc;
        break;
    case Bank::Tid:
        content = tag.tid ? *tag.tid : simulatedTid(position);
        break;
    case Bank::User:
        content = tag.user;
        break;
    }
    return content;
}

int readBank(const Tag& tag, int position, int bank, int wordStart, int byteCount, quint32 password,
             QByteArray& data)
{
    if (!validBank(bank) || wordStart < 0 || byteCount < 0)
        return VT310_ERR_BAD_ARGUMENT;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    const qint64 offset = qint64(wordStart) * 2;
    const bool isSecured = secured(tag, password);
    if (static_cast<Bank>(bank) == Bank::Reserved) {
        const int locks = checkPasswordLocks(tag, offset, byteCount, [&](LockState lock) { return readLock(lock, isSecured); });
        if (locks != VT310_OK)
            return locks;
    }
    const QByteArray content = bankContent(tag, position, static_cast<Bank>(bank));
    if (offset + byteCount > content.size())
        return VT310_ERR_MEMORY_OVERRUN;
    data = content.mid(static_cast<int>(offset), byteCount);
    return VT310_OK;
}

int writeBank(Tag& tag, int bank, int wordStart, const QByteArray& data, quint32 password)
{
    if (!validBank(bank) || wordStart < 0)
        return VT310_ERR_BAD_ARGUMENT;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    const qint64 offset = qint64(wordStart) * 2;
    const bool isSecured = secured(tag, password);
    int lock = VT310_OK;
    switch (static_cast<Bank>(bank)) {
    case Bank::Reserved:
        lock = checkPasswordLocks(tag, offset, data.size(), [&](LockState state) { return writeLock(state, isSecured); });
        break;
    case Bank::Epc:
        lock = writeLock(tag.epcLock, isSecured);
        break;
    case Bank::Tid:
        lock = writeLock(LockState::PermaLocked, isSecured);
        break;
    case Bank::User:
        lock = writeLock(tag.userLock, isSecured);
        break;
    }
    if (lock != VT310_OK)
        return lock;
    QByteArray content = bankContent(tag, 0, static_cast<Bank>(bank));
    if (offset + data.size() > content.size())
        return VT310_ERR_MEMORY_OVERRUN;
    // The tag computes its StoredCRC itself: no reader writes it.
    if (static_cast<Bank>(bank) == Bank::Epc && offset < 2 && !data.isEmpty())
        return VT310_ERR_NOT_WRITABLE;
    content.replace(static_cast<int>(offset), data.size(), data);
    switch (static_cast<Bank>(bank)) {
    case Bank::Reserved:
        tag.killPassword = passwordAt(content, 0);
        tag.accessPassword = passwordAt(content, kPasswordBytes);
        break;
    case Bank::Epc:
        takeEpcBank(tag, content);
        break;
    case Bank::Tid:  // not reached: permanently locked
        break;
    case Bank::User:
        tag.user = content;
        break;
    }
    return VT310_OK;
}

int writeEpc(Tag& tag, const QByteArray& epc, quint32 password)
{
    if (epc.size() % 2 != 0 || epc.size() > kMaxEpcBytes)
        return VT310_ERR_BAD_ARGUMENT;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    if (const int lock = writeLock(tag.epcLock, secured(tag, password)); lock != VT310_OK)
        return lock;
    tag.epc = epc;
    return VT310_OK;
}

}  // namespace vt310sim
