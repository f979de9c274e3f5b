// SPDX-License-Identifier: MIT
// One value of a field file as it is read from RapidJSON's DOM: hex, whole numbers,
// passwords and lock names, each checked, and where it is and what is wrong with it put
// into one line for the message that refuses the file.
#ifndef VT310_FIELD_FIELD_VALUES_H
#define VT310_FIELD_FIELD_VALUES_H

#include "tag_model.h"

#include <rapidjson/fwd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt310field {

using JsonValue = rapidjson::Value;

// Where in the document a value is, put into words only for a message: "tags[3].epc".
struct Where {
    std::string_view parent;  // "", "tags", "scan" or "inject"
    int index = -1;           // the tag's
    std::string_view key;     // empty: the object itself

    std::string text() const;
    // A message about the value: "tags[3].epc: ..."; at the top, the message alone.
    std::string says(const std::string& what) const;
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

// A key or a value from the file as a message quotes it: on one line, control
// characters escaped, cut with "..." past 40 bytes (on a character's first byte).
std::string quoted(std::string_view text);

// A string value's text, in place.
std::string_view textOf(const JsonValue& value);

// "3 bytes; an EPC is whole 16-bit words, at most 62 bytes".
std::string wordsProblem(std::size_t bytes, const char* what, int maxBytes);

// The lock states as a field file spells them, in LockState's order.
inline constexpr std::string_view kLockNames[] = {"unlocked", "locked", "permalocked", "permaunlocked"};

// Each reads `value` into its last output, or says what is wrong with it in `problems`
// and returns false.

// Bytes from hex text, naming what is wrong with it: the first character that is not
// a hex digit, or an odd count of digits.
bool readHex(const JsonValue& value, const Where& where, Bytes& bytes, Problems& problems);
// Hex of whole 16-bit words, at most `maxBytes`; `what` names it in the message.
bool readWords(const JsonValue& value, const Where& where, const char* what, int maxBytes, Bytes& bytes,
               Problems& problems);
// A whole number from `low` to `high`, as JSON writes it (3, 3.0 or 3e0).
bool readInt(const JsonValue& value, const Where& where, int low, int high, int& number, Problems& problems);
// The same for numbers past an int's range: from `low` to `high`, both within 2^53, where
// every whole number has its double.
bool readInt64(const JsonValue& value, const Where& where, std::int64_t low, std::int64_t high, std::int64_t& number,
               Problems& problems);
// A number from `low` to `high`, whole or not.
bool readNumber(const JsonValue& value, const Where& where, double low, double high, double& number,
                Problems& problems);
// Counts as field_motion.h reads them, from a string.
bool readCounts(const JsonValue& value, const Where& where, std::optional<Counts>& counts, Problems& problems);
// An array of such numbers, at most `maxCount` of them.
bool readIntList(const JsonValue& value, const Where& where, int low, int high, int maxCount,
                 std::vector<int>& numbers, Problems& problems);
// A 32-bit password as 8 hex digits.
bool readPassword(const JsonValue& value, const Where& where, std::uint32_t& password, Problems& problems);
// One of kLockNames.
bool readLock(const JsonValue& value, const Where& where, LockState& lock, Problems& problems);

}  // namespace vt310field

#endif
