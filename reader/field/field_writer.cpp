// SPDX-License-Identifier: MIT
// A Field to the field file's JSON, key by key by the tables of field_keys.h: a key the
// file spelled out is written with the value the field holds, one it left out only when
// its value has left its default. And the check that what a save writes loads again.
#include "field.h"

#include "counted.h"
#include "field_keys.h"
#include "inject_keys.h"
#include "tid.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

using vt310common::counted;

namespace vt310field {

namespace {

void writeTag(const Tag& tag, std::uint32_t spelled, const TagSaving& saving, JsonWriter& out)
{
    out.openObject();
    for (std::size_t row = 0; row < kTagKeys.size(); ++row) {
        const TagKey& key = kTagKeys[row];
        if (key.keep == nullptr || (spelled & (1u << row)) != 0 || key.keep(tag, saving)) {
            out.key(key.name);
            key.write(tag, out);
        }
    }
    out.closeObject();
}

// Why the tags would not load again: one past the limits the loader keeps to, or two
// sharing a TID that may not repeat (tidMayRepeat).
std::string unloadableTags(const std::vector<Tag>& tags)
{
    std::unordered_map<std::string_view, std::size_t> tids;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const Tag& tag = tags[i];
        const Where where{"tags", static_cast<int>(i), {}};
        if (tag.epcMemory.size() % 2 != 0 || tag.epcMemory.size() > static_cast<std::size_t>(kMaxEpcBytes)
            || tag.epcWords < 0 || 2 * static_cast<std::size_t>(tag.epcWords) > tag.epcMemory.size())
            return where.says("an EPC memory of " + counted(static_cast<long long>(tag.epcMemory.size()), "byte", "bytes")
                              + " holding " + counted(tag.epcWords, "word", "words") + " of EPC");
        if (tag.user.size() > static_cast<std::size_t>(kMaxUserBytes) || tag.user.size() % 2 != 0)
            return where.says(counted(static_cast<long long>(tag.user.size()), "byte", "bytes")
                              + " of user memory; it is whole 16-bit words, at most " + std::to_string(kMaxUserBytes));
        if (tag.tid && (tag.tid->size() % 2 != 0 || tag.tid->size() > static_cast<std::size_t>(kMaxTidBytes)))
            return where.says("a TID of " + counted(static_cast<long long>(tag.tid->size()), "byte", "bytes"));
        if (!tag.tid)
            continue;
        const auto [it, added] =
            tids.emplace(std::string_view(reinterpret_cast<const char*>(tag.tid->data()), tag.tid->size()), i);
        if (!added && !tidMayRepeat(*tag.tid))
            return where.says("the TID of tags[" + std::to_string(it->second) + "]");
    }
    return "";
}

// Why a forced result would not load again: a key of no operation, or no failure.
std::string unloadableInject(const std::map<std::string, Injection, std::less<>>& inject)
{
    for (const auto& entry : inject) {
        const std::string& key = entry.first;
        const int result = entry.second.result;
        const auto row = std::find_if(std::begin(kInjectKeys), std::end(kInjectKeys),
                                      [&](const InjectKey& injectKey) { return injectKey.key == key; });
        if (row == std::end(kInjectKeys))
            return Where{"inject", -1, {}}.says("unknown key " + quoted(key));
        if (result > (operationInfo(row->operation).successIsPositive ? 0 : -1))
            return Where{"inject", -1, key}.says("a result that is no failure");
    }
    return "";
}

// Whether the scan settings a save writes are in the loader's ranges.
bool scanLoadable(const ScanSettings& scan, std::uint32_t spelledKeys)
{
    const auto spelled = [&](std::string_view key) { return (spelledKeys & (1u << kScanKeys.rowNamed(key))) != 0; };
    const auto within = [](const std::vector<int>& numbers, int low, int high) {
        return std::all_of(numbers.begin(), numbers.end(), [&](int n) { return n >= low && n <= high; });
    };
    return !((spelled("readers") && scan.readers.size() > static_cast<std::size_t>(kMaxScanReaders))
             || (spelled("rounds") && (scan.rounds < 0 || scan.rounds > kMaxScanRounds))
             || (spelled("pauseMs") && (scan.pauseMs < 0 || scan.pauseMs > kMaxScanPauseMs))
             || (spelled("failInventoryOnCalls")
                 && (scan.failInventoryOnCalls.size() > static_cast<std::size_t>(kMaxScanReaders) * kMaxScanRounds
                     || !within(scan.failInventoryOnCalls, 1, kMaxScanReaders * kMaxScanRounds))));
}

}  // namespace

void writeInject(const Field& field, JsonWriter& out)
{
    // By name, readLength among the operations' keys.
    std::vector<std::string_view> names;
    for (const auto& entry : field.inject)
        names.emplace_back(entry.first);
    if (field.readLength)
        names.push_back(kReadLengthKey);
    std::sort(names.begin(), names.end());
    out.openObject();
    for (const std::string_view name : names) {
        out.key(name);
        if (name == kReadLengthKey) {
            out.number(*field.readLength);
            continue;
        }
        const Injection& injection = field.inject.find(name)->second;
        if (!injection.spelledAsObject) {
            out.number(injection.result);
            continue;
        }
        out.openObject();
        if (injection.calls) {
            out.key("calls");
            out.string(injection.calls->text());
        }
        out.key("result");
        out.number(injection.result);
        if (injection.wordsWritten) {
            out.key("wordsWritten");
            out.number(*injection.wordsWritten);
        }
        out.closeObject();
    }
    out.closeObject();
}

void writeScan(const Field& field, JsonWriter& out)
{
    out.openObject();
    for (std::size_t row = 0; row < kScanKeys.size(); ++row) {
        if ((field.inFile.scan & (1u << row)) != 0) {
            out.key(kScanKeys[row].name);
            kScanKeys[row].write(field.scan, out);
        }
    }
    out.closeObject();
}

void writeTags(const Field& field, JsonWriter& out)
{
    const std::vector<int> before = sameEpcsBefore(field.tags);
    out.openArray();
    for (std::size_t i = 0; i < field.tags.size(); ++i) {
        const Tag& tag = field.tags[i];
        const std::uint32_t spelled = i < field.inFile.tags.size() ? field.inFile.tags[i] : 0;
        const Bytes derived = derivedTidOf(tag, before[i]);
        writeTag(tag, spelled, TagSaving{&derived, (spelled & (1u << kTagReadFromFileBit)) != 0}, out);
    }
    out.closeArray();
}

std::string fieldToJson(const Field& field, JsonLayout layout, bool finalLineBreak)
{
    std::string out;
    // A tag takes some 200 bytes, more with user memory: one allocation for most fields.
    out.reserve(256 + field.tags.size() * (256 + (field.tags.empty() ? 0 : 2 * field.tags[0].user.size())));
    JsonWriter writer(out);
    writer.openObject();
    for (std::size_t row = 0; row < kFieldKeys.size(); ++row) {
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
    if (std::string why = unloadableTags(field.tags); !why.empty())
        return why;
    // The settings a save writes, in the loader's ranges.
    if (std::string why = unloadableInject(field.inject); !why.empty())
        return why;
    if (!scanLoadable(field.scan, field.inFile.scan))
        return "scan: a setting out of its range";
    return "";
}

}  // namespace vt310field
