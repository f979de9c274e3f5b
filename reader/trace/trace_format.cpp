// SPDX-License-Identifier: MIT
#include "trace_format.h"

#include "operations.h"
#include "results.h"
#include "vt310_facts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace vt310trace {

using vt310common::Operation;
using vt310common::OperationInfo;
using vt310common::operationInfo;
using vt310facts::dataArgumentUsable;
using vt310facts::epcArgumentUsable;
using vt310facts::InventoryRecord;
using vt310facts::inventoryRecords;

namespace {

std::string name(Operation operation)
{
    return std::string(operationInfo(operation).traceName);
}

std::string number(long long value)
{
    return std::to_string(value);
}

// The EPC argument's hex, or nothing when epcLength is beyond any EPC buffer.
std::string epcText(int epcLength, const unsigned char* epc)
{
    return epcArgumentUsable(epcLength, epc) ? hex(epc, epcLength) : std::string();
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
    if (bytes == nullptr || length <= 0)
        return text;
    text.reserve(2 * static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string password(unsigned int password)
{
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
    const std::vector<InventoryRecord> records = inventoryRecords(count, buffer, bufferBytes);
    const int end = records.empty() ? 0 : records.back().offset + records.back().length;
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
    return callText(Operation::Write, {number(antenna), number(epcLength), epcText(epcLength, epc), number(bank),
                                       number(start), password(accessPassword), number(byteCount),
                                       dataArgumentUsable(byteCount, data) ? hex(data, byteCount) : std::string()});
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
    std::string text = number(result);
    if (injected)
        text += " injected";
    else if (result < 0 && *vt310common::resultName(result) != '\0')
        text += std::string(" ") + vt310common::resultName(result);
    return text;
}

std::string bareResultText(int result)
{
    return number(result);
}

std::string callLine(const std::string& call, const std::string& resultText, const std::string& outputs)
{
    std::string line = call + " -> " + resultText;
    if (!outputs.empty())
        line += " " + outputs;
    return line;
}

namespace {

bool parseNumber(std::string_view text, int& value)
{
    if (text.empty() || text.size() > 12)
        return false;
    const std::string digits(text);
    if (digits.find_first_not_of("-0123456789") != std::string::npos || digits.find('-', 1) != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == digits.c_str() || parsed < std::numeric_limits<int>::min()
        || parsed > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(parsed);
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool parseHex(std::string_view text, std::vector<unsigned char>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// "key=value" with this key; the value in `value`.
bool keyed(std::string_view word, std::string_view key, std::string_view& value)
{
    if (word.size() <= key.size() || word.substr(0, key.size()) != key || word[key.size()] != '=')
        return false;
    value = word.substr(key.size() + 1);
    return true;
}

// The row of the call a trace line records; nullptr for any other line, such as
// "callback(N)".
const OperationInfo* operationOfTraceLine(std::string_view line)
{
    for (const OperationInfo& info : vt310common::kOperations)
        if (line.size() > info.traceName.size() && line.substr(0, info.traceName.size()) == info.traceName
            && line[info.traceName.size()] == '(')
            return &info;
    return nullptr;
}

// A cause word the simulator writes after a failure: "injected" or a name in capitals.
bool isCauseWord(std::string_view word)
{
    return word == "injected"
           || (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string_view::npos);
}

bool parseOutputs(Operation operation, const std::vector<std::string_view>& outputs, ParsedLine& parsed,
                  std::string& error)
{
    std::string_view first;
    std::string_view second;
    std::string_view bytes;
    bool valid = false;
    if (operation == Operation::Inventory) {
        valid = outputs.size() == 3 && keyed(outputs[0], "count", first) && keyed(outputs[1], "second", second)
                && keyed(outputs[2], "buffer", bytes)
                && parseNumber(second, parsed.secondOutput);
    } else if (operation == Operation::Read) {
        valid = outputs.size() == 2 && keyed(outputs[0], "length", first)
                && keyed(outputs[1], "data", bytes);
    }
    if (!valid || !parseNumber(first, parsed.firstOutput)) {
        error = operation == Operation::Inventory ? "the outputs are not 'count=N second=N buffer=HEX'"
                : operation == Operation::Read    ? "the outputs are not 'length=N data=HEX'"
                                                  : "this call has no outputs";
        return false;
    }
    if (!parseHex(bytes, parsed.bytes)) {
        error = "the bytes are not hex";
        return false;
    }
    parsed.hasOutputs = true;
    return true;
}

}  // namespace

bool parseLine(std::string_view line, ParsedLine& parsed, std::string& error)
{
    parsed = ParsedLine();
    // No writer puts a control character in a line: a NUL or an escape sequence there is
    // no trace, and would cut or garble the messages that quote the line.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x20 || byte == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            const std::string what = byte == 0 ? std::string("a NUL byte")
                                               : std::string("the control character 0x") + digits[byte >> 4]
                                                     + digits[byte & 15];
            error = what + " at byte " + std::to_string(i + 1) + " of the line; no trace line holds one";
            return false;
        }
    }
    const std::string_view callbackPrefix = "callback(";
    if (line.substr(0, callbackPrefix.size()) == callbackPrefix) {
        if (line.back() != ')'
            || !parseNumber(line.substr(callbackPrefix.size(), line.size() - callbackPrefix.size() - 1),
                            parsed.readerId)) {
            error = "not 'callback(N)'";
            return false;
        }
        parsed.isCallback = true;
        return true;
    }
    parsed.operation = operationOfTraceLine(line);
    const size_t arrow = line.find(" -> ");
    if (parsed.operation == nullptr || arrow == std::string_view::npos || line[arrow - 1] != ')') {
        error = "neither a reader call with ' -> ' and its result nor 'callback(N)'";
        return false;
    }
    parsed.call = std::string(line.substr(0, arrow));
    std::vector<std::string_view> rest = words(line.substr(arrow + 4));
    if (!parseNumber(rest[0], parsed.result)) {
        error = "no number for the result";
        return false;
    }
    size_t outputsStart = 1;
    if (rest.size() > 1 && isCauseWord(rest[1]))
        outputsStart = 2;
    parsed.resultText = std::string(rest[0]);
    for (size_t i = 1; i < outputsStart; ++i)
        parsed.resultText += " " + std::string(rest[i]);
    const std::vector<std::string_view> outputs(rest.begin() + static_cast<long>(outputsStart), rest.end());
    return outputs.empty() || parseOutputs(parsed.operation->operation, outputs, parsed, error);
}

}  // namespace vt310trace
