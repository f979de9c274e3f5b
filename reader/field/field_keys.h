// SPDX-License-Identifier: MIT
// The field file's keys, one table a level (the field, scan, a tag): each key's name, how
// it is read, how it is written and when a save writes it though the file left it out
// (its default). The rows are in the order a save writes them; a row's place in its table
// is its bit in KeysInFile. The reader (field_reader.cpp) and the writer
// (field_writer.cpp) both walk these tables.
#ifndef VT310_FIELD_FIELD_KEYS_H
#define VT310_FIELD_FIELD_KEYS_H

#include "field.h"
#include "field_values.h"
#include "json_writer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vt310field {

// The ranges of the scan settings the loader takes.
constexpr int kMaxScanReaders = 64;
constexpr int kMaxScanRounds = 10000;
constexpr int kMaxScanPauseMs = 10000;

// The rows of one table, in order. A table has at most 31 rows: a bit of KeysInFile each,
// and a tag's last bit for kTagReadFromFileBit.
constexpr std::size_t kMaxKeysInTable = 31;

template <typename Row>
class KeyTable {
public:
    template <std::size_t n>
    constexpr KeyTable(const Row (&rows)[n]) noexcept : m_rows(rows), m_size(n)  // NOLINT(google-explicit-constructor)
    {
        static_assert(n <= kMaxKeysInTable, "a bit of KeysInFile each");
    }
    const Row* begin() const { return m_rows; }
    const Row* end() const { return m_rows + m_size; }
    std::size_t size() const { return m_size; }
    const Row& operator[](std::size_t row) const { return m_rows[row]; }
    // The row of the key `name`, or -1.
    int rowNamed(std::string_view name) const
    {
        for (std::size_t i = 0; i < m_size; ++i)
            if (m_rows[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

private:
    const Row* m_rows;
    std::size_t m_size;
};

// --- A tag's keys --------------------------------------------------------------------

// A tag as it is read: the EPC bank's keys depend on each other, and come together once
// all are read. One for all the tags of a file, so that its buffers are taken once.
struct TagReading {
    Tag* tag = nullptr;
    Bytes epc;
    Bytes pastEpc;
    int memoryWords = kMaxEpcWords;
};

// What a save knows of a tag beside the tag itself.
struct TagSaving {
    const Bytes* derivedTid;  // the TID the tag would get were it left out
    bool readFromFile;        // the tag is one the field file held, as it held it
};

// A bit of a tag's KeysInFile past its keys': the tag was read from the field file. A
// tag read so is saved with the keys the file gave it and those whose values have left
// their defaults, and so takes no more room after a change than the change itself adds;
// one that the simulator made (the built-in field's, a captured one) is saved with its
// memory banks spelled out.
constexpr int kTagReadFromFileBit = 31;

struct TagKey {
    std::string_view name;
    bool (*read)(const JsonValue&, const Where&, TagReading&, Problems&);
    void (*write)(const Tag&, JsonWriter&);
    // Whether a save writes the key though the file left it out; nullptr: always.
    bool (*keep)(const Tag&, const TagSaving&);
};

extern const KeyTable<TagKey> kTagKeys;
// The rows the reader and the TIDs look for.
constexpr std::size_t kTagEpcKey = 0;
constexpr std::size_t kTagTidKey = 12;

// --- The scan settings' keys, written when the file spelled them out ------------------

struct ScanKey {
    std::string_view name;
    bool (*read)(const JsonValue&, const Where&, ScanSettings&, Problems&);
    void (*write)(const ScanSettings&, JsonWriter&);
};

extern const KeyTable<ScanKey> kScanKeys;

// --- The field's keys -----------------------------------------------------------------

struct FieldKey {
    std::string_view name;
    bool (*read)(const JsonValue&, const Where&, Field&, Problems&);
    void (*write)(const Field&, JsonWriter&);
    // Whether a save writes the key though the file left it out; nullptr: always.
    bool (*keep)(const Field&);
};

// In the order a save writes them, and reads them: the tags last, so that a problem with
// the settings is found before thousands of tags are read.
extern const KeyTable<FieldKey> kFieldKeys;

// "inject" holds, beside each operation's key of inject_keys.h (a failure it is forced
// to), this one: the length a successful read reports instead.
constexpr std::string_view kReadLengthKey = "readLength";

// The field's keys that hold tables of their own, read in field_reader.cpp and written in
// field_writer.cpp.
bool readInject(const JsonValue& value, const Where& where, Field& field, Problems& problems);
void writeInject(const Field& field, JsonWriter& out);
bool readScan(const JsonValue& value, const Where& where, Field& field, Problems& problems);
void writeScan(const Field& field, JsonWriter& out);
bool readTags(const JsonValue& value, const Where& where, Field& field, Problems& problems);
void writeTags(const Field& field, JsonWriter& out);

}  // namespace vt310field

#endif
