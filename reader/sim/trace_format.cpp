// SPDX-License-Identifier: MIT
#include "trace_format.h"

#include "gen2_limits.h"
#include "operations.h"
#include "results.h"

namespace vt310sim::trace {

namespace {

std::string name(Operation operation)
{
    return std::string(operationInfo(operation).traceName);
}

std::string number(long long value)
{
    // Widening to long long makes an unsigned char argument such as the bank print as digits: 3
    // gives "3", not the character with code 3.
    return std::to_string(value);
}

// The EPC argument's hex, or nothing when epcLength is beyond any EPC buffer.
std::string epcText(int epcLength, const unsigned char* epc)
{
    // Only the upper bound is tested here, because hex() already gives "" for a negative length or
    // a null pointer. The bound keeps a wild length from reading past the caller's buffer.
    return epcLength <= kMaxEpcArgumentBytes ? hex(epc, epcLength) : std::string();
}

// "NAME(a, b, c)"
std::string callText(Operation operation, std::initializer_list<std::string> arguments)
{
    std::string text = name(operation) + "(";
    bool first = true;
    for (const std::string& argument : arguments) {
        if (!first)
            text += ", ";
        text += argument;
        first = false;
    }
    return text + ")";
}

}  // namespace

std::string hex(const unsigned char* bytes, int length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // This must come before the cast below, which would turn a negative length into a huge size.
    if (bytes == nullptr || length <= 0)
        return text;
    text.reserve(2 * static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        // High half first, so 0x3A gives "3A" and a zero byte still takes two digits.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string password(unsigned int password)
{
    // Zero stays readable, so a trace still shows whether a password was passed, but not which.
    return password == 0 ? "0" : "********";
}

std::string openCall()
{
    return callText(Operation::Open, {});
}

std::string releaseCall()
{
    return callText(Operation::Release, {});
}

std::string inventoryCall(int antenna, bool flag, int first, int second)
{
    return callText(Operation::Inventory, {number(antenna), flag ? "true" : "false", number(first), number(second)});
}

std::string inventoryOutputs(int count, int second, const unsigned char* buffer, int bufferBytes)
{
    // The buffer holds records of one length byte followed by that many bytes, and `end` is the
    // offset just past the last whole one. With count 2 and bytes 02 30 08 01 FF it goes from 0 to
    // 3 to 5. The loop tests `end` before the length byte is read, and a record that would run
    // past bufferBytes is left out whole. A count of zero or less, or a null buffer, shows no
    // bytes.
    int end = 0;
    if (buffer != nullptr) {
        for (int tag = 0; tag < count && end < bufferBytes; ++tag) {
            const int recordEnd = end + 1 + buffer[end];
            if (recordEnd > bufferBytes)
                break;
            end = recordEnd;
        }
    }
    return "count=" + number(count) + " second=" + number(second) + " buffer=" + hex(buffer, end);
}

std::string readCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                     unsigned char start, unsigned char byteCount, unsigned int accessPassword)
{
    return callText(Operation::Read, {number(antenna), number(epcLength), epcText(epcLength, epc), number(bank),
                                      number(start), number(byteCount), password(accessPassword)});
}

std::string readOutputs(int reportedLength, const unsigned char* data, int bytesShown)
{
    return "length=" + number(reportedLength) + " data=" + hex(data, bytesShown);
}

std::string writeCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned int accessPassword, int byteCount,
                      const unsigned char* data)
{
    // A count outside this range is still printed as a number, but its data argument is left empty
    // and the bytes are not read.
    const bool shown = byteCount >= 0 && byteCount <= kMaxUserBytes;
    return callText(Operation::Write, {number(antenna), number(epcLength), epcText(epcLength, epc), number(bank),
                                       number(start), password(accessPassword), number(byteCount),
                                       shown ? hex(data, byteCount) : std::string()});
}

std::string writeEpcCall(int antenna, int epcLength, const unsigned char* epc, unsigned int accessPassword)
{
    return callText(Operation::WriteEpc,
                    {number(antenna), number(epcLength), epcText(epcLength, epc), password(accessPassword)});
}

std::string buzzerCall(int first, int second, int third, int fourth)
{
    return callText(Operation::Buzzer, {number(first), number(second), number(third), number(fourth)});
}

std::string scanCall()
{
    return callText(Operation::Scan, {"callback"});
}

std::string callbackLine(int readerId)
{
    return "callback(" + number(readerId) + ")";
}

std::string resultText(int result, bool injected)
{
    // An injected result is marked as such and never gets a cause name. Otherwise only a negative
    // result with a non-empty name gets one, so counts and successes stay bare numbers.
    std::string text = number(result);
    if (injected)
        text += " injected";
    else if (result < 0 && *resultName(result) != '\0')
        text += std::string(" ") + resultName(result);
    return text;
}

std::string bareResultText(int result)
{
    return number(result);
}

std::string callLine(const std::string& call, const std::string& resultText, const std::string& outputs)
{
    std::string line = call + " -> " + resultText;
    // The space is added only with outputs, so a call without them ends right after its result, as
    // in "VT_USBHIDFree() -> 0".
    if (!outputs.empty())
        line += " " + outputs;
    return line;
}

}  // namespace vt310sim::trace
