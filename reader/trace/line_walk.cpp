// SPDX-License-Identifier: MIT
#include "line_walk.h"

#include "trace_format.h"

#include <cstdint>

namespace vt310trace {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A byte of a cause word in capitals, "NO_TAG".
bool isCauseByte(char c)
{
    return (c >= 'A' && c <= 'Z') || c == '_';
}

// What shows a field of this kind in a message's pattern.
std::string_view placeholder(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Number: return "N";
    case FieldKind::Flag: return "true|false";
    case FieldKind::HexBytes: return "HEX";
    case FieldKind::Password: return "0|********";
    case FieldKind::CallbackWord: return "callback";
    }
    return "?";
}

// One argument of its kind, followed by what follows an argument: ", " or ")". A fault
// inside it is the argument's, counted from 1.
void walkArgument(LineWalk& walk, FieldKind kind, std::size_t argument)
{
    switch (kind) {
    case FieldKind::Number: walk.number(Fault::Argument, nullptr); break;
    case FieldKind::Flag: walk.either("true", "false", Fault::Argument); break;
    case FieldKind::Password: walk.either("0", "********", Fault::Argument); break;
    case FieldKind::CallbackWord: walk.literal("callback", Fault::Argument); break;
    case FieldKind::HexBytes: {
        const std::size_t digits = walk.hexDigits(nullptr);
        if (!walk.stopsShort(Fault::Argument) && digits % 2 != 0)
            walk.fail(Fault::Argument);
        break;
    }
    }
    if (walk.going() && !walk.atEnd() && walk.next() != ',' && walk.next() != ')')
        walk.fail(Fault::Argument);
    walk.blameArgument(argument);
}

// A cause word after the result: "injected", or capitals and underscores ("NO_TAG"),
// then a space or the end. Any other word there is no cause but the outputs, whose
// fault `outputsFault` it is.
void walkCause(LineWalk& walk, Fault outputsFault)
{
    if (walk.next() == 'i') {
        walk.literal("injected", outputsFault);
    } else {
        walk.skipWhile(isCauseByte);
    }
    if (walk.going() && !walk.atEnd() && walk.next() != ' ')
        walk.fail(outputsFault);
}

// The hex of the outputs' bytes, their last field. A whole line names its fault as the
// words of it fall: another word after it puts the outputs out of shape, a byte that is
// no hex digit in it, or an odd count of them, makes the bytes no hex.
void walkOutputBytes(LineWalk& walk, std::vector<unsigned char>* bytes)
{
    const std::size_t digits = walk.hexDigits(bytes);
    if (walk.atEnd()) {
        if (digits % 2 != 0)
            walk.stopsShort(Fault::OutputBytes);
        return;
    }
    if (!walk.going() || walk.next() == ' ')
        return;
    const std::string_view rest = walk.text().substr(walk.at());
    walk.fail(rest.find(' ') == std::string_view::npos ? Fault::OutputBytes : Fault::Outputs);
}

// "key=value" for each output of the shape, with a space between.
void walkOutputs(LineWalk& walk, const CallShape& shape, ParsedLine* parsed)
{
    int numbersRead = 0;
    for (std::size_t i = 0; i < shape.outputCount; ++i) {
        if (i > 0)
            walk.literal(" ", Fault::Outputs);
        walk.literal(shape.outputs[i].name, Fault::Outputs);
        walk.literal("=", Fault::Outputs);
        if (shape.outputs[i].kind == FieldKind::HexBytes) {
            walkOutputBytes(walk, parsed != nullptr ? &parsed->bytes : nullptr);
            continue;
        }
        // The first number is an inventory's count or a read's length, the second an
        // inventory's second output.
        int* const value = parsed == nullptr ? nullptr
                           : numbersRead++ == 0 ? &parsed->firstOutput
                                                : &parsed->secondOutput;
        walk.number(Fault::Outputs, value);
        if (walk.going() && !walk.atEnd() && walk.next() != ' ')
            walk.fail(Fault::Outputs);
    }
    walk.end(Fault::Outputs);
    if (parsed != nullptr && walk.fits())
        parsed->hasOutputs = true;
}

}  // namespace

bool LineWalk::stopsShort(Fault fault)
{
    if (!going())
        return true;
    if (m_at < m_text.size())
        return false;
    if (m_extent == Extent::Beginning)
        m_stopped = true;
    else
        m_fault = fault;
    return true;
}

void LineWalk::fail(Fault fault)
{
    if (going())
        m_fault = fault;
}

void LineWalk::blameArgument(std::size_t argument)
{
    if (m_fault == Fault::Argument && m_faultyArgument == 0)
        m_faultyArgument = argument;
}

void LineWalk::literal(std::string_view bytes, Fault fault)
{
    for (const char c : bytes) {
        if (stopsShort(fault))
            return;
        if (next() != c)
            return fail(fault);
        ++m_at;
    }
}

void LineWalk::number(Fault fault, int* value)
{
    if (stopsShort(fault))
        return;
    const bool negative = next() == '-';
    const std::uint64_t limit = negative ? 2147483648U : 2147483647U;
    if (negative)
        ++m_at;
    std::uint64_t magnitude = 0;
    int digits = 0;
    while (m_at < m_text.size() && isDigit(next())) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(next() - '0');
        if (++digits > 10 || magnitude > limit)
            return fail(fault);
        ++m_at;
    }
    if (digits == 0) {
        if (!stopsShort(fault))
            fail(fault);
        return;
    }
    const long long signedValue = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value != nullptr)
        *value = static_cast<int>(signedValue);
}

std::size_t LineWalk::hexDigits(std::vector<unsigned char>* bytes)
{
    if (bytes != nullptr)
        bytes->clear();
    std::size_t digits = 0;
    int high = 0;
    while (going() && m_at < m_text.size()) {
        const int digit = hexValue(next());
        if (digit < 0)
            break;
        if (digits % 2 == 0)
            high = digit;
        else if (bytes != nullptr)
            bytes->push_back(static_cast<unsigned char>(high << 4 | digit));
        ++digits;
        ++m_at;
    }
    return digits;
}

void LineWalk::skipWhile(bool (*accepted)(char))
{
    while (going() && m_at < m_text.size() && accepted(next()))
        ++m_at;
}

void LineWalk::either(std::string_view first, std::string_view second, Fault fault)
{
    if (stopsShort(fault))
        return;
    literal(next() == second[0] ? second : first, fault);
}

void LineWalk::end(Fault fault)
{
    if (going() && m_at != m_text.size())
        m_fault = fault;
}

void walkCallback(LineWalk& walk, int* readerId)
{
    walk.literal(kCallbackLineStart, Fault::Callback);
    walk.number(Fault::Callback, readerId);
    walk.literal(")", Fault::Callback);
    walk.end(Fault::Callback);
}

void walkCall(LineWalk& walk, const CallShape& shape)
{
    walk.literal(vt310common::operationInfo(shape.operation).traceName, Fault::Arguments);
    walk.literal("(", Fault::Arguments);
    for (std::size_t i = 0; i < shape.argumentCount; ++i) {
        if (i > 0)
            walk.literal(", ", Fault::Arguments);
        walkArgument(walk, shape.arguments[i].kind, i + 1);
    }
    walk.literal(")", Fault::Arguments);
}

void walkResult(LineWalk& walk, const CallShape& shape, ParsedLine* parsed)
{
    walk.literal(" -> ", Fault::Result);
    const std::size_t resultStart = walk.at();
    walk.number(Fault::Result, parsed != nullptr ? &parsed->result : nullptr);
    if (walk.going() && !walk.atEnd() && walk.next() != ' ')
        walk.fail(Fault::Result);
    const auto keepResultText = [&] {
        if (parsed != nullptr)
            parsed->resultText = std::string(walk.text().substr(resultStart, walk.at() - resultStart));
    };
    keepResultText();
    if (!walk.going() || walk.atEnd())
        return;
    // A space after the result starts a cause or the outputs: the words after it are
    // one or the other, told apart by their first byte.
    const Fault outputsFault = shape.outputCount == 0 ? Fault::NoOutputs : Fault::Outputs;
    walk.literal(" ", outputsFault);
    if (walk.stopsShort(outputsFault))
        return;
    if (walk.next() == 'i' || isCauseByte(walk.next())) {
        walkCause(walk, outputsFault);
        keepResultText();
        if (!walk.going() || walk.atEnd())
            return;
        if (shape.outputCount == 0)
            return walk.fail(Fault::NoOutputs);
        walk.literal(" ", outputsFault);
        if (walk.stopsShort(outputsFault))
            return;
    }
    if (shape.outputCount == 0)
        return walk.fail(Fault::NoOutputs);
    walkOutputs(walk, shape, parsed);
}

std::string callPattern(const CallShape& shape)
{
    std::string pattern(vt310common::operationInfo(shape.operation).traceName);
    pattern += '(';
    for (std::size_t i = 0; i < shape.argumentCount; ++i) {
        if (i > 0)
            pattern += ", ";
        pattern += placeholder(shape.arguments[i].kind);
    }
    return pattern + ')';
}

std::string outputsPattern(const CallShape& shape)
{
    std::string pattern;
    for (std::size_t i = 0; i < shape.outputCount; ++i) {
        if (i > 0)
            pattern += ' ';
        pattern += shape.outputs[i].name;
        pattern += '=';
        pattern += placeholder(shape.outputs[i].kind);
    }
    return pattern;
}

std::string_view kindDescription(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Number: return "a 32-bit number";
    case FieldKind::Flag: return "'true' or 'false'";
    case FieldKind::HexBytes: return "hex of whole bytes";
    case FieldKind::Password: return "'0' or '********'";
    case FieldKind::CallbackWord: return "'callback'";
    }
    return "?";
}

}  // namespace vt310trace
