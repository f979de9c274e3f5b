// SPDX-License-Identifier: MIT
#include "field_keys.h"

#include "counted.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <iterator>
#include <limits>

using vt310common::counted;

namespace vt310field {

namespace {

// Ties every JSON key of a field file to the functions that read and write its value, in one table
// for a tag, one for the scan settings and one for the whole field. A reader function gets the
// value with its place in the file, stores what it accepts and returns false once it has reported
// a problem. Tag and field rows also carry a test, null for "epc" and "tags", that tells from the
// current values whether a save has grounds to write the key. A row's position does double duty:
// it sets the order in a save, and for tags it is the bit that spellOutTagKey sets in KeysInFile.
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
// 9007199254740991. From 2^53 on, neighbouring whole numbers share a double: 2^53 + 1 rounds to
// 2^53, so a JSON tool that keeps numbers as doubles would change a larger seed.
constexpr std::int64_t kMaxExactSeed = (std::int64_t{1} << 53) - 1;

void writeLock(LockState state, JsonWriter& out)
{
    // The state's numeric value is the index, so kLockNames must list its names in the order of
    // the LockState values.
    out.string(kLockNames[static_cast<int>(state)]);
}

void writeInts(const std::vector<int>& numbers, JsonWriter& out)
{
    out.openArray();
    for (const int number : numbers)
        out.number(number);
    out.closeArray();
}

// The EPC memory past the EPC, up to its last word that is not zero.
std::size_t pastEpcBytes(const Tag& tag)
{
    // Needs an EPC memory of whole words that is at least 2 * epcWords bytes long; with a shorter
    // one the unsigned subtraction at the end would wrap. For 62 bytes of memory, a 6-word EPC and
    // a last nonzero byte at index 15, begin is 12, end stops at 16 and the result is 4.
    std::size_t end = tag.epcMemory.size();
    const std::size_t begin = 2 * static_cast<std::size_t>(tag.epcWords);
    // Steps back a whole word at a time, and only while both its bytes are zero, so the length
    // stays even. Zero words that lie before a nonzero one are kept.
    while (end > begin && tag.epcMemory[end - 1] == 0 && tag.epcMemory[end - 2] == 0)
        end -= 2;
    return end - begin;
}

// In the order a save writes them.
constexpr TagKey kTagKeyRows[] = {
    {"epc",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         return readWords(v, w, "an EPC", kMaxEpcBytes, r.epc, p);
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.epcMemory.data(), 2 * static_cast<std::size_t>(t.epcWords)); },
     nullptr},
    {"epcLock",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) { return readLock(v, w, r.tag->epcLock, p); },
     [](const Tag& t, JsonWriter& out) { writeLock(t.epcLock, out); },
     [](const Tag& t, const TagSaving&) { return t.epcLock != LockState::Unlocked; }},
    // The size of the chip's EPC memory past the PC word, in words: 6 for a 96-bit EPC
    // chip. Left out, the most a PC word can say, 31 words (496 bits).
    {"epcMemoryWords",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         // This size, the EPC and the words past it go into the reading and not into the tag,
         // unlike the values that are stored through r.tag.
         return readInt(v, w, 0, kMaxEpcWords, r.memoryWords, p);
     },
     [](const Tag& t, JsonWriter& out) { out.number(t.epcMemoryWords()); },
     [](const Tag& t, const TagSaving&) { return t.epcMemoryWords() != kMaxEpcWords; }},
    {"killPassword",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         return readPassword(v, w, r.tag->killPassword, p);
     },
     [](const Tag& t, JsonWriter& out) { out.password(t.killPassword); },
     [](const Tag& t, const TagSaving&) { return t.killPassword != 0; }},
    {"killPasswordLock",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         return readLock(v, w, r.tag->killPasswordLock, p);
     },
     [](const Tag& t, JsonWriter& out) { writeLock(t.killPasswordLock, out); },
     [](const Tag& t, const TagSaving&) { return t.killPasswordLock != LockState::Unlocked; }},
    // The user memory's lock.
    {"lock", [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) { return readLock(v, w, r.tag->userLock, p); },
     [](const Tag& t, JsonWriter& out) { writeLock(t.userLock, out); },
     [](const Tag& t, const TagSaving& s) { return !s.readFromFile || t.userLock != LockState::Unlocked; }},
    // The access password.
    {"password",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         return readPassword(v, w, r.tag->accessPassword, p);
     },
     [](const Tag& t, JsonWriter& out) { out.password(t.accessPassword); },
     [](const Tag& t, const TagSaving& s) { return !s.readFromFile || t.accessPassword != 0; }},
    {"passwordLock",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         return readLock(v, w, r.tag->accessPasswordLock, p);
     },
     [](const Tag& t, JsonWriter& out) { writeLock(t.accessPasswordLock, out); },
     [](const Tag& t, const TagSaving&) { return t.accessPasswordLock != LockState::Unlocked; }},
    // The EPC memory's words past the EPC, which an EPC grown again takes back; left out,
    // zeros.
    {"pastEpc",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         // The limit is for this value alone. Beside a 12-byte EPC only 50 of the 62 bytes remain,
         // and this row does not compare the two.
         return readWords(v, w, "the memory past the EPC", kMaxEpcBytes, r.pastEpc, p);
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.epcMemory.data() + 2 * static_cast<std::size_t>(t.epcWords), pastEpcBytes(t)); },
     [](const Tag& t, const TagSaving&) { return pastEpcBytes(t) != 0; }},
    // The PC word; the tag takes its bits other than the length and the indicators.
    {"pc",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         Bytes pc;
         if (!readHex(v, w, pc, p))
             return false;
         // Also refuses an empty value, so both bytes exist when they are joined below.
         if (pc.size() != 2)
             return p.fail(w, "expected 4 hex digits (16 bits)");
         // The first byte is the high one: "3000" gives 0x3000. Its set bits are the length, six
         // words, so the mask leaves 0 and the tag's values give no grounds to save the key. A
         // length that disagrees with the EPC is dropped without an error.
         r.tag->pcKeptBits = static_cast<std::uint16_t>((pc[0] << 8) | pc[1]) & kPcKeptBits;
         return true;
     },
     [](const Tag& t, JsonWriter& out) { out.word(t.pcWord()); },
     [](const Tag& t, const TagSaving&) { return (t.pcKeptBits & kPcKeptBits) != 0; }},
    // The inventories the tag is in the field for, written again as the file spelled them.
    {"present",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) { return readCounts(v, w, r.tag->present, p); },
     [](const Tag& t, JsonWriter& out) { out.string(t.present ? t.present->text() : std::string()); },
     [](const Tag& t, const TagSaving&) { return t.present.has_value(); }},
    // The chance that the tag answers an inventory it is in the field for.
    {"readRate",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) { return readNumber(v, w, 0, 1, r.tag->readRate, p); },
     [](const Tag& t, JsonWriter& out) { out.decimal(t.readRate); },
     [](const Tag& t, const TagSaving&) { return t.readRate != 1; }},
    {"tid",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         Bytes tid;
         if (!readWords(v, w, "a TID", kMaxTidBytes, tid, p))
             return false;
         // Set only after the whole value was accepted, so a refused TID leaves the optional as it
         // was. A save's test compares a TID that is set with s.derivedTid, which must then be
         // there to dereference; a TID equal to it gives no grounds to write the key.
         r.tag->tid = std::move(tid);
         return true;
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.tid.value_or(Bytes{})); },
     [](const Tag& t, const TagSaving& s) { return t.tid && *t.tid != *s.derivedTid; }},
    {"user",
     [](const JsonValue& v, const Where& w, TagReading& r, Problems& p) {
         // Reads straight into the tag, so after a failed size check below the tag still holds the
         // refused bytes; a caller must not use it once this returns false.
         if (!readHex(v, w, r.tag->user, p))
             return false;
         if (r.tag->user.size() > static_cast<std::size_t>(kMaxUserBytes))
             return p.fail(w, counted(static_cast<long long>(r.tag->user.size()), "byte", "bytes") + "; at most "
                                  + std::to_string(kMaxUserBytes));
         // A chip's memory is whole 16-bit words.
         if (r.tag->user.size() % 2 != 0)
             return p.fail(w, wordsProblem(r.tag->user.size(), "user memory", kMaxUserBytes));
         return true;
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.user); },
     [](const Tag& t, const TagSaving& s) { return !s.readFromFile || !t.user.empty(); }},
};
// kTagEpcKey and kTagTidKey are row numbers. Adding or moving a row ahead of these two stops the
// build here until the constants follow, instead of letting them point at another key.
static_assert(kTagKeyRows[kTagEpcKey].name == "epc" && kTagKeyRows[kTagTidKey].name == "tid");

// In the order a save writes them.
constexpr ScanKey kScanKeyRows[] = {
    {"failInventoryOnCalls",
     [](const JsonValue& v, const Where& w, ScanSettings& s, Problems& p) {
         // The same product bounds the largest call number and the length of the list. It is built
         // from the maxima, not from this file's own readers and rounds, so a number past the
         // calls of this scan can still be accepted.
         return readIntList(v, w, 1, kMaxScanReaders * kMaxScanRounds, kMaxScanReaders * kMaxScanRounds,
                            s.failInventoryOnCalls, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { writeInts(s.failInventoryOnCalls, out); }},
    {"pauseMs",
     [](const JsonValue& v, const Where& w, ScanSettings& s, Problems& p) {
         return readInt(v, w, 0, kMaxScanPauseMs, s.pauseMs, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { out.number(s.pauseMs); }},
    {"readers",
     [](const JsonValue& v, const Where& w, ScanSettings& s, Problems& p) {
         // Only the count of readers is limited; the numbers may be any int, negative ones
         // included.
         return readIntList(v, w, kIntMin, kIntMax, kMaxScanReaders, s.readers, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { writeInts(s.readers, out); }},
    {"rounds",
     [](const JsonValue& v, const Where& w, ScanSettings& s, Problems& p) {
         // Zero rounds is accepted, as is a pause of zero above.
         return readInt(v, w, 0, kMaxScanRounds, s.rounds, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { out.number(s.rounds); }},
};

// In the order a save writes them, and reads them.
constexpr FieldKey kFieldKeyRows[] = {
    {"attached",
     [](const JsonValue& v, const Where& w, Field& f, Problems& p) {
         // Strict about the type: 1 or "true" is refused.
         if (!v.IsBool())
             return p.fail(w, "expected true or false");
         f.attached = v.GetBool();
         return true;
     },
     [](const Field& f, JsonWriter& out) { out.boolean(f.attached); }, [](const Field&) { return false; }},
    {"inject", readInject, writeInject, [](const Field& f) { return !f.inject.empty() || f.readLength.has_value(); }},
    {"order",
     [](const JsonValue& v, const Where& w, Field& f, Problems& p) {
         // A value that is no string takes the same end result as an unknown name, so textOf is
         // called only on strings and one check covers both.
         const auto known = v.IsString() ? std::find(std::begin(kTagOrderNames), std::end(kTagOrderNames), textOf(v))
                                         : std::end(kTagOrderNames);
         if (known == std::end(kTagOrderNames))
             return p.fail(w, "expected \"file\" or \"shuffled\"");
         // The position of the name is the enum value, and the writer below indexes the same array
         // the other way round. kTagOrderNames must therefore keep the order of TagOrder.
         f.order = static_cast<TagOrder>(known - std::begin(kTagOrderNames));
         return true;
     },
     [](const Field& f, JsonWriter& out) { out.string(kTagOrderNames[static_cast<int>(f.order)]); },
     [](const Field& f) { return f.order != TagOrder::File; }},
    {"scan", readScan, writeScan, [](const Field&) { return false; }},
    // The seed of every draw the field makes; whole numbers a double holds exactly.
    {"seed",
     [](const JsonValue& v, const Where& w, Field& f, Problems& p) {
         return readInt64(v, w, -kMaxExactSeed, kMaxExactSeed, f.seed, p);
     },
     [](const Field& f, JsonWriter& out) { out.number(f.seed); }, [](const Field& f) { return f.seed != 0; }},
    {"tags", readTags, writeTags, nullptr},
};

}  // namespace

// The row arrays are local to this source; code elsewhere can reach them only through objects such
// as these.
const KeyTable<TagKey> kTagKeys = kTagKeyRows;
const KeyTable<ScanKey> kScanKeys = kScanKeyRows;
const KeyTable<FieldKey> kFieldKeys = kFieldKeyRows;

void spellOutTagKey(Field& field, std::size_t tagIndex, std::string_view key)
{
    const int row = kTagKeys.rowNamed(key);
    // An unknown key name is ignored without a report.
    if (row < 0)
        return;
    // Entries added to reach tagIndex start at 0, which means nothing spelled out. The index is
    // not checked against field.tags.
    if (field.inFile.tags.size() <= tagIndex)
        field.inFile.tags.resize(tagIndex + 1, 0);
    // "pc" is row 9, so it sets 0x200; bits set earlier stay. An entry has 32 bits, which limits
    // how many rows the tag table can have.
    field.inFile.tags[tagIndex] |= 1u << row;
}

std::string unfitEpc(std::size_t bytes)
{
    // Zero bytes pass, as do 62; 63 fails for being odd and 64 for its size.
    if (bytes % 2 == 0 && bytes <= static_cast<std::size_t>(kMaxEpcBytes))
        return "";
    return wordsProblem(bytes, "an EPC", kMaxEpcBytes);
}

}  // namespace vt310field
