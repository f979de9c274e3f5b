// SPDX-License-Identifier: MIT
#include "call_text.h"

#include "VT310.h"

namespace vt310record {

namespace {

// The longest EPC an inventory record can carry: its length is one byte.
constexpr int kMaxEpcBytes = 255;
// The most user-memory bytes a write's data is shown for, as the simulator does; a
// larger count is shown without data rather than read past what the caller may own.
constexpr int kMaxWriteBytes = 1024;

// A length over the bound gives empty text, so nothing past 255 bytes is read; zero, negative and
// null input falls through to hexBytes, which gives empty text too. Callers print the length
// separately, so it still shows.
std::string epcText(int epcLength, const unsigned char* epc)
{
    if (epcLength > kMaxEpcBytes)
        return std::string();
    return hexBytes(epc, epcLength);
}

// The separator depends on text being non-empty, not on position, so the first argument must not
// be empty or its comma is lost; each caller here starts with a number. A later empty one keeps
// its place: "1", "", "0" gives "1, , 0".
std::string argumentList(std::initializer_list<std::string> arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text += ", ";
        text += argument;
    }
    return text;
}

// An unsigned char widens to int here, so bank 3 prints as the digit 3 and not as a character.
std::string number(int value) { return std::to_string(value); }

}  // namespace

// Reads exactly `length` bytes, so the caller must bound it by what the buffer holds; null or a
// length of zero or less gives empty text.
std::string hexBytes(const unsigned char* bytes, int length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (bytes == nullptr || length <= 0)
        return text;
    text.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The mask has a fixed width, so it shows only that the password is not zero, not its value or its
// number of digits.
std::string maskedPassword(unsigned int password)
{
    return password == 0 ? "0" : "********";
}

std::string openCall() { return "VT_USBHIDInitial()"; }
std::string releaseCall() { return "VT_USBHIDFree()"; }
std::string scanCall() { return "VT_SCANReader(callback)"; }

std::string inventoryCall(int antenna, bool flag, int first, int second)
{
    return "VT_G2_Inventory(" + argumentList({number(antenna), flag ? "true" : "false", number(first), number(second)})
           + ")";
}

std::string readCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                     unsigned char start, unsigned char byteCount, unsigned int password)
{
    return "VT_G2_Read("
           + argumentList({number(antenna), number(epcLength), epcText(epcLength, epc), number(bank), number(start),
                           number(byteCount), maskedPassword(password)})
           + ")";
}

std::string writeCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned int password, int byteCount, const unsigned char* data)
{
    // The count itself is printed either way: 1025 ends the call in "1025, )".
    const bool dataShown = byteCount >= 0 && byteCount <= kMaxWriteBytes;
    return "VT_G2_Write("
           + argumentList({number(antenna), number(epcLength), epcText(epcLength, epc), number(bank), number(start),
                           maskedPassword(password), number(byteCount),
                           dataShown ? hexBytes(data, byteCount) : std::string()})
           + ")";
}

std::string writeEpcCall(int antenna, int epcLength, const unsigned char* epc, unsigned int password)
{
    return "VT_G2_WriteEPC("
           + argumentList({number(antenna), number(epcLength), epcLength >= 0 ? epcText(epcLength, epc) : std::string(),
                           maskedPassword(password)})
           + ")";
}

std::string buzzerCall(int a, int b, int c, int d)
{
    return "VT_Buzzer(" + argumentList({number(a), number(b), number(c), number(d)}) + ")";
}

std::string callbackLine(int readerId)
{
    return "callback(" + number(readerId) + ")";
}

std::string inventoryOutputs(const int* count, const int* second, const unsigned char* buffer)
{
    if (count == nullptr || second == nullptr || buffer == nullptr)
        return std::string();
    // Walk the records the count announces; a count the buffer cannot hold ends at
    // the last whole record within the bound.
    int end = 0;
    for (int tag = 0; tag < *count && end < VT310_INVENTORY_BUFFER_BYTES; ++tag) {
        // A record is a length byte and that many bytes: 02 11 22 01 33 with a count of 2 moves
        // end from 0 to 3 to 5. The loop condition keeps this read of buffer[end] within the
        // bound.
        const int recordEnd = end + 1 + buffer[end];
        if (recordEnd > VT310_INVENTORY_BUFFER_BYTES)
            break;
        end = recordEnd;
    }
    // The count is printed as reported, even when fewer records fit; zero or less leaves end at 0
    // and the buffer text empty.
    return "count=" + number(*count) + " second=" + number(*second) + " buffer=" + hexBytes(buffer, end);
}

std::string readOutputs(const int* length, const unsigned char* data, unsigned char byteCount)
{
    if (length == nullptr || data == nullptr)
        return std::string();
    // byteCount, not *length, decides how many bytes are read and shown.
    return "length=" + number(*length) + " data=" + hexBytes(data, byteCount);
}

// Empty outputs, as the output functions give for null pointers, leave the line ending at the
// result, with no trailing space.
std::string resultLine(const std::string& call, int result, const std::string& outputs)
{
    std::string line = call + " -> " + number(result);
    if (!outputs.empty())
        line += " " + outputs;
    return line;
}

}  // namespace vt310record
