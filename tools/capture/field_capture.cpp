// SPDX-License-Identifier: MIT
// uhf-field-capture [--builtin-field] FILE: the program, installed in libexec and started
// by the command of the same name (capture_front.cpp) once its options are read. It
// captures the tags in front of the reader into a field file the simulated reader loads
// (VT310_SIM_FIELD). It runs on whatever libvt310.so.1 the loader finds, and says which,
// so on a board it captures the real field: an inventory, then each tag's user memory,
// read in steps until the tag reports its end, its EPC bank to its end (the chip's EPC
// memory, its size and the words past the EPC), its PC word and its TID.

#include "VT310.h"
#include "capture_command.h"
#include "counted.h"
#include "field.h"
#include "field_file.h"
#include "owned_files.h"
#include "printable.h"
#include "reader_library.h"
#include "settings.h"
#include "vt310_facts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using vt310common::counted;
using vt310common::Setting;
using vt310field::Bytes;

namespace {

constexpr int kAntenna = 1;
constexpr unsigned int kAccessPassword = 0;
constexpr unsigned char kEpcBank = 1;
constexpr unsigned char kTidBank = 2;
constexpr unsigned char kUserBank = 3;
constexpr int kPcWordStart = 1;
// The EPC bank: the StoredCRC and the PC word, then the chip's EPC memory, at most the 31
// words a PC word's length can say.
constexpr int kEpcMemoryStartByte = 4;
constexpr int kEpcBankBytes = kEpcMemoryStartByte + vt310field::kMaxEpcBytes;
// A read addresses user memory by a one-byte word start and a one-byte byte count: the
// last word it can start at is 255 (byte 510), and from there it reads at most 255 bytes.
constexpr int kLastStartByte = 2 * 255;
constexpr int kMaxReadBytes = 255;
constexpr int kAddressableBytes = kLastStartByte + kMaxReadBytes;
constexpr int kChunkBytes = 64;

void report(const std::string& message)
{
    std::fprintf(stderr, "uhf-field-capture: %s\n", message.c_str());
}

std::string cannotWrite(const std::string& path, const std::string& why)
{
    return "cannot write '" + vt310common::printable(path) + "': " + why;
}

// Bytes as the capture names a tag by its EPC: upper-case hex.
std::string hexText(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

int sizeOf(const Bytes& bytes)
{
    return static_cast<int>(bytes.size());
}

// Reads one tag's memory banks, with access password 0.
class TagMemoryReader {
public:
    TagMemoryReader(VT310& reader, const Bytes& epc) : m_reader(reader), m_epc(epc) {}

    // Reads from byte `offset` (even) of `bank`, `byteCount` bytes. True when the
    // library reports them all.
    bool read(int offset, int byteCount, Bytes& bytes, unsigned char bank = kUserBank)
    {
        unsigned char data[kMaxReadBytes] = {};
        int length = -1;
        m_lastResult = m_reader.VT_G2_Read(kAntenna, sizeOf(m_epc), m_epc.data(), bank,
                                           static_cast<unsigned char>(offset / 2),
                                           static_cast<unsigned char>(byteCount), kAccessPassword, &length, data);
        if (m_lastResult < 0 || length != byteCount)
            return false;
        bytes.assign(data, data + byteCount);
        return true;
    }

    // The most bytes, up to `limit`, readable from `offset`: the memory ends in there.
    Bytes readToEnd(int offset, int limit, unsigned char bank = kUserBank)
    {
        Bytes longest;
        int readable = 0;
        int unreadable = limit + 1;
        while (unreadable - readable > 1) {
            const int middle = (readable + unreadable) / 2;
            Bytes bytes;
            if (read(offset, middle, bytes, bank)) {
                readable = middle;
                longest = std::move(bytes);
            } else {
                unreadable = middle;
            }
        }
        return longest;
    }

    // The user memory: whole chunks while the next one can still be addressed, then the
    // rest of the memory up to the last byte a read reaches.
    Bytes userMemory()
    {
        Bytes user;
        while (sizeOf(user) < kLastStartByte) {
            const int chunk = std::min(kChunkBytes, kLastStartByte - sizeOf(user));
            Bytes bytes;
            if (!read(sizeOf(user), chunk, bytes))
                return withRest(std::move(user), chunk - 1);
            user.insert(user.end(), bytes.begin(), bytes.end());
        }
        return withRest(std::move(user), kMaxReadBytes);
    }

    // The TID, whole words up to the most a field file holds; empty when none can be read.
    Bytes tid()
    {
        Bytes tid = readToEnd(0, vt310field::kMaxTidBytes, kTidBank);
        tid.resize(tid.size() & ~std::size_t{1});
        return tid;
    }

    // Whether the TID goes on past the most a field file holds.
    bool tidGoesOn()
    {
        Bytes bytes;
        return read(0, vt310field::kMaxTidBytes + 2, bytes, kTidBank);
    }

    // The EPC bank as far as it reads: empty when not even its first byte reads.
    Bytes epcBank() { return readToEnd(0, kEpcBankBytes, kEpcBank); }

    // The PC word, from the EPC bank.
    std::optional<std::uint16_t> pcWord()
    {
        Bytes bytes;
        if (!read(2 * kPcWordStart, 2, bytes, kEpcBank))
            return std::nullopt;
        return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    }

    int lastResult() const { return m_lastResult; }

private:
    // `front` and the memory past it, up to `limit` more bytes, as far as it reads.
    Bytes withRest(Bytes front, int limit)
    {
        const Bytes rest = readToEnd(sizeOf(front), limit);
        front.insert(front.end(), rest.begin(), rest.end());
        return front;
    }

    VT310& m_reader;
    Bytes m_epc;
    int m_lastResult = 0;
};

// The target is looked at first, so that a capture that could not be kept is not made:
// what is not a regular file (a device, a FIFO, a pipe), a name a run of the simulator
// owns (the field file, its lock or temporary file) and a file that must not be
// rewritten are named and left as they are.
bool targetKeepable(const std::string& path)
{
    const std::string owned = vt310storage::ownerOfName(
        path, {vt310storage::OwnedFile::named("the field file", vt310common::settingValue(Setting::SimField))});
    if (!owned.empty()) {
        report(cannotWrite(path, owned + "; not written"));
        return false;
    }
    if (std::string error; !vt310field::fieldFileReplaceable(path, error)) {
        report(cannotWrite(path, error));
        return false;
    }
    return true;
}

// The simulated reader's field, as its settings choose it: a recording replayed, a field
// file, or else (empty) the built-in field of two tags, which is no reader's.
std::string simulatedFieldOf()
{
    if (const std::string replayed = vt310common::settingValue(Setting::SimReplay); !replayed.empty())
        return "replaying '" + vt310common::printable(replayed) + "'";
    if (const std::string field = vt310common::settingValue(Setting::SimField); !field.empty())
        return "on the field file '" + vt310common::printable(field) + "'";
    return std::string();
}

// Which library answers, said first; the simulator's built-in field is no reader's, and
// is captured only when asked for.
bool announceLibrary(bool builtinFieldAsked)
{
    const uhf::reader_library::Library library = uhf::reader_library::loaded();
    const std::string described = uhf::reader_library::describe(library);
    if (!library.simulator) {
        std::printf("capturing through %s\n", described.c_str());
        return true;
    }
    const std::string simulatedField = simulatedFieldOf();
    if (simulatedField.empty() && !builtinFieldAsked) {
        report(described
               + ", answers from its built-in field, which is no reader's: nothing captured (--builtin-field captures it)");
        return false;
    }
    std::printf("capturing through %s %s\n", described.c_str(),
                (simulatedField.empty() ? std::string("on its built-in field") : simulatedField).c_str());
    return true;
}

// The EPCs of one inventory, as far as its records lie within the buffer; none when it
// failed, and `failure` says so.
std::optional<std::vector<Bytes>> inventory(VT310& reader, std::string& failure)
{
    int count = 0;
    int second = 0;
    std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
    const int result = reader.VT_G2_Inventory(kAntenna, true, 0, 0, &count, &second, buffer.data());
    if (result < 0) {
        failure = "the inventory failed (result " + std::to_string(result) + ")";
        return std::nullopt;
    }
    std::vector<Bytes> epcs;
    for (const vt310facts::InventoryRecord& record :
         vt310facts::inventoryRecords(count, buffer.data(), static_cast<int>(buffer.size())))
        epcs.emplace_back(buffer.begin() + record.offset, buffer.begin() + record.offset + record.length);
    if (static_cast<int>(epcs.size()) != count)
        report("the inventory counted " + counted(count, "tag", "tags") + " but holds records for "
               + std::to_string(epcs.size()) + "; capturing those");
    return epcs;
}

// The tag's user memory as whole 16-bit words, as a field file holds it, said on standard
// output; where it could not be read whole, or a read showed half a word at its end, on
// standard error.
Bytes captureUserMemory(TagMemoryReader& memory, const std::string& epcText)
{
    Bytes user = memory.userMemory();
    const int readBytes = sizeOf(user);
    user.resize(user.size() & ~std::size_t{1});
    if (readBytes == 0)
        report("tag " + epcText + ": no user memory could be read (result " + std::to_string(memory.lastResult())
               + "); captured with none");
    if (readBytes % 2 != 0)
        report("tag " + epcText + ": user memory read as " + counted(readBytes, "byte", "bytes") + "; captured as the "
               + counted(sizeOf(user), "byte", "bytes") + " of its whole 16-bit words");
    if (readBytes == kAddressableBytes)
        report("tag " + epcText + ": user memory captured up to the last whole word a read can address ("
               + counted(sizeOf(user), "byte", "bytes") + "); the tag may hold more");
    std::printf("tag %s: %s of user memory\n", epcText.c_str(), counted(sizeOf(user), "byte", "bytes").c_str());
    return user;
}

// The chip's EPC memory as read, past the StoredCRC and the PC word, and its size spelled
// out in the file: the copy holds the words past the EPC, and refuses what the chip
// refuses (an EPC longer than its memory). Where the EPC bank reads too short to hold the
// EPC, the tag keeps the EPC alone, in the most EPC memory a PC word can say, and
// standard error says so.
void captureEpcMemory(TagMemoryReader& memory, const std::string& epcText, vt310field::Field& field,
                      vt310field::Tag& tag)
{
    const Bytes bank = memory.epcBank();
    const int memoryBytes = std::max(sizeOf(bank) - kEpcMemoryStartByte, 0) & ~1;
    if (sizeOf(bank) < kEpcMemoryStartByte || memoryBytes < 2 * tag.epcWords) {
        const std::string why = bank.empty()
                                    ? "no EPC bank could be read (result " + std::to_string(memory.lastResult()) + ")"
                                    : "its EPC bank read as " + counted(sizeOf(bank), "byte", "bytes")
                                          + ", too few to hold its EPC";
        report("tag " + epcText + ": " + why + "; captured with its EPC alone, its EPC memory size unknown");
        return;
    }
    const Bytes epc = tag.epc();
    tag.epcMemory.assign(bank.begin() + kEpcMemoryStartByte, bank.begin() + kEpcMemoryStartByte + memoryBytes);
    // The EPC the inventory listed, which the reads were addressed to, heads it.
    tag.setEpc(epc);
    vt310field::spellOutTagKey(field, field.tags.size(), "epcMemoryWords");
}

// The PC word's bits the tag keeps, spelled out in the file, where it could be read.
void capturePcWord(TagMemoryReader& memory, const std::string& epcText, vt310field::Field& field,
                   vt310field::Tag& tag)
{
    const std::optional<std::uint16_t> pc = memory.pcWord();
    if (!pc) {
        report("tag " + epcText + ": no PC word could be read (result " + std::to_string(memory.lastResult())
               + "); captured without one");
        return;
    }
    tag.pcKeptBits = *pc & vt310field::kPcKeptBits;
    vt310field::spellOutTagKey(field, field.tags.size(), "pc");
}

// The TID, spelled out in the file even where the simulator would make the same; without
// one, the simulator makes its own.
void captureTid(TagMemoryReader& memory, const std::string& epcText, vt310field::Field& field,
                vt310field::Tag& tag)
{
    const Bytes tid = memory.tid();
    if (tid.empty()) {
        report("tag " + epcText + ": no TID could be read (result " + std::to_string(memory.lastResult())
               + "); captured without one, and the simulator makes its own");
        return;
    }
    tag.tid = tid;
    vt310field::spellOutTagKey(field, field.tags.size(), "tid");
    if (sizeOf(tid) == vt310field::kMaxTidBytes && memory.tidGoesOn())
        report("tag " + epcText + ": TID captured up to the " + std::to_string(vt310field::kMaxTidBytes)
               + " bytes a field file holds; the tag holds more");
}

// Adds the tag of `epc` to the field, as the simulator writes its own: unlocked, with
// access password 0, its EPC memory, its PC word and its TID where they could be read.
// Empty, or why the field could not be written: an EPC no tag of the simulator can hold
// makes a field it would not load.
std::string captureTag(VT310& reader, const Bytes& epc, const std::string& path, vt310field::Field& field)
{
    TagMemoryReader memory(reader, epc);
    const std::string epcText = hexText(epc);
    vt310field::Tag tag;
    tag.user = captureUserMemory(memory, epcText);
    if (const std::string unfit = vt310field::unfitEpc(epc.size()); !unfit.empty())
        return cannotWrite(path, "tag " + epcText + ": " + unfit);
    tag.setEpc(epc);
    captureEpcMemory(memory, epcText, field, tag);
    capturePcWord(memory, epcText, field, tag);
    captureTid(memory, epcText, field, tag);
    field.tags.push_back(std::move(tag));
    return "";
}

// The field in front of the reader, read while the reader is open.
bool captureField(const std::string& path, vt310field::Field& field)
{
    VT310 reader;
    if (const int opened = reader.VT_USBHIDInitial(); opened <= 0) {
        report("cannot open the reader (result " + std::to_string(opened) + ")");
        return false;
    }
    std::string failure;
    if (const std::optional<std::vector<Bytes>> epcs = inventory(reader, failure)) {
        for (auto epc = epcs->begin(); epc != epcs->end() && failure.empty(); ++epc)
            failure = captureTag(reader, *epc, path, field);
    }
    reader.VT_USBHIDFree();
    if (!failure.empty()) {
        report(failure);
        return false;
    }
    return true;
}

// Writes the field to `path` as the simulator saves it, through the same claim: the
// field's lock held, the folder held by its handle, the file replaced whole. What the
// file holds is read once more under that claim: it must still be a field file, or
// nothing.
bool writeField(const std::string& path, const vt310field::Field& field)
{
    std::string error;
    if (vt310field::replaceFieldFile(path, field, error))
        return true;
    report(cannotWrite(path, error));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const uhf::command_line::Parsed arguments = uhf::command_line::parse(captureCommand(), argc, argv);
    if (arguments.exitNow)
        return arguments.status;
    // The name as it came, bytes and all.
    const std::string& path = arguments.operands.front();
    if (!targetKeepable(path) || !announceLibrary(arguments.has("builtin-field")))
        return 1;
    vt310field::Field field;
    if (!captureField(path, field) || !writeField(path, field))
        return 1;
    std::printf("%s captured into %s\n", counted(static_cast<long long>(field.tags.size()), "tag", "tags").c_str(),
                path.c_str());
    return 0;
}
