// SPDX-License-Identifier: MIT
// The field file's JSON: read with RapidJSON's DOM, which keeps an object's members in
// their order and every one of them, so that a key spelled twice is seen and refused;
// written here, key by key, in the layout every field file has been saved in (keys in
// order, four spaces a level, an empty array or object opened on one line and closed on
// the next), so that a file saved before saves to the same bytes.
//
// Each key is one row of a table below: its name, how it is read, how it is written and
// when a save writes it though the file left it out. The rows are in the order a save
// writes them; a row's place in its table is its bit in KeysInFile.
#include "field.h"

#include "counted.h"
#include "inject_keys.h"
#include "printable.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_map>

using namespace vt310common;

namespace vt310field {

namespace {

using Value = rapidjson::Value;

constexpr int kMaxScanReaders = 64;
constexpr int kMaxScanRounds = 10000;
constexpr int kMaxScanPauseMs = 10000;
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// A key or a value from the file as a message quotes it: on one line, control
// characters escaped, cut with "..." past 40 bytes (on a character's first byte).
constexpr std::size_t kQuotedBytes = 40;

std::string quoted(std::string_view text)
{
    std::string_view shown = text;
    if (text.size() > kQuotedBytes) {
        std::size_t cut = kQuotedBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        shown = text.substr(0, cut);
    }
    return "'" + printable(shown) + (shown.size() < text.size() ? "...'" : "'");
}

std::string_view textOf(const Value& value)
{
    return std::string_view(value.GetString(), value.GetStringLength());
}

// Where in the document a value is, put into words only for a message: "tags[3].epc".
struct Where {
    std::string_view parent;  // "", "tags", "scan" or "inject"
    int index = -1;           // the tag's
    std::string_view key;     // empty: the object itself

    std::string text() const
    {
        std::string where(parent);
        if (index >= 0)
            where += "[" + std::to_string(index) + "]";
        if (!key.empty())
            where += (where.empty() ? "" : ".") + std::string(key);
        return where;
    }
    // A message about the value: "tags[3].epc: ..."; at the top, the message alone.
    std::string says(const std::string& what) const
    {
        const std::string where = text();
        return where.empty() ? what : where + ": " + what;
    }
};

// Collects the first problem found while reading a document; later checks are skipped.
class Problems {
public:
    bool fail(const Where& where, const std::string& what)
    {
        if (m_error.empty())
            m_error = where.says(what);
        return false;
    }
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    std::string m_error;
};

// Each byte's value as a hex digit, -1 for a byte that is not one.
struct HexDigits {
    std::int8_t value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                       : -1);
    }
};
constexpr HexDigits kHexDigits;

// Names the first character of `text` that is not a hex digit: all its bytes, a UTF-8
// one's included.
bool notHex(std::string_view text, const Where& where, Problems& problems)
{
    std::size_t at = 0;
    while (at < text.size() && kHexDigits.value[static_cast<unsigned char>(text[at])] >= 0)
        ++at;
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return problems.fail(where, quoted(text) + " is not hex text: character " + std::to_string(at + 1) + " is "
                                    + quoted(text.substr(at, end - at)));
}

// Bytes from hex text, naming what is wrong with it: the first character that is not
// a hex digit, or an odd count of digits. Thousands of tags' user memory go through
// here: a digit pair a step, looked up in a table.
bool readHex(const Value& value, const Where& where, Bytes& bytes, Problems& problems)
{
    if (!value.IsString())
        return problems.fail(where, "expected a hex string");
    const std::string_view text = textOf(value);
    const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t pairs = text.size() / 2;
    bytes.resize(pairs);
    std::uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < pairs; ++i) {
        const int high = kHexDigits.value[digits[2 * i]];
        const int low = kHexDigits.value[digits[2 * i + 1]];
        if ((high | low) < 0)
            return notHex(text, where, problems);
        out[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    if (text.size() % 2 != 0) {
        if (kHexDigits.value[digits[text.size() - 1]] < 0)
            return notHex(text, where, problems);
        return problems.fail(where, quoted(text) + " is not an even number of hex digits");
    }
    return true;
}

std::string wordsProblem(std::size_t bytes, const char* what, int maxBytes)
{
    return counted(static_cast<long long>(bytes), "byte", "bytes") + "; " + what + " is whole 16-bit words, at most "
           + std::to_string(maxBytes) + " bytes";
}

// Hex of whole 16-bit words, at most `maxBytes`; `what` names it in the message.
bool readWords(const Value& value, const Where& where, const char* what, int maxBytes, Bytes& bytes,
               Problems& problems)
{
    if (!readHex(value, where, bytes, problems))
        return false;
    if (bytes.size() % 2 != 0 || bytes.size() > static_cast<std::size_t>(maxBytes))
        return problems.fail(where, wordsProblem(bytes.size(), what, maxBytes));
    return true;
}

// A whole number from `low` to `high`, as JSON writes it (3, 3.0 or 3e0).
bool wholeNumber(const Value& value, int low, int high, int& number)
{
    if (!value.IsNumber())
        return false;
    const double d = value.GetDouble();
    if (std::floor(d) != d || d < low || d > high)
        return false;
    number = static_cast<int>(d);
    return true;
}

std::string wholeNumberExpected(int low, int high)
{
    return "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

bool readInt(const Value& value, const Where& where, int low, int high, int& number, Problems& problems)
{
    return wholeNumber(value, low, high, number) || problems.fail(where, wholeNumberExpected(low, high));
}

bool readIntList(const Value& value, const Where& where, int low, int high, int maxCount,
                 std::vector<int>& numbers, Problems& problems)
{
    if (!value.IsArray())
        return problems.fail(where, "expected an array of whole numbers");
    if (value.Size() > static_cast<unsigned>(maxCount))
        return problems.fail(where, "at most " + counted(maxCount, "entry", "entries"));
    numbers.assign(value.Size(), 0);
    for (unsigned i = 0; i < value.Size(); ++i) {
        if (!wholeNumber(value[i], low, high, numbers[i])) {
            const std::string entry = std::string(where.key) + "[" + std::to_string(i) + "]";
            return problems.fail(Where{where.parent, where.index, entry}, wholeNumberExpected(low, high));
        }
    }
    return true;
}

// A 32-bit password as 8 hex digits.
bool readPassword(const Value& value, const Where& where, std::uint32_t& password, Problems& problems)
{
    Bytes bytes;
    if (!readHex(value, where, bytes, problems))
        return false;
    if (bytes.size() != 4)
        return problems.fail(where, "expected 8 hex digits (32 bits)");
    password = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
               | std::uint32_t(bytes[3]);
    return true;
}

constexpr std::string_view kLockNames[] = {"unlocked", "locked", "permalocked", "permaunlocked"};

bool readLock(const Value& value, const Where& where, LockState& lock, Problems& problems)
{
    const auto known = value.IsString() ? std::find(std::begin(kLockNames), std::end(kLockNames), textOf(value))
                                        : std::end(kLockNames);
    if (known == std::end(kLockNames))
        return problems.fail(where, "expected \"unlocked\", \"locked\", \"permalocked\" or \"permaunlocked\"");
    lock = static_cast<LockState>(known - std::begin(kLockNames));
    return true;
}

// --- Writing -------------------------------------------------------------------------

// The indented layout; the compact one is this with the blanks left out (no string a
// field file holds has a blank in it: keys, hex and lock names).
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : m_out(out) {}

    void openObject() { open('{'); }
    void closeObject() { close('}'); }
    void openArray() { open('['); }
    void closeArray() { close(']'); }
    // A member's key; its value follows.
    void key(std::string_view name)
    {
        item();
        m_out += '"';
        m_out += name;
        m_out += "\": ";
        m_keyed = true;
    }
    void number(long long value)
    {
        item();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(digits, end);
    }
    void boolean(bool value)
    {
        item();
        m_out += value ? "true" : "false";
    }
    void string(std::string_view text)
    {
        item();
        m_out += '"';
        m_out += text;
        m_out += '"';
    }
    void hex(const std::uint8_t* bytes, std::size_t size)
    {
        static const char digits[] = "0123456789ABCDEF";
        item();
        m_out += '"';
        const std::size_t at = m_out.size();
        m_out.resize(at + 2 * size);
        for (std::size_t i = 0; i < size; ++i) {
            m_out[at + 2 * i] = digits[bytes[i] >> 4];
            m_out[at + 2 * i + 1] = digits[bytes[i] & 15];
        }
        m_out += '"';
    }
    void hex(const Bytes& bytes) { hex(bytes.data(), bytes.size()); }
    void password(std::uint32_t value)
    {
        const std::uint8_t bytes[] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                                      std::uint8_t(value)};
        hex(bytes, 4);
    }
    void word(std::uint16_t value)
    {
        const std::uint8_t bytes[] = {std::uint8_t(value >> 8), std::uint8_t(value)};
        hex(bytes, 2);
    }
    void lock(LockState state) { string(kLockNames[static_cast<int>(state)]); }

private:
    // Before a value: after a key, nothing; else the comma after the one before and the
    // new line and indent of this one.
    void item()
    {
        if (m_keyed) {
            m_keyed = false;
            return;
        }
        if (m_depth == 0)
            return;
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '\n';
        m_out.append(4 * m_depth, ' ');
    }
    void open(char bracket)
    {
        item();
        m_out += bracket;
        ++m_depth;
        m_first = true;
    }
    void close(char bracket)
    {
        --m_depth;
        m_out += '\n';
        m_out.append(4 * m_depth, ' ');
        m_out += bracket;
        m_first = false;
    }

    std::string& m_out;
    int m_depth = 0;
    bool m_first = true;
    bool m_keyed = false;
};

// --- The keys of a tag -------------------------------------------------------------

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
    bool (*read)(const Value&, const Where&, TagReading&, Problems&);
    void (*write)(const Tag&, JsonWriter&);
    // Whether a save writes the key though the file left it out; nullptr: always.
    bool (*keep)(const Tag&, const TagSaving&);
};

// The EPC memory past the EPC, up to its last word that is not zero.
std::size_t pastEpcBytes(const Tag& tag)
{
    std::size_t end = tag.epcMemory.size();
    const std::size_t begin = 2 * static_cast<std::size_t>(tag.epcWords);
    while (end > begin && tag.epcMemory[end - 1] == 0 && tag.epcMemory[end - 2] == 0)
        end -= 2;
    return end - begin;
}

// In the order a save writes them.
constexpr TagKey kTagKeys[] = {
    {"epc",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         return readWords(v, w, "an EPC", kMaxEpcBytes, r.epc, p);
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.epcMemory.data(), 2 * static_cast<std::size_t>(t.epcWords)); },
     nullptr},
    {"epcLock",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) { return readLock(v, w, r.tag->epcLock, p); },
     [](const Tag& t, JsonWriter& out) { out.lock(t.epcLock); },
     [](const Tag& t, const TagSaving&) { return t.epcLock != LockState::Unlocked; }},
    // The size of the chip's EPC memory past the PC word, in words: 6 for a 96-bit EPC
    // chip. Left out, the most a PC word can say, 31 words (496 bits).
    {"epcMemoryWords",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         return readInt(v, w, 0, kMaxEpcWords, r.memoryWords, p);
     },
     [](const Tag& t, JsonWriter& out) { out.number(t.epcMemoryWords()); },
     [](const Tag& t, const TagSaving&) { return t.epcMemoryWords() != kMaxEpcWords; }},
    {"killPassword",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         return readPassword(v, w, r.tag->killPassword, p);
     },
     [](const Tag& t, JsonWriter& out) { out.password(t.killPassword); },
     [](const Tag& t, const TagSaving&) { return t.killPassword != 0; }},
    {"killPasswordLock",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         return readLock(v, w, r.tag->killPasswordLock, p);
     },
     [](const Tag& t, JsonWriter& out) { out.lock(t.killPasswordLock); },
     [](const Tag& t, const TagSaving&) { return t.killPasswordLock != LockState::Unlocked; }},
    // The user memory's lock.
    {"lock", [](const Value& v, const Where& w, TagReading& r, Problems& p) { return readLock(v, w, r.tag->userLock, p); },
     [](const Tag& t, JsonWriter& out) { out.lock(t.userLock); },
     [](const Tag& t, const TagSaving& s) { return !s.readFromFile || t.userLock != LockState::Unlocked; }},
    // The access password.
    {"password",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         return readPassword(v, w, r.tag->accessPassword, p);
     },
     [](const Tag& t, JsonWriter& out) { out.password(t.accessPassword); },
     [](const Tag& t, const TagSaving& s) { return !s.readFromFile || t.accessPassword != 0; }},
    {"passwordLock",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         return readLock(v, w, r.tag->accessPasswordLock, p);
     },
     [](const Tag& t, JsonWriter& out) { out.lock(t.accessPasswordLock); },
     [](const Tag& t, const TagSaving&) { return t.accessPasswordLock != LockState::Unlocked; }},
    // The EPC memory's words past the EPC, which an EPC grown again takes back; left out,
    // zeros.
    {"pastEpc",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         return readWords(v, w, "the memory past the EPC", kMaxEpcBytes, r.pastEpc, p);
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.epcMemory.data() + 2 * t.epcWords, pastEpcBytes(t)); },
     [](const Tag& t, const TagSaving&) { return pastEpcBytes(t) != 0; }},
    // The PC word; the tag takes its bits other than the length and the indicators.
    {"pc",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         Bytes pc;
         if (!readHex(v, w, pc, p))
             return false;
         if (pc.size() != 2)
             return p.fail(w, "expected 4 hex digits (16 bits)");
         r.tag->pcKeptBits = static_cast<std::uint16_t>((pc[0] << 8) | pc[1]) & kPcKeptBits;
         return true;
     },
     [](const Tag& t, JsonWriter& out) { out.word(t.pcWord()); },
     [](const Tag& t, const TagSaving&) { return (t.pcKeptBits & kPcKeptBits) != 0; }},
    {"tid",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         Bytes tid;
         if (!readWords(v, w, "a TID", kMaxTidBytes, tid, p))
             return false;
         r.tag->tid = std::move(tid);
         return true;
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.tid.value_or(Bytes{})); },
     [](const Tag& t, const TagSaving& s) { return t.tid && *t.tid != *s.derivedTid; }},
    {"user",
     [](const Value& v, const Where& w, TagReading& r, Problems& p) {
         if (!readHex(v, w, r.tag->user, p))
             return false;
         if (r.tag->user.size() > static_cast<std::size_t>(kMaxUserBytes))
             return p.fail(w, counted(static_cast<long long>(r.tag->user.size()), "byte", "bytes") + "; at most "
                                  + std::to_string(kMaxUserBytes));
         return true;
     },
     [](const Tag& t, JsonWriter& out) { out.hex(t.user); },
     [](const Tag& t, const TagSaving& s) { return !s.readFromFile || !t.user.empty(); }},
};
static_assert(std::size(kTagKeys) <= kTagReadFromFileBit, "a bit of KeysInFile each, and one for the tag");

constexpr int kTagEpcKey = 0;
constexpr int kTagTidKey = 10;
static_assert(kTagKeys[kTagEpcKey].name == "epc" && kTagKeys[kTagTidKey].name == "tid");

template <typename Row, std::size_t n>
int rowNamed(const Row (&rows)[n], std::string_view name)
{
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// The members of an object, each a row of `rows`: refuses a key of none and a key spelled
// twice. `values` gets each row's value (or nullptr), `spelled` a bit a key present.
template <typename Row, std::size_t n>
bool membersOf(const Value& object, const Where& where, const Row (&rows)[n], const Value* (&values)[n],
               std::uint32_t& spelled, Problems& problems)
{
    if (!object.IsObject())
        return problems.fail(where, "expected an object");
    std::fill(std::begin(values), std::end(values), nullptr);
    spelled = 0;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const std::string_view name = textOf(it->name);
        const int row = rowNamed(rows, name);
        if (row < 0)
            return problems.fail(where, "unknown key " + quoted(name));
        if (values[row] != nullptr)
            return problems.fail(where, "duplicate key " + quoted(name));
        values[row] = &it->value;
        spelled |= 1u << row;
    }
    return true;
}

bool readTag(const Value& value, int index, Tag& tag, TagReading& reading, std::uint32_t& spelled,
             Problems& problems)
{
    const Where where{"tags", index, {}};
    const Value* values[std::size(kTagKeys)];
    if (!membersOf(value, where, kTagKeys, values, spelled, problems))
        return false;
    if (values[kTagEpcKey] == nullptr)
        return problems.fail(where, "missing 'epc'");
    reading.tag = &tag;
    reading.epc.clear();
    reading.pastEpc.clear();
    reading.memoryWords = kMaxEpcWords;
    for (std::size_t row = 0; row < std::size(kTagKeys); ++row) {
        if (values[row] != nullptr
            && !kTagKeys[row].read(*values[row], Where{"tags", index, kTagKeys[row].name}, reading, problems))
            return false;
    }
    const int epcWords = static_cast<int>(reading.epc.size() / 2);
    const int pastWords = static_cast<int>(reading.pastEpc.size() / 2);
    const auto memory = [&] {
        return "; the chip's EPC memory holds " + counted(reading.memoryWords, "word", "words");
    };
    if (epcWords > reading.memoryWords)
        return problems.fail(Where{"tags", index, "epc"}, counted(epcWords, "word", "words") + memory());
    if (epcWords + pastWords > reading.memoryWords)
        return problems.fail(Where{"tags", index, "pastEpc"},
                             counted(pastWords, "word", "words") + " past the EPC's " + std::to_string(epcWords)
                                 + memory());
    tag.epcMemory.assign(2 * static_cast<std::size_t>(reading.memoryWords), 0);
    std::copy(reading.epc.begin(), reading.epc.end(), tag.epcMemory.begin());
    std::copy(reading.pastEpc.begin(), reading.pastEpc.end(), tag.epcMemory.begin() + reading.epc.size());
    tag.epcWords = epcWords;
    return true;
}

// --- The keys of scan and inject, and of the field ---------------------------------

struct ScanKey {
    std::string_view name;
    bool (*read)(const Value&, const Where&, ScanSettings&, Problems&);
    void (*write)(const ScanSettings&, JsonWriter&);
};

void writeInts(const std::vector<int>& numbers, JsonWriter& out)
{
    out.openArray();
    for (const int number : numbers)
        out.number(number);
    out.closeArray();
}

// Written when the file spelled them out. In the order a save writes them.
constexpr ScanKey kScanKeys[] = {
    {"failInventoryOnCalls",
     [](const Value& v, const Where& w, ScanSettings& s, Problems& p) {
         return readIntList(v, w, 1, kMaxScanReaders * kMaxScanRounds, kMaxScanReaders * kMaxScanRounds,
                            s.failInventoryOnCalls, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { writeInts(s.failInventoryOnCalls, out); }},
    {"pauseMs",
     [](const Value& v, const Where& w, ScanSettings& s, Problems& p) {
         return readInt(v, w, 0, kMaxScanPauseMs, s.pauseMs, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { out.number(s.pauseMs); }},
    {"readers",
     [](const Value& v, const Where& w, ScanSettings& s, Problems& p) {
         return readIntList(v, w, kIntMin, kIntMax, kMaxScanReaders, s.readers, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { writeInts(s.readers, out); }},
    {"rounds",
     [](const Value& v, const Where& w, ScanSettings& s, Problems& p) {
         return readInt(v, w, 0, kMaxScanRounds, s.rounds, p);
     },
     [](const ScanSettings& s, JsonWriter& out) { out.number(s.rounds); }},
};

// "inject": each operation's key of inject_keys.h, a failure it is forced to; and
// readLength, the length a successful read reports instead.
constexpr std::string_view kReadLengthKey = "readLength";

bool readInject(const Value& value, Field& field, Problems& problems)
{
    const Where where{"inject", -1, {}};
    if (!value.IsObject())
        return problems.fail(where, "expected an object");
    std::uint32_t seen = 0;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string_view name = textOf(it->name);
        int row = 0;
        while (row < static_cast<int>(std::size(kInjectKeys)) && kInjectKeys[row].key != name)
            ++row;
        if (row == static_cast<int>(std::size(kInjectKeys)) && name != kReadLengthKey)
            return problems.fail(where, "unknown key " + quoted(name));
        if ((seen & (1u << row)) != 0)
            return problems.fail(where, "duplicate key " + quoted(name));
        seen |= 1u << row;
        const Where at{"inject", -1, name};
        int number = 0;
        if (name == kReadLengthKey) {
            if (!readInt(it->value, at, kIntMin, kIntMax, number, problems))
                return false;
            field.readLength = number;
            continue;
        }
        // A forced result is a failure: 0 or less for an operation that succeeds with a
        // positive result (open), negative for the rest.
        const int highest = operationInfo(kInjectKeys[row].operation).successIsPositive ? 0 : -1;
        if (!readInt(it->value, at, kIntMin, highest, number, problems))
            return false;
        field.inject.emplace(std::string(name), number);
    }
    return true;
}

void writeInject(const Field& field, JsonWriter& out)
{
    std::vector<std::pair<std::string_view, int>> entries(field.inject.begin(), field.inject.end());
    if (field.readLength)
        entries.emplace_back(kReadLengthKey, *field.readLength);
    std::sort(entries.begin(), entries.end());
    out.openObject();
    for (const auto& [name, number] : entries) {
        out.key(name);
        out.number(number);
    }
    out.closeObject();
}

struct FieldKey {
    std::string_view name;
    bool (*read)(const Value&, const Where&, Field&, Problems&);
    void (*write)(const Field&, JsonWriter&);
    // Whether a save writes the key though the file left it out; nullptr: always.
    bool (*keep)(const Field&);
};

bool readTags(const Value& value, const Where& where, Field& field, Problems& problems);
void writeTags(const Field& field, JsonWriter& out);

// In the order a save writes them, and reads them: the tags last, so that a problem with
// the settings is found before thousands of tags are read.
constexpr FieldKey kFieldKeys[] = {
    {"attached",
     [](const Value& v, const Where& w, Field& f, Problems& p) {
         if (!v.IsBool())
             return p.fail(w, "expected true or false");
         f.attached = v.GetBool();
         return true;
     },
     [](const Field& f, JsonWriter& out) { out.boolean(f.attached); }, [](const Field&) { return false; }},
    {"inject", [](const Value& v, const Where&, Field& f, Problems& p) { return readInject(v, f, p); }, writeInject,
     [](const Field& f) { return !f.inject.empty() || f.readLength.has_value(); }},
    {"scan",
     [](const Value& v, const Where& w, Field& f, Problems& p) {
         const Value* values[std::size(kScanKeys)];
         if (!membersOf(v, w, kScanKeys, values, f.inFile.scan, p))
             return false;
         for (std::size_t row = 0; row < std::size(kScanKeys); ++row) {
             if (values[row] != nullptr
                 && !kScanKeys[row].read(*values[row], Where{"scan", -1, kScanKeys[row].name}, f.scan, p))
                 return false;
         }
         return true;
     },
     [](const Field& f, JsonWriter& out) {
         out.openObject();
         for (std::size_t row = 0; row < std::size(kScanKeys); ++row) {
             if ((f.inFile.scan & (1u << row)) != 0) {
                 out.key(kScanKeys[row].name);
                 kScanKeys[row].write(f.scan, out);
             }
         }
         out.closeObject();
     },
     [](const Field&) { return false; }},
    {"tags", readTags, writeTags, nullptr},
};

std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size, std::uint64_t hash = 0xCBF29CE484222325ull)
{
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

std::string_view viewOf(const std::uint8_t* bytes, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

std::string_view epcOf(const Tag& tag)
{
    return viewOf(tag.epcMemory.data(), 2 * static_cast<std::size_t>(tag.epcWords));
}

// For each tag, how many tags before it have the same EPC.
std::vector<int> sameEpcsBefore(const std::vector<Tag>& tags)
{
    std::unordered_map<std::string_view, int> seen;
    seen.reserve(tags.size());
    std::vector<int> before;
    before.reserve(tags.size());
    for (const Tag& tag : tags)
        before.push_back(seen[epcOf(tag)]++);
    return before;
}

Bytes tidFor(std::string_view epc, int sameEpcBefore)
{
    const auto count = static_cast<std::uint32_t>(sameEpcBefore);
    const std::uint8_t countBytes[] = {std::uint8_t(count >> 24), std::uint8_t(count >> 16), std::uint8_t(count >> 8),
                                       std::uint8_t(count)};
    return simulatedTid(fnv1a(countBytes, 4, fnv1a(reinterpret_cast<const std::uint8_t*>(epc.data()), epc.size())));
}

// Gives each tag the file left without a TID its derived one; one that another tag of
// the field has already takes the next serial number free, so that no two tags share a
// TID. Refuses two tags the file gives the same TID.
bool giveTids(std::vector<Tag>& tags, const std::vector<std::uint32_t>& spelled, Problems& problems)
{
    // The TIDs taken, as views of the tags' own, which stay where they are meanwhile.
    std::unordered_map<std::string_view, std::size_t> taken;
    taken.reserve(tags.size());
    const auto given = [&](std::size_t i) { return (spelled[i] & (1u << kTagTidKey)) != 0; };
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (!given(i))
            continue;
        const auto [it, added] = taken.emplace(viewOf(tags[i].tid->data(), tags[i].tid->size()), i);
        if (!added)
            return problems.fail(Where{"tags", static_cast<int>(i), "tid"},
                                 "the TID of tags[" + std::to_string(it->second) + "]; no two tags share one");
    }
    const std::vector<int> before = sameEpcsBefore(tags);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (given(i))
            continue;
        Bytes tid = tidFor(epcOf(tags[i]), before[i]);
        while (taken.count(viewOf(tid.data(), tid.size())) != 0) {
            // The serial number is the TID's last six bytes: the next one, wrapping.
            for (auto byte = tid.rbegin(); byte != tid.rbegin() + 6 && ++*byte == 0; ++byte) {
            }
        }
        tags[i].tid = std::move(tid);
        taken.emplace(viewOf(tags[i].tid->data(), tags[i].tid->size()), i);
    }
    return true;
}

bool readTags(const Value& value, const Where& where, Field& field, Problems& problems)
{
    if (!value.IsArray())
        return problems.fail(where, "expected an array");
    // A tag made as it is read: a file refused at its first tag takes no room for the rest.
    TagReading reading;
    for (unsigned i = 0; i < value.Size(); ++i) {
        field.tags.emplace_back();
        field.inFile.tags.push_back(0);
        if (!readTag(value[i], static_cast<int>(i), field.tags.back(), reading, field.inFile.tags.back(), problems))
            return false;
        field.inFile.tags.back() |= 1u << kTagReadFromFileBit;
    }
    return giveTids(field.tags, field.inFile.tags, problems);
}

void writeTags(const Field& field, JsonWriter& out)
{
    const std::vector<int> before = sameEpcsBefore(field.tags);
    out.openArray();
    for (std::size_t i = 0; i < field.tags.size(); ++i) {
        const Tag& tag = field.tags[i];
        const std::uint32_t spelled = i < field.inFile.tags.size() ? field.inFile.tags[i] : 0;
        const Bytes derived = tidFor(epcOf(tag), before[i]);
        const TagSaving saving{&derived, (spelled & (1u << kTagReadFromFileBit)) != 0};
        out.openObject();
        for (std::size_t row = 0; row < std::size(kTagKeys); ++row) {
            const TagKey& key = kTagKeys[row];
            if (key.keep == nullptr || (spelled & (1u << row)) != 0 || key.keep(tag, saving)) {
                out.key(key.name);
                key.write(tag, out);
            }
        }
        out.closeObject();
    }
    out.closeArray();
}

// A field file nests three levels deep (the field, its tags, a tag); any file nested far
// deeper is no field file. The parse is iterative and counts the levels as it goes, so
// that no text, however deeply nested, takes more stack than any other: a program may
// open the reader from a thread with a small stack.
constexpr int kMaxFieldDepth = 32;

// The document's own handler, behind a count of the arrays and objects open.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool value) { return m_document.Bool(value); }
    bool Int(int value) { return m_document.Int(value); }
    bool Uint(unsigned value) { return m_document.Uint(value); }
    bool Int64(std::int64_t value) { return m_document.Int64(value); }
    bool Uint64(std::uint64_t value) { return m_document.Uint64(value); }
    bool Double(double value) { return m_document.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_document.Key(text, length, copy); }
    bool StartObject() { return enter() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --m_depth;
        return m_document.EndObject(members);
    }
    bool StartArray() { return enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --m_depth;
        return m_document.EndArray(elements);
    }

    bool tooDeep() const { return m_tooDeep; }

private:
    bool enter()
    {
        m_tooDeep = ++m_depth > kMaxFieldDepth;
        return !m_tooDeep;
    }

    rapidjson::Document& m_document;
    int m_depth = 0;
    bool m_tooDeep = false;
};

// Parses `text` in place into the document that Populate hands it (RapidJSON's way of
// filling a document from a handler of one's own).
struct DepthCheckedParse {
    char* text;
    rapidjson::ParseResult result;
    bool tooDeep = false;

    bool operator()(rapidjson::Document& document)
    {
        DepthLimitedHandler handler(document);
        rapidjson::InsituStringStream stream(text);
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(stream, handler);
        tooDeep = handler.tooDeep();
        return !result.IsError();
    }
};

// Compact: no blank, tab or line break before the end of the text's last value (the
// strings of a field file that loads hold none); else indented.
FileLayout layoutOf(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t last = text.find_last_not_of(blanks);
    FileLayout layout;
    if (last == std::string_view::npos || text.substr(0, last).find_first_of(blanks) != std::string_view::npos)
        return layout;
    layout.json = JsonLayout::Compact;
    layout.finalLineBreak = text.find('\n', last) != std::string_view::npos;
    return layout;
}

}  // namespace

Bytes derivedTid(const Bytes& epc, int sameEpcBefore)
{
    return tidFor(viewOf(epc.data(), epc.size()), sameEpcBefore);
}

void spellOutTagKey(Field& field, std::size_t tagIndex, std::string_view key)
{
    const int row = rowNamed(kTagKeys, key);
    if (row < 0)
        return;
    if (field.inFile.tags.size() <= tagIndex)
        field.inFile.tags.resize(tagIndex + 1, 0);
    field.inFile.tags[tagIndex] |= 1u << row;
}

std::string unfitEpc(std::size_t bytes)
{
    if (bytes % 2 == 0 && bytes <= static_cast<std::size_t>(kMaxEpcBytes))
        return "";
    return wordsProblem(bytes, "an EPC", kMaxEpcBytes);
}

Field builtinField()
{
    Field field;
    field.tags.resize(2);
    const Bytes first = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00};
    Bytes second = first;
    second.back() = 0x01;
    field.tags[0].setEpc(first);
    for (int i = 0; i < 64; ++i)
        field.tags[0].user.push_back(static_cast<std::uint8_t>(i));
    field.tags[1].setEpc(second);
    field.tags[1].user.assign(64, 0);
    field.inFile.tags.assign(2, 0);
    Problems none;
    giveTids(field.tags, field.inFile.tags, none);
    return field;
}

bool parseField(std::string json, Field& field, std::string& error)
{
    // Parsed in place: the strings stay in the text, which only a NUL could end early.
    if (const std::size_t nul = json.find('\0'); nul != std::string::npos) {
        error = "not valid JSON: a NUL character at offset " + std::to_string(nul);
        return false;
    }
    // A UTF-8 byte order mark, which some editors write, is no part of the JSON.
    const std::size_t bom = json.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const FileLayout layout = layoutOf(std::string_view(json).substr(bom));
    // RapidJSON's SSE2 scans read the text 16 aligned bytes at a time, up to 15 past its
    // end: they read NULs of the text's own.
    json.append(16, '\0');
    rapidjson::Document document;
    DepthCheckedParse parse{json.data() + bom, {}, false};
    document.Populate(parse);
    if (parse.tooDeep) {
        error = "nested deeper than " + std::to_string(kMaxFieldDepth) + " levels (at offset "
                + std::to_string(bom + parse.result.Offset()) + ")";
        return false;
    }
    if (parse.result.IsError()) {
        error = std::string("not valid JSON: ") + rapidjson::GetParseError_En(parse.result.Code()) + " (at offset "
                + std::to_string(bom + parse.result.Offset()) + ")";
        return false;
    }
    if (!document.IsObject()) {
        error = "expected a JSON object at the top";
        return false;
    }
    Field loaded;
    loaded.tags.clear();
    Problems problems;
    const Value* values[std::size(kFieldKeys)];
    if (membersOf(document, Where{}, kFieldKeys, values, loaded.inFile.field, problems)) {
        for (std::size_t row = 0; row < std::size(kFieldKeys); ++row) {
            if (values[row] != nullptr
                && !kFieldKeys[row].read(*values[row], Where{"", -1, kFieldKeys[row].name}, loaded, problems))
                break;
        }
    }
    if (problems.failed()) {
        error = problems.error();
        return false;
    }
    loaded.layout = layout;
    field = std::move(loaded);
    return true;
}

std::string fieldToJson(const Field& field, JsonLayout layout, bool finalLineBreak)
{
    std::string out;
    // A tag takes some 200 bytes, more with user memory: one allocation for most fields.
    out.reserve(256 + field.tags.size() * (256 + (field.tags.empty() ? 0 : 2 * field.tags[0].user.size())));
    JsonWriter writer(out);
    writer.openObject();
    for (std::size_t row = 0; row < std::size(kFieldKeys); ++row) {
        const FieldKey& key = kFieldKeys[row];
        if (key.keep == nullptr || (field.inFile.field & (1u << row)) != 0 || key.keep(field)) {
            writer.key(key.name);
            key.write(field, writer);
        }
    }
    writer.closeObject();
    if (layout == JsonLayout::Compact)
        out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '\n'; }), out.end());
    if (layout == JsonLayout::Indented || finalLineBreak)
        out += '\n';
    return out;
}

std::string unloadableField(const Field& field)
{
    std::unordered_map<std::string_view, std::size_t> tids;
    for (std::size_t i = 0; i < field.tags.size(); ++i) {
        const Tag& tag = field.tags[i];
        const Where where{"tags", static_cast<int>(i), {}};
        if (tag.epcMemory.size() % 2 != 0 || tag.epcMemory.size() > static_cast<std::size_t>(kMaxEpcBytes)
            || tag.epcWords < 0 || 2 * static_cast<std::size_t>(tag.epcWords) > tag.epcMemory.size())
            return where.says("an EPC memory of " + counted(static_cast<long long>(tag.epcMemory.size()), "byte", "bytes")
                              + " holding " + counted(tag.epcWords, "word", "words") + " of EPC");
        if (tag.user.size() > static_cast<std::size_t>(kMaxUserBytes))
            return where.says(counted(static_cast<long long>(tag.user.size()), "byte", "bytes")
                              + " of user memory; at most " + std::to_string(kMaxUserBytes));
        if (tag.tid && (tag.tid->size() % 2 != 0 || tag.tid->size() > static_cast<std::size_t>(kMaxTidBytes)))
            return where.says("a TID of " + counted(static_cast<long long>(tag.tid->size()), "byte", "bytes"));
        if (!tag.tid)
            continue;
        const auto [it, added] = tids.emplace(viewOf(tag.tid->data(), tag.tid->size()), i);
        if (!added)
            return where.says("the TID of tags[" + std::to_string(it->second) + "]");
    }
    // The settings a save writes, in the loader's ranges.
    for (const auto& entry : field.inject) {
        const std::string& key = entry.first;
        const int result = entry.second;
        const auto row = std::find_if(std::begin(kInjectKeys), std::end(kInjectKeys),
                                      [&](const InjectKey& row) { return row.key == key; });
        if (row == std::end(kInjectKeys))
            return Where{"inject", -1, {}}.says("unknown key " + quoted(key));
        if (result > (operationInfo(row->operation).successIsPositive ? 0 : -1))
            return Where{"inject", -1, key}.says("a result that is no failure");
    }
    const auto spelled = [&](std::string_view key) { return (field.inFile.scan & (1u << rowNamed(kScanKeys, key))) != 0; };
    const ScanSettings& scan = field.scan;
    const auto within = [](const std::vector<int>& numbers, int low, int high) {
        return std::all_of(numbers.begin(), numbers.end(), [&](int n) { return n >= low && n <= high; });
    };
    if ((spelled("readers") && scan.readers.size() > static_cast<std::size_t>(kMaxScanReaders))
        || (spelled("rounds") && (scan.rounds < 0 || scan.rounds > kMaxScanRounds))
        || (spelled("pauseMs") && (scan.pauseMs < 0 || scan.pauseMs > kMaxScanPauseMs))
        || (spelled("failInventoryOnCalls")
            && (scan.failInventoryOnCalls.size() > static_cast<std::size_t>(kMaxScanReaders * kMaxScanRounds)
                || !within(scan.failInventoryOnCalls, 1, kMaxScanReaders * kMaxScanRounds))))
        return "scan: a setting out of its range";
    return "";
}

}  // namespace vt310field
