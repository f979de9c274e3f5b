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
    return std::to_string(value);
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

std::string inventoryOutputs(int count, int bytesWritten, const unsigned char* buffer)
{
    return "count=" + number(count) + " second=" + number(bytesWritten) + " buffer=" + hex(buffer, bytesWritten);
}

std::string readCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                     unsigned char start, unsigned char byteCount, unsigned int accessPassword)
{
    return callText(Operation::Read, {number(antenna), number(epcLength), hex(epc, epcLength), number(bank),
                                      number(start), number(byteCount), password(accessPassword)});
}

std::string readOutputs(int reportedLength, const unsigned char* data, int bytesWritten)
{
    return "length=" + number(reportedLength) + " data=" + hex(data, bytesWritten);
}

std::string writeCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned int accessPassword, int byteCount,
                      const unsigned char* data)
{
    const bool shown = byteCount >= 0 && byteCount <= kMaxUserBytes;
    return callText(Operation::Write, {number(antenna), number(epcLength), hex(epc, epcLength), number(bank),
                                       number(start), password(accessPassword), number(byteCount),
                                       shown ? hex(data, byteCount) : std::string()});
}

std::string writeEpcCall(int antenna, int epcLength, const unsigned char* epc, unsigned int accessPassword)
{
    const bool shown = epcLength >= 0 && epcLength <= kMaxEpcArgumentBytes;
    return callText(Operation::WriteEpc, {number(antenna), number(epcLength),
                                          shown ? hex(epc, epcLength) : std::string(), password(accessPassword)});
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
    else if (result < 0 && *resultName(result) != '\0')
        text += std::string(" ") + resultName(result);
    return text;
}

std::string callLine(const std::string& call, int result, bool injected, const std::string& outputs)
{
    std::string line = call + " -> " + resultText(result, injected);
    if (!outputs.empty())
        line += " " + outputs;
    return line;
}

}  // namespace vt310sim::trace
