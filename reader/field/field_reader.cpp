// SPDX-License-Identifier: MIT
// The field file's JSON to a Field: read with RapidJSON's DOM, which keeps an object's
// members in their order and every one of them, so that a key spelled twice is seen and
// refused; each key read by its row of the tables of field_keys.h.
#include "field.h"

#include "counted.h"
#include "field_keys.h"
#include "inject_keys.h"
#include "tid.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

using vt310common::counted;

namespace vt310field {

namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// An object's members, each the value of its row of a table (or nullptr).
using Members = std::array<const JsonValue*, kMaxKeysInTable>;

// The members of an object, each a row of `keys`: refuses a key of none and a key spelled
// twice. `values` gets each row's value (or nullptr), `spelled` a bit a key present.
template <typename Row>
bool membersOf(const JsonValue& object, const Where& where, const KeyTable<Row>& keys, Members& values,
               std::uint32_t& spelled, Problems& problems)
{
    if (!object.IsObject())
        return problems.fail(where, "expected an object");
    values.fill(nullptr);
    spelled = 0;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const std::string_view name = textOf(it->name);
        const int row = keys.rowNamed(name);
        if (row < 0)
            return problems.fail(where, "unknown key " + quoted(name));
        if (values[static_cast<std::size_t>(row)] != nullptr)
            return problems.fail(where, "duplicate key " + quoted(name));
        values[static_cast<std::size_t>(row)] = &it->value;
        spelled |= 1u << row;
    }
    return true;
}

// Puts the EPC and the words past it, read apart, into the tag's EPC memory of the size
// its file gave, or says why they do not fit.
bool placeEpcMemory(const TagReading& reading, int index, Tag& tag, Problems& problems)
{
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
    std::copy(reading.pastEpc.begin(), reading.pastEpc.end(),
              tag.epcMemory.begin() + static_cast<std::ptrdiff_t>(reading.epc.size()));
    tag.epcWords = epcWords;
    return true;
}

bool readTag(const JsonValue& value, int index, Tag& tag, TagReading& reading, std::uint32_t& spelled,
             Problems& problems)
{
    const Where where{"tags", index, {}};
    Members values;
    if (!membersOf(value, where, kTagKeys, values, spelled, problems))
        return false;
    if (values[kTagEpcKey] == nullptr)
        return problems.fail(where, "missing 'epc'");
    reading.tag = &tag;
    reading.epc.clear();
    reading.pastEpc.clear();
    reading.memoryWords = kMaxEpcWords;
    for (std::size_t row = 0; row < kTagKeys.size(); ++row) {
        if (values[row] != nullptr
            && !kTagKeys[row].read(*values[row], Where{"tags", index, kTagKeys[row].name}, reading, problems))
            return false;
    }
    return placeEpcMemory(reading, index, tag, problems);
}

// Gives each tag the file left without a TID its derived one (tid.h); refuses two tags the
// file gives the same TID, unless it says it carries no serial number (tidMayRepeat).
bool giveTids(Field& field, Problems& problems)
{
    std::vector<bool> tidGiven(field.tags.size());
    for (std::size_t i = 0; i < tidGiven.size(); ++i)
        tidGiven[i] = (field.inFile.tags[i] & (1u << kTagTidKey)) != 0;
    const std::optional<TidClash> clash = giveDerivedTids(field.tags, tidGiven);
    if (!clash)
        return true;
    return problems.fail(Where{"tags", static_cast<int>(clash->tag), "tid"},
                         "the TID of tags[" + std::to_string(clash->sameAs)
                             + "]; only a TID whose class and XTID header say it has no serial number may repeat");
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

// Parses the JSON of `json` from `start` into `document`, in place: the document's strings
// are in `json`, which must outlive it.
bool parseDocument(std::string& json, std::size_t start, rapidjson::Document& document, std::string& error)
{
    // RapidJSON's SSE2 scans read the text 16 aligned bytes at a time, up to 15 past its
    // end: they read NULs of the text's own.
    json.append(16, '\0');
    DepthCheckedParse parse{json.data() + start, {}, false};
    document.Populate(parse);
    if (parse.tooDeep) {
        error = "nested deeper than " + std::to_string(kMaxFieldDepth) + " levels (at offset "
                + std::to_string(start + parse.result.Offset()) + ")";
        return false;
    }
    if (parse.result.IsError()) {
        error = std::string("not valid JSON: ") + rapidjson::GetParseError_En(parse.result.Code()) + " (at offset "
                + std::to_string(start + parse.result.Offset()) + ")";
        return false;
    }
    if (!document.IsObject()) {
        error = "expected a JSON object at the top";
        return false;
    }
    return true;
}

// The field's keys, each by its row, up to the first problem, which `problems` holds.
void readField(const JsonValue& document, Field& field, Problems& problems)
{
    field.tags.clear();
    Members values;
    if (!membersOf(document, Where{}, kFieldKeys, values, field.inFile.field, problems))
        return;
    for (std::size_t row = 0; row < kFieldKeys.size(); ++row) {
        if (values[row] != nullptr
            && !kFieldKeys[row].read(*values[row], Where{"", -1, kFieldKeys[row].name}, field, problems))
            return;
    }
}

}  // namespace

namespace {

// The most words a failed write can leave written: a whole user memory's.
constexpr int kMaxWordsWritten = kMaxUserBytes / 2;

// A forced failure's result: 0 or less for an operation that succeeds with a positive
// result (open), negative for the rest.
bool readForcedResult(const JsonValue& value, const Where& where, vt310common::Operation operation, int& result,
                      Problems& problems)
{
    const int highest = operationInfo(operation).successIsPositive ? 0 : -1;
    return readInt(value, where, kIntMin, highest, result, problems);
}

// An operation's forced failure: its result alone, or an object of the result and which
// calls it goes to, and for a write how many of its words it leaves written.
bool readInjection(const JsonValue& value, std::string_view key, vt310common::Operation operation,
                   Injection& injection, Problems& problems)
{
    const Where at{"inject", -1, key};
    if (!value.IsObject())
        return readForcedResult(value, at, operation, injection.result, problems);
    injection.spelledAsObject = true;
    const JsonValue* result = nullptr;
    std::vector<std::string_view> seen;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string_view name = textOf(it->name);
        const std::string path = std::string(key) + "." + std::string(name);
        const Where member{"inject", -1, path};
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return problems.fail(at, "duplicate key " + quoted(name));
        seen.push_back(name);
        if (name == "result") {
            result = &it->value;
        } else if (name == "calls") {
            if (!readCounts(it->value, member, injection.calls, problems))
                return false;
        } else if (name == "wordsWritten") {
            if (operation != vt310common::Operation::Write && operation != vt310common::Operation::WriteEpc)
                return problems.fail(member, "only a failed write or writeEpc leaves words written");
            int words = 0;
            if (!readInt(it->value, member, 0, kMaxWordsWritten, words, problems))
                return false;
            injection.wordsWritten = words;
        } else {
            return problems.fail(at, "unknown key " + quoted(name));
        }
    }
    if (result == nullptr)
        return problems.fail(at, "missing 'result'");
    const std::string resultPath = std::string(key) + ".result";
    return readForcedResult(*result, Where{"inject", -1, resultPath}, operation, injection.result, problems);
}

}  // namespace

bool readInject(const JsonValue& value, const Where&, Field& field, Problems& problems)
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
        if (name == kReadLengthKey) {
            int number = 0;
            if (!readInt(it->value, Where{"inject", -1, name}, kIntMin, kIntMax, number, problems))
                return false;
            field.readLength = number;
            continue;
        }
        Injection injection;
        if (!readInjection(it->value, name, kInjectKeys[row].operation, injection, problems))
            return false;
        field.inject.emplace(std::string(name), std::move(injection));
    }
    return true;
}

bool readScan(const JsonValue& value, const Where& where, Field& field, Problems& problems)
{
    Members values;
    if (!membersOf(value, where, kScanKeys, values, field.inFile.scan, problems))
        return false;
    for (std::size_t row = 0; row < kScanKeys.size(); ++row) {
        if (values[row] != nullptr
            && !kScanKeys[row].read(*values[row], Where{"scan", -1, kScanKeys[row].name}, field.scan, problems))
            return false;
    }
    return true;
}

bool readTags(const JsonValue& value, const Where& where, Field& field, Problems& problems)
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
    return giveTids(field, problems);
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
    rapidjson::Document document;
    if (!parseDocument(json, bom, document, error))
        return false;
    Field loaded;
    Problems problems;
    readField(document, loaded, problems);
    if (problems.failed()) {
        error = problems.error();
        return false;
    }
    loaded.layout = layout;
    field = std::move(loaded);
    return true;
}

}  // namespace vt310field
