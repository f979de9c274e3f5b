// SPDX-License-Identifier: MIT
#include "tag_model.h"

#include "results.h"

#include <algorithm>
#include <cstring>

using namespace vt310common;

namespace vt310field {

namespace {

constexpr int kPasswordBytes = 4;
constexpr int kEpcHeaderBytes = 4;  // StoredCRC, then PC word

void appendWord(Bytes& bytes, std::uint16_t word)
{
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

void appendPassword(Bytes& bytes, std::uint32_t password)
{
    appendWord(bytes, static_cast<std::uint16_t>(password >> 16));
    appendWord(bytes, static_cast<std::uint16_t>(password & 0xFFFF));
}

std::uint32_t passwordAt(const Bytes& bytes, int offset)
{
    std::uint32_t password = 0;
    for (int i = 0; i < kPasswordBytes; ++i)
        password = (password << 8) | bytes[static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)];
    return password;
}

// Gen2 access: a non-zero password is checked first, as the reader sends it before the
// read or the write; a wrong one leaves the tag silent. The tag is then in the secured
// state when the password given is its own, which a tag whose password is 0 always is.
int checkAccess(const Tag& tag, std::uint32_t password)
{
    if (password != 0 && password != tag.accessPassword)
        return VT310_ERR_WRONG_PASSWORD;
    return VT310_OK;
}

bool secured(const Tag& tag, std::uint32_t password)
{
    return password == tag.accessPassword;
}

// A bank or a password locked against writing: `locked` needs the secured state,
// `permalocked` takes no write at all; `unlocked` and `permaunlocked` take any.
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
int checkPasswordLocks(const Tag& tag, long long offset, long long count, Check check)
{
    const LockState locks[] = {tag.killPasswordLock, tag.accessPasswordLock};
    for (int i = 0; i < 2; ++i) {
        const long long begin = static_cast<long long>(i) * kPasswordBytes;
        const long long end = begin + kPasswordBytes;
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

std::uint16_t pcOf(const Bytes& epcBank)
{
    return static_cast<std::uint16_t>((epcBank[2] << 8) | epcBank[3]);
}

// Takes a changed EPC bank back into the tag: its EPC memory, the PC word's length and
// its kept bits; the indicators and the StoredCRC are the tag's own.
void takeEpcBank(Tag& tag, const Bytes& content)
{
    const std::uint16_t pc = pcOf(content);
    tag.epcMemory.assign(content.begin() + kEpcHeaderBytes, content.end());
    tag.epcWords = pc >> 11;
    tag.pcKeptBits = pc & kPcKeptBits;
}

}  // namespace

Bytes Tag::epc() const
{
    return Bytes(epcMemory.begin(), epcMemory.begin() + 2 * static_cast<std::ptrdiff_t>(epcWords));
}

bool Tag::epcEquals(const std::uint8_t* bytes, int length) const
{
    return length == 2 * epcWords && (length == 0 || std::memcmp(epcMemory.data(), bytes, static_cast<std::size_t>(length)) == 0);
}

void Tag::setEpc(const Bytes& epc)
{
    if (epc.size() > epcMemory.size())
        epcMemory.resize(epc.size() + epc.size() % 2, 0);
    std::copy(epc.begin(), epc.end(), epcMemory.begin());
    epcWords = static_cast<int>(epc.size() / 2);
}

std::uint16_t gen2Crc16(const std::uint8_t* bytes, std::size_t size)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
    }
    return static_cast<std::uint16_t>(~crc);
}

std::uint16_t Tag::pcWord() const
{
    const std::uint16_t userMemoryIndicator = user.empty() ? 0 : kPcUserMemoryIndicator;
    return static_cast<std::uint16_t>(epcWords << 11) | userMemoryIndicator | (pcKeptBits & kPcKeptBits);
}

std::uint16_t Tag::storedCrc() const
{
    Bytes covered;
    appendWord(covered, pcWord());
    covered.insert(covered.end(), epcMemory.begin(), epcMemory.begin() + 2 * static_cast<std::ptrdiff_t>(epcWords));
    return gen2Crc16(covered.data(), covered.size());
}

Bytes bankContent(const Tag& tag, Bank bank)
{
    Bytes content;
    switch (bank) {
    case Bank::Reserved:
        appendPassword(content, tag.killPassword);
        appendPassword(content, tag.accessPassword);
        break;
    case Bank::Epc:
        appendWord(content, tag.storedCrc());
        appendWord(content, tag.pcWord());
        content.insert(content.end(), tag.epcMemory.begin(), tag.epcMemory.end());
        break;
    case Bank::Tid:
        content = tag.tid.value_or(Bytes{});
        break;
    case Bank::User:
        content = tag.user;
        break;
    }
    return content;
}

int readBank(const Tag& tag, int bank, int wordStart, int byteCount, std::uint32_t password, Bytes& data)
{
    if (!validBank(bank) || wordStart < 0 || byteCount < 0)
        return VT310_ERR_BAD_ARGUMENT;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    const long long offset = static_cast<long long>(wordStart) * 2;
    const bool isSecured = secured(tag, password);
    if (static_cast<Bank>(bank) == Bank::Reserved) {
        const int locks = checkPasswordLocks(tag, offset, byteCount,
                                             [&](LockState lock) { return readLock(lock, isSecured); });
        if (locks != VT310_OK)
            return locks;
    }
    const Bytes content = bankContent(tag, static_cast<Bank>(bank));
    if (offset + byteCount > static_cast<long long>(content.size()))
        return VT310_ERR_MEMORY_OVERRUN;
    data.assign(content.begin() + offset, content.begin() + offset + byteCount);
    return VT310_OK;
}

int checkWriteArguments(int bank, int wordStart, std::size_t byteCount)
{
    return validBank(bank) && wordStart >= 0 && byteCount % 2 == 0 ? VT310_OK : VT310_ERR_BAD_ARGUMENT;
}

int writeBank(Tag& tag, int bank, int wordStart, const Bytes& data, std::uint32_t password)
{
    if (const int arguments = checkWriteArguments(bank, wordStart, data.size()); arguments != VT310_OK)
        return arguments;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    const long long offset = static_cast<long long>(wordStart) * 2;
    const long long size = static_cast<long long>(data.size());
    const bool isSecured = secured(tag, password);
    int lock = VT310_OK;
    switch (static_cast<Bank>(bank)) {
    case Bank::Reserved:
        lock = checkPasswordLocks(tag, offset, size, [&](LockState state) { return writeLock(state, isSecured); });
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
    Bytes content = bankContent(tag, static_cast<Bank>(bank));
    if (offset + size > static_cast<long long>(content.size()))
        return VT310_ERR_MEMORY_OVERRUN;
    // The tag computes its StoredCRC itself: no reader writes it.
    if (static_cast<Bank>(bank) == Bank::Epc && offset < 2 && !data.empty())
        return VT310_ERR_NOT_WRITABLE;
    std::copy(data.begin(), data.end(), content.begin() + offset);
    switch (static_cast<Bank>(bank)) {
    case Bank::Reserved:
        tag.killPassword = passwordAt(content, 0);
        tag.accessPassword = passwordAt(content, kPasswordBytes);
        break;
    case Bank::Epc:
        // A length the chip's EPC memory cannot hold: the EPC would run past its end.
        if ((pcOf(content) >> 11) > tag.epcMemoryWords())
            return VT310_ERR_MEMORY_OVERRUN;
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

int writeEpc(Tag& tag, const Bytes& epc, std::uint32_t password)
{
    if (epc.size() % 2 != 0 || epc.size() > static_cast<std::size_t>(kMaxEpcBytes))
        return VT310_ERR_BAD_ARGUMENT;
    if (const int access = checkAccess(tag, password); access != VT310_OK)
        return access;
    if (const int lock = writeLock(tag.epcLock, secured(tag, password)); lock != VT310_OK)
        return lock;
    if (epc.size() > tag.epcMemory.size())
        return VT310_ERR_MEMORY_OVERRUN;
    tag.setEpc(epc);
    return VT310_OK;
}

Bytes epcWriteWords(const Tag& tag, const Bytes& epc)
{
    const auto length = static_cast<std::uint16_t>((epc.size() / 2) << 11);
    Bytes words;
    appendWord(words, static_cast<std::uint16_t>((tag.pcWord() & ~kPcLengthBits) | length));
    words.insert(words.end(), epc.begin(), epc.end());
    return words;
}

}  // namespace vt310field
