// SPDX-License-Identifier: MIT
// uhf-field-capture [--builtin-field] FILE: the program, installed in libexec and started
// by the command of the same name (capture_front.cpp) once its options are read. It
// captures the tags in front of the reader into a field file the simulated reader loads
// (VT310_SIM_FIELD). It runs on whatever libvt310.so.1 the loader finds, and says which,
// so on a board it captures the real field: an inventory, then each tag's user memory,
// read in steps until the tag reports its end, its PC word and its TID.

#include "VT310.h"
#include "capture_command.h"
#include "counted.h"
#include "field.h"
#include "field_file.h"
#include "printable.h"
#include "reader_library.h"
#include "owned_files.h"
#include "vt310_facts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using vt310common::counted;

namespace {

constexpr int kAntenna = 1;
constexpr unsigned int kAccessPassword = 0;
constexpr unsigned char kEpcBank = 1;
constexpr unsigned char kTidBank = 2;
constexpr unsigned char kUserBank = 3;
constexpr int kPcWordStart = 1;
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

void report(const QString& message)
{
    report(message.toStdString());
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
    report("cannot write '" + vt310common::printable(path) + "': " + error);
    return false;
}

vt310field::Bytes bytesOf(const QByteArray& bytes)
{
    return vt310field::Bytes(bytes.begin(), bytes.end());
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The simulated reader's field, as its settings choose it: a recording replayed, a field
// file, or else (empty) the built-in field of two tags, which is no reader's.
std::string simulatedFieldOf()
{
    if (const std::string replayed = environmentValue("VT310_SIM_REPLAY"); !replayed.empty())
        return "replaying '" + vt310common::printable(replayed) + "'";
    if (const std::string field = environmentValue("VT310_SIM_FIELD"); !field.empty())
        return "on the field file '" + vt310common::printable(field) + "'";
    return std::string();
}

// The EPCs of an inventory's records, as far as they lie within the buffer.
QList<QByteArray> epcsOf(int count, const std::vector<unsigned char>& buffer)
{
    QList<QByteArray> epcs;
    for (const vt310facts::InventoryRecord& record :
         vt310facts::inventoryRecords(count, buffer.data(), static_cast<int>(buffer.size())))
        epcs.append(QByteArray(reinterpret_cast<const char*>(buffer.data() + record.offset), record.length));
    return epcs;
}

// Reads one tag's memory banks, with access password 0.
class TagMemoryReader {
public:
    TagMemoryReader(VT310& reader, const QByteArray& epc) : m_reader(reader), m_epc(epc) {}

    // Reads from byte `offset` (even) of `bank`, `byteCount` bytes. True when the
    // library reports them all.
    bool read(int offset, int byteCount, QByteArray& bytes, unsigned char bank = kUserBank)
    {
        unsigned char data[kMaxReadBytes] = {};
        int length = -1;
        m_lastResult = m_reader.VT_G2_Read(kAntenna, m_epc.size(), reinterpret_cast<unsigned char*>(m_epc.data()),
                                           bank, static_cast<unsigned char>(offset / 2),
                                           static_cast<unsigned char>(byteCount), kAccessPassword, &length, data);
        if (m_lastResult < 0 || length != byteCount)
            return false;
        bytes = QByteArray(reinterpret_cast<const char*>(data), byteCount);
        return true;
    }

    // The most bytes, up to `limit`, readable from `offset`: the memory ends in there.
    QByteArray readToEnd(int offset, int limit, unsigned char bank = kUserBank)
    {
        QByteArray longest;
        int readable = 0;
        int unreadable = limit + 1;
        while (unreadable - readable > 1) {
            const int middle = (readable + unreadable) / 2;
            QByteArray bytes;
            if (read(offset, middle, bytes, bank)) {
                readable = middle;
                longest = bytes;
            } else {
                unreadable = middle;
            }
        }
        return longest;
    }

    // The user memory: whole chunks while the next one can still be addressed, then the
    // rest of the memory up to the last byte a read reaches.
    QByteArray userMemory()
    {
        QByteArray user;
        while (user.size() < kLastStartByte) {
            const int chunk = qMin(kChunkBytes, kLastStartByte - user.size());
            QByteArray bytes;
            if (!read(user.size(), chunk, bytes))
                return user + readToEnd(user.size(), chunk - 1);
            user += bytes;
        }
        return user + readToEnd(user.size(), kMaxReadBytes);
    }

    // The TID, whole words up to the most a field file holds; empty when none can be read.
    QByteArray tid()
    {
        const QByteArray tid = readToEnd(0, vt310field::kMaxTidBytes, kTidBank);
        return tid.left(tid.size() & ~1);
    }

    // Whether the TID goes on past the most a field file holds.
    bool tidGoesOn()
    {
        QByteArray bytes;
        return read(0, vt310field::kMaxTidBytes + 2, bytes, kTidBank);
    }

    // The PC word, from the EPC bank.
    std::optional<quint16> pcWord()
    {
        QByteArray bytes;
        if (!read(2 * kPcWordStart, 2, bytes, kEpcBank))
            return std::nullopt;
        return static_cast<quint16>((quint8(bytes[0]) << 8) | quint8(bytes[1]));
    }

    int lastResult() const { return m_lastResult; }

private:
    VT310& m_reader;
    QByteArray m_epc;
    int m_lastResult = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const uhf::command_line::Parsed arguments = uhf::command_line::parse(kCaptureCommand, argc, argv);
    if (arguments.exitNow)
        return arguments.status;
    // The name as it came, bytes and all.
    const std::string path = arguments.operands.front();
    // The target is looked at first, so that a capture that could not be kept is not
    // made: what is not a regular file (a device, a FIFO, a pipe), a name a run of the
    // simulator owns (the field file, its lock or temporary file) and a file that must
    // not be rewritten are named and left as they are.
    const char* simulatorField = std::getenv("VT310_SIM_FIELD");
    const std::string owned =
        vt310storage::ownerOfName(
            path, {vt310storage::OwnedFile::named("the field file", simulatorField != nullptr ? simulatorField : "")});
    if (!owned.empty()) {
        report("cannot write '" + vt310common::printable(path) + "': " + owned + "; not written");
        return 1;
    }
    if (std::string error; !vt310field::fieldFileReplaceable(path, error)) {
        report("cannot write '" + vt310common::printable(path) + "': " + error);
        return 1;
    }

    // Which library answers, said first; the simulator's built-in field is no reader's,
    // and is captured only when asked for.
    const uhf::reader_library::Library library = uhf::reader_library::loaded();
    const std::string simulatedField = library.simulator ? simulatedFieldOf() : std::string();
    if (library.simulator && simulatedField.empty() && !arguments.has("builtin-field")) {
        report(uhf::reader_library::describe(library) +
               ", answers from its built-in field, which is no reader's: nothing captured (--builtin-field captures it)");
        return 1;
    }
    std::printf("capturing through %s\n",
                (uhf::reader_library::describe(library) +
                 (library.simulator ? " " + (simulatedField.empty() ? std::string("on its built-in field") : simulatedField)
                                    : std::string()))
                    .c_str());

    VT310 reader;
    if (const int opened = reader.VT_USBHIDInitial(); opened <= 0) {
        report(QString("cannot open the reader (result %1)").arg(opened));
        return 1;
    }
    int count = 0;
    int second = 0;
    std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
    const int inventory = reader.VT_G2_Inventory(kAntenna, true, 0, 0, &count, &second, buffer.data());
    if (inventory < 0) {
        reader.VT_USBHIDFree();
        report(QString("the inventory failed (result %1)").arg(inventory));
        return 1;
    }
    const QList<QByteArray> epcs = epcsOf(count, buffer);
    if (epcs.size() != count)
        report("the inventory counted " + counted(count, "tag", "tags") + " but holds records for " +
               std::to_string(epcs.size()) + "; capturing those");

    // The simulator's own field, written as the simulator writes it: each tag unlocked,
    // with access password 0, its PC word and its TID where they could be read.
    vt310field::Field field;
    for (const QByteArray& epc : epcs) {
        TagMemoryReader memory(reader, epc);
        const QByteArray user = memory.userMemory();
        const QString epcText = QString::fromLatin1(epc.toHex().toUpper());
        if (user.isEmpty())
            report(QString("tag %1: no user memory could be read (result %2); captured with none")
                       .arg(epcText).arg(memory.lastResult()));
        else if (user.size() == kAddressableBytes)
            report(QString("tag %1: user memory captured up to the %2 bytes a read can address; the tag may hold more")
                       .arg(epcText).arg(kAddressableBytes));
        std::printf("tag %s: %s of user memory\n", qPrintable(epcText), counted(user.size(), "byte", "bytes").c_str());
        // An EPC no tag of the simulator can hold makes a field it would not load.
        if (const std::string unfit = vt310field::unfitEpc(epc.size()); !unfit.empty()) {
            reader.VT_USBHIDFree();
            report("cannot write '" + vt310common::printable(path) + "': tag " + epcText.toStdString() + ": " + unfit);
            return 1;
        }
        vt310field::Tag tag;
        tag.setEpc(bytesOf(epc));
        tag.user = bytesOf(user);
        if (const std::optional<quint16> pc = memory.pcWord()) {
            tag.pcKeptBits = *pc & vt310field::kPcKeptBits;
            vt310field::spellOutTagKey(field, field.tags.size(), "pc");
        } else {
            report(QString("tag %1: no PC word could be read (result %2); captured without one")
                       .arg(epcText).arg(memory.lastResult()));
        }
        const QByteArray tid = memory.tid();
        if (tid.isEmpty())
            report(QString("tag %1: no TID could be read (result %2); captured without one, and the simulator "
                           "makes its own")
                       .arg(epcText).arg(memory.lastResult()));
        else
            tag.tid = bytesOf(tid);
        // What was read, the file spells out, even where the simulator would make the same.
        if (!tid.isEmpty())
            vt310field::spellOutTagKey(field, field.tags.size(), "tid");
        if (tid.size() == vt310field::kMaxTidBytes && memory.tidGoesOn())
            report(QString("tag %1: TID captured up to the %2 bytes a field file holds; the tag holds more")
                       .arg(epcText).arg(vt310field::kMaxTidBytes));
        field.tags.push_back(tag);
    }
    reader.VT_USBHIDFree();

    if (!writeField(path, field))
        return 1;
    std::printf("%s captured into %s\n", counted(static_cast<long long>(field.tags.size()), "tag", "tags").c_str(),
                path.c_str());
    return 0;
}
