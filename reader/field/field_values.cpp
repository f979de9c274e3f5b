// SPDX-License-Identifier: MIT
#include "field_values.h"

#include "counted.h"
#include "printable.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

using vt310common::counted;

namespace vt310field {

namespace {

// Turns one value of a field file's DOM into a checked C++ value, or into the one-line message
// that refuses it. A reader tests the JSON type before it takes the content, then returns true, or
// returns the constant false of Problems::fail. The hex readers build on each other: readWords and
// readPassword call readHex first and add only their check of the byte count. An output can
// already be resized or partly filled when a reader returns false, so it is to be used only after
// true.
constexpr std::size_t kQuotedBytes = 40;

// Each byte's value as a hex digit, -1 for a byte that is not one.
struct HexDigits {
    int value[256];
    // Zeroing the array first lets the constructor run at compile time; the loop then sets all 256
    // entries, 'b' to 11 for instance.
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : -1;
    }
};
constexpr HexDigits kHexDigits;

// Names the first character of `text` that is not a hex digit: all its bytes, a UTF-8
// one's included.
bool notHex(std::string_view text, const Where& where, Problems& problems)
{
    std::size_t at = 0;
    // Callers come here only once a non-digit has been found, so the scan stops inside the text.
    // Everything before it is a one-byte digit, which makes the byte offset a character count too:
    // in "12é4" it stops at 2 and the message says character 3.
    while (at < text.size() && kHexDigits.value[static_cast<unsigned char>(text[at])] >= 0)
        ++at;
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return problems.fail(where, quoted(text) + " is not hex text: character " + std::to_string(at + 1) + " is "
                                    + quoted(text.substr(at, end - at)));
}

// A whole number from `low` to `high`, as JSON writes it (3, 3.0 or 3e0).
bool wholeNumber(const JsonValue& value, int low, int high, int& number)
{
    if (!value.IsNumber())
        return false;
    const double d = value.GetDouble();
    // The range is tested before the cast, since casting a double that an int cannot hold is
    // undefined. 3.5 fails on the floor, and `number` keeps its old value.
    if (std::floor(d) != d || d < low || d > high)
        return false;
    number = static_cast<int>(d);
    return true;
}

// The shortest text that reads back as `number`: "0", "0.5".
std::string shortestText(double number)
{
    // The longest shortest form of a double has 24 characters, so to_chars cannot run out of room.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, number).ptr);
}

std::string wholeNumberExpected(int low, int high)
{
    return "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

std::string Where::text() const
{
    std::string where(parent);
    if (index >= 0)
        where += "[" + std::to_string(index) + "]";
    // The dot goes in only after something: "inject" and "read" give "inject.read", an empty
    // parent gives the key alone.
    if (!key.empty())
        where += (where.empty() ? "" : ".") + std::string(key);
    return where;
}

std::string Where::says(const std::string& what) const
{
    const std::string where = text();
    return where.empty() ? what : where + ": " + what;
}

std::string quoted(std::string_view text)
{
    std::string_view shown = text;
    if (text.size() > kQuotedBytes) {
        std::size_t cut = kQuotedBytes;
        // text[cut] is the first byte left out. While it continues a UTF-8 character the cut moves
        // back: a two-byte character at bytes 39 and 40 is dropped whole, leaving 39 bytes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        shown = text.substr(0, cut);
    }
    return "'" + vt310common::printable(shown) + (shown.size() < text.size() ? "...'" : "'");
}

std::string_view textOf(const JsonValue& value)
{
    // The explicit length keeps any zero byte inside the string. The view points into the value
    // and must not outlive it.
    return std::string_view(value.GetString(), value.GetStringLength());
}

std::string wordsProblem(std::size_t bytes, const char* what, int maxBytes)
{
    return counted(static_cast<long long>(bytes), "byte", "bytes") + "; " + what + " is whole 16-bit words, at most "
           + std::to_string(maxBytes) + " bytes";
}

// Thousands of tags' user memory go through here: a digit pair a step, looked up in a
// table.
bool readHex(const JsonValue& value, const Where& where, Bytes& bytes, Problems& problems)
{
    if (!value.IsString())
        return problems.fail(where, "expected a hex string");
    const std::string_view text = textOf(value);
    const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
    // Rounds down: an odd last digit is left for the check after the loop.
    const std::size_t pairs = text.size() / 2;
    bytes.resize(pairs);
    std::uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < pairs; ++i) {
        const int high = kHexDigits.value[digits[2 * i]];
        const int low = kHexDigits.value[digits[2 * i + 1]];
        // The OR is negative as soon as either digit is -1, so one test covers both. "3f" gives 3
        // and 15, stored as 63.
        if ((high | low) < 0)
            return notHex(text, where, problems);
        out[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    if (text.size() % 2 != 0) {
        // A bad last character is reported before the odd count: "12g" names character 3, "123"
        // the count.
        if (kHexDigits.value[digits[text.size() - 1]] < 0)
            return notHex(text, where, problems);
        return problems.fail(where, quoted(text) + " is not an even number of hex digits");
    }
    return true;
}

bool readWords(const JsonValue& value, const Where& where, const char* what, int maxBytes, Bytes& bytes,
               Problems& problems)
{
    if (!readHex(value, where, bytes, problems))
        return false;
    // Three bytes such as "ABCDEF" are refused; an empty string passes as zero words.
    if (bytes.size() % 2 != 0 || bytes.size() > static_cast<std::size_t>(maxBytes))
        return problems.fail(where, wordsProblem(bytes.size(), what, maxBytes));
    return true;
}

bool readInt(const JsonValue& value, const Where& where, int low, int high, int& number, Problems& problems)
{
    return wholeNumber(value, low, high, number) || problems.fail(where, wholeNumberExpected(low, high));
}

bool readInt64(const JsonValue& value, const Where& where, std::int64_t low, std::int64_t high, std::int64_t& number,
               Problems& problems)
{
    if (value.IsNumber()) {
        const double d = value.GetDouble();
        // Both limits convert to double exactly within 2^53, and the cast is reached only inside
        // them.
        if (std::floor(d) == d && d >= static_cast<double>(low) && d <= static_cast<double>(high)) {
            number = static_cast<std::int64_t>(d);
            return true;
        }
    }
    return problems.fail(where, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

bool readNumber(const JsonValue& value, const Where& where, double low, double high, double& number,
                Problems& problems)
{
    if (value.IsNumber() && value.GetDouble() >= low && value.GetDouble() <= high) {
        number = value.GetDouble();
        return true;
    }
    return problems.fail(where, "expected a number from " + shortestText(low) + " to " + shortestText(high));
}

bool readCounts(const JsonValue& value, const Where& where, std::optional<Counts>& counts, Problems& problems)
{
    if (!value.IsString())
        return problems.fail(where, "expected a string of counts and ranges, as \"1-3,6-\"");
    std::string why;
    // A failed parse leaves `counts` empty, whatever it held before.
    counts = Counts::parse(textOf(value), why);
    if (!counts)
        return problems.fail(where, quoted(textOf(value)) + ": " + why + "; expected counts and ranges, as \"1-3,6-\"");
    return true;
}

bool readIntList(const JsonValue& value, const Where& where, int low, int high, int maxCount,
                 std::vector<int>& numbers, Problems& problems)
{
    if (!value.IsArray())
        return problems.fail(where, "expected an array of whole numbers");
    // Checked before the list is sized, so an overlong array allocates nothing for it. `maxCount`
    // must not be negative: the cast would make it huge.
    if (value.Size() > static_cast<unsigned>(maxCount))
        return problems.fail(where, "at most " + counted(maxCount, "entry", "entries"));
    numbers.assign(value.Size(), 0);
    for (unsigned i = 0; i < value.Size(); ++i) {
        if (!wholeNumber(value[i], low, high, numbers[i])) {
            // Where holds only views, so the entry's name needs a string that lives until fail
            // returns. Key "readers" and entry 2 give "readers[2]".
            const std::string entry = std::string(where.key) + "[" + std::to_string(i) + "]";
            return problems.fail(Where{where.parent, where.index, entry}, wholeNumberExpected(low, high));
        }
    }
    return true;
}

bool readPassword(const JsonValue& value, const Where& where, std::uint32_t& password, Problems& problems)
{
    Bytes bytes;
    if (!readHex(value, where, bytes, problems))
        return false;
    if (bytes.size() != 4)
        return problems.fail(where, "expected 8 hex digits (32 bits)");
    // The first digit pair is the highest byte: "00000001" is 1. Each byte is widened before its
    // shift, as a signed int could overflow at 24 bits.
    password = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
               | std::uint32_t(bytes[3]);
    return true;
}

bool readLock(const JsonValue& value, const Where& where, LockState& lock, Problems& problems)
{
    // A value that is no string takes the same end result as an unknown name. The match is exact,
    // so "Locked" is refused.
    const auto known = value.IsString() ? std::find(std::begin(kLockNames), std::end(kLockNames), textOf(value))
                                        : std::end(kLockNames);
    if (known == std::end(kLockNames))
        return problems.fail(where, "expected \"unlocked\", \"locked\", \"permalocked\" or \"permaunlocked\"");
    // The position becomes the enum value, "permalocked" giving 2, so reordering the names or
    // LockState alone would change what files mean.
    lock = static_cast<LockState>(known - std::begin(kLockNames));
    return true;
}

}  // namespace vt310field
