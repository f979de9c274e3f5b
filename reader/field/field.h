// SPDX-License-Identifier: MIT
// The simulated reader's field: whether a reader is attached, the Gen2 tags in front of
// its antenna (tag_model.h), the failures to inject and how scan mode runs; and its JSON
// form, read by field_reader.cpp and written by field_writer.cpp, both by the table of
// the file's keys (field_keys.h). The TIDs the simulator gives are tid.h's; the file
// that holds a field is field_file.h.
#ifndef VT310_FIELD_FIELD_H
#define VT310_FIELD_FIELD_H

#include "tag_model.h"
#include "tid.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt310field {

struct ScanSettings {
    std::vector<int> readers{1};
    int rounds = 3;
    int pauseMs = 300;
    std::vector<int> failInventoryOnCalls;  // callback numbers, counted from 1 over the scan
};

// The keys a field file spelled out, one bit a key of its table (field_keys.h). A save
// writes these with the values the field holds, and leaves out what the file left to
// its default: a field written by hand keeps its shape when the simulator saves a
// changed tag into it. A tag past the end of `tags` (one added since) spelled nothing.
// A tag's entry also says whether the tag was read from the file (field_keys.h): one that
// was not is saved with its memory banks' keys spelled out.
struct KeysInFile {
    std::uint32_t field = 0;
    std::uint32_t scan = 0;
    std::vector<std::uint32_t> tags;
};

// How a field file is laid out: indented, four spaces a level, with a line break at its
// end; or compact, with no blank or line break at all (but, when the file it was read from
// ended in one, a line break at its end).
enum class JsonLayout { Indented, Compact };

struct FileLayout {
    JsonLayout json = JsonLayout::Indented;
    bool finalLineBreak = false;  // of a compact file
};

// A failure forced on an operation: on every call, or on the calls `calls` counts (from 1
// over the run). A write's may leave its first words written, as a tag that lost power
// in the middle of it.
struct Injection {
    int result = 0;
    std::optional<Counts> calls;
    std::optional<int> wordsWritten;
    bool spelledAsObject = false;  // {"result": ...} rather than the result alone; a save keeps it

    bool appliesTo(std::uint64_t call) const { return !calls || calls->contains(call); }
};

struct Field {
    bool attached = true;
    std::vector<Tag> tags;
    std::map<std::string, Injection, std::less<>> inject;  // by an operation's inject key
    std::optional<int> readLength;                   // length a successful read reports instead
    ScanSettings scan;
    // How the field moves (field_motion.h): the order of each inventory, and the seed of
    // every draw.
    TagOrder order = TagOrder::File;
    std::int64_t seed = 0;
    KeysInFile inFile;
    // The file's own layout, which a save keeps (field_file.h); a field the simulator
    // made is saved indented.
    FileLayout layout;
};

// Two tags with 12-byte EPCs and 64 bytes of user memory each.
Field builtinField();

// Marks a tag's key as spelled out, as a field file would: a save writes it even at its
// default. `key` is a tag key's name ("pc", "tid", ...).
void spellOutTagKey(Field& field, std::size_t tagIndex, std::string_view key);

// Why an EPC of `bytes` bytes cannot be a tag's ("3 bytes; an EPC is whole 16-bit words,
// at most 62 bytes"), or empty.
std::string unfitEpc(std::size_t bytes);

// Parses a field file's content. On failure returns false and says what is wrong in one
// line.
bool parseField(std::string json, Field& field, std::string& error);

// The field as JSON in `layout`; the compact form ends with a line break when
// `finalLineBreak` asks for one.
std::string fieldToJson(const Field& field, JsonLayout layout = JsonLayout::Indented, bool finalLineBreak = false);

// Why a save of `field` would not load again (a tag past the limits the loader keeps
// to), or empty.
std::string unloadableField(const Field& field);

}  // namespace vt310field

#endif
