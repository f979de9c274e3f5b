// SPDX-License-Identifier: MIT
#include "trace_format.h"

#include "call_shapes.h"
#include "line_walk.h"
#include "operations.h"
#include "results.h"
#include "vt310_facts.h"

#include <array>
#include <cstddef>

namespace vt310trace {

using vt310common::Operation;
using vt310common::operationInfo;
using vt310facts::dataArgumentUsable;
using vt310facts::epcArgumentUsable;
using vt310facts::InventoryRecord;
using vt310facts::inventoryRecords;

namespace {

// The text of one field of a line, of its kind. A call's arguments and its outputs are
// given in the order and of the kinds its shape (call_shapes.h) says, which is checked
// when compiled: the writer writes no line its parser would refuse.
template <FieldKind fieldKind>
struct FieldText {
    // Kept on the type, so fitFields can compare kinds while compiling, before there is any text.
    static constexpr FieldKind kind = fieldKind;
    std::string text;
};

FieldText<FieldKind::Number> numberField(long long value)
{
    return {std::to_string(value)};
}

FieldText<FieldKind::Flag> flagField(bool value)
{
    return {value ? "true" : "false"};
}

// Null bytes or a length of zero or less give an empty text, since hex() returns nothing for them.
FieldText<FieldKind::HexBytes> hexField(const unsigned char* bytes, int length)
{
    return {hex(bytes, length)};
}

// The empty text still takes its place among the arguments, so the count matches the shape and the
// line shows two separators with nothing between them.
FieldText<FieldKind::HexBytes> noBytesField()
{
    return {std::string()};
}

// The EPC argument's hex, or nothing when epcLength is beyond any EPC buffer.
FieldText<FieldKind::HexBytes> epcField(int epcLength, const unsigned char* epc)
{
    return epcArgumentUsable(epcLength, epc) ? hexField(epc, epcLength) : noBytesField();
}

// The number goes through password() first, so a password other than zero never reaches the line.
FieldText<FieldKind::Password> passwordField(unsigned int value)
{
    return {password(value)};
}

FieldText<FieldKind::CallbackWord> callbackField()
{
    return {"callback"};
}

// Whether the texts given are as many as `fields`, each of its field's kind.
template <typename... Texts, std::size_t most>
constexpr bool fitFields(const Field (&fields)[most], std::size_t count)
{
    // `most` is the size of the shape's array and `count` how many of its entries are in use; only
    // those are compared.
    const std::array<FieldKind, sizeof...(Texts)> kinds{Texts::kind...};
    // Comes before the loop, which indexes `fields` by the number of texts: equal counts keep it
    // within the entries in use.
    if (count != kinds.size())
        return false;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] != fields[i].kind)
            return false;
    return true;
}

// "NAME(a, b, c)"
template <Operation operation, typename... Texts>
std::string callText(const Texts&... arguments)
{
    // The shape has to be a compile-time constant, because the static_assert below reads its
    // fields.
    constexpr const CallShape& shape = callShape(operation);
    static_assert(fitFields<Texts...>(shape.arguments, shape.argumentCount),
                  "a call is written with the arguments of its shape");
    // Pointers save copying the texts. The temporaries a caller passes, such as
    // numberField(antenna), live until its whole callText expression ends, so the pointers hold
    // throughout. With no arguments the array is empty and the result is "NAME()".
    const std::array<const std::string*, sizeof...(Texts)> texts{&arguments.text...};
    std::string text = std::string(operationInfo(operation).traceName) + "(";
    for (std::size_t i = 0; i < texts.size(); ++i)
        text += (i == 0 ? "" : ", ") + *texts[i];
    return text + ")";
}

// "key=value key=value"
template <Operation operation, typename... Texts>
std::string outputsText(const Texts&... outputs)
{
    constexpr const CallShape& shape = callShape(operation);
    static_assert(fitFields<Texts...>(shape.outputs, shape.outputCount),
                  "a call's outputs are written as its shape has them");
    const std::array<const std::string*, sizeof...(Texts)> texts{&outputs.text...};
    std::string text;
    // The names come from the shape by position, so the texts have to be passed in the shape's
    // order.
    for (std::size_t i = 0; i < texts.size(); ++i)
        text += (i == 0 ? "" : " ") + std::string(shape.outputs[i].name) + "=" + *texts[i];
    return text;
}

}  // namespace

std::string hex(const unsigned char* bytes, int length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Also keeps a negative length from the cast below, where it would become a huge size to
    // reserve.
    if (bytes == nullptr || length <= 0)
        return text;
    text.reserve(2 * static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        // High half first, two digits for every byte: 0xE2 gives 14 and 2, written "E2", and 0x0A
        // gives "0A".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Tells only whether a password is zero: any other value gives the same eight asterisks, so
// neither its digits nor their number can be read from a trace.
std::string password(unsigned int password)
{
    return password == 0 ? "0" : "********";
}

std::string openCall()
{
    return callText<Operation::Open>();
}

std::string releaseCall()
{
    return callText<Operation::Release>();
}

std::string inventoryCall(int antenna, bool flag, int first, int second)
{
    return callText<Operation::Inventory>(numberField(antenna), flagField(flag), numberField(first),
                                          numberField(second));
}

// The bytes written stop at the end of the last record found in the buffer, not at bufferBytes, so
// whatever lies after the records stays out of the line.
std::string inventoryOutputs(int count, int second, const unsigned char* buffer, int bufferBytes)
{
    const std::vector<InventoryRecord> records = inventoryRecords(count, buffer, bufferBytes);
    // A last record at offset 64 with length 62 gives 126 bytes. With no records the end is 0 and
    // the bytes' field is written empty.
    const int end = records.empty() ? 0 : records.back().offset + records.back().length;
    return outputsText<Operation::Inventory>(numberField(count), numberField(second), hexField(buffer, end));
}

// The EPC length is written as the caller gave it even when epcField leaves the bytes out, so the
// line still shows an unusable length.
std::string readCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                     unsigned char start, unsigned char byteCount, unsigned int accessPassword)
{
    return callText<Operation::Read>(numberField(antenna), numberField(epcLength), epcField(epcLength, epc),
                                     numberField(bank), numberField(start), numberField(byteCount),
                                     passwordField(accessPassword));
}

// The reported length and the number of bytes shown are separate: the first is written as it is,
// the second only decides how much of `data` becomes hex.
std::string readOutputs(int reportedLength, const unsigned char* data, int bytesShown)
{
    return outputsText<Operation::Read>(numberField(reportedLength), hexField(data, bytesShown));
}

std::string writeCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned int accessPassword, int byteCount,
                      const unsigned char* data)
{
    // The password stands before the byte count here, while readCall puts it last. The data is
    // left empty when its count and pointer are not usable, but the count is still written.
    return callText<Operation::Write>(numberField(antenna), numberField(epcLength), epcField(epcLength, epc),
                                      numberField(bank), numberField(start), passwordField(accessPassword),
                                      numberField(byteCount),
                                      dataArgumentUsable(byteCount, data) ? hexField(data, byteCount) : noBytesField());
}

std::string writeEpcCall(int antenna, int epcLength, const unsigned char* epc, unsigned int accessPassword)
{
    return callText<Operation::WriteEpc>(numberField(antenna), numberField(epcLength), epcField(epcLength, epc),
                                         passwordField(accessPassword));
}

// All four fields are of one kind, so the compile-time check cannot tell them apart: their order
// rests on this call alone.
std::string buzzerCall(int first, int second, int third, int fourth)
{
    return callText<Operation::Buzzer>(numberField(first), numberField(second), numberField(third),
                                       numberField(fourth));
}

std::string scanCall()
{
    return callText<Operation::Scan>(callbackField());
}

// Starts with the same constant parseLine looks for, so a line made here is recognised there as a
// callback.
std::string callbackLine(int readerId)
{
    return std::string(kCallbackLineStart) + std::to_string(readerId) + ")";
}

// " injected" takes the place of the result's name: an injected -4 is "-4 injected". Otherwise a
// negative result is followed by its name if it has one, and zero or more is the bare number.
std::string resultText(int result, bool injected)
{
    std::string text = std::to_string(result);
    if (injected)
        text += " injected";
    else if (result < 0 && *vt310common::resultName(result) != '\0')
        text += std::string(" ") + vt310common::resultName(result);
    return text;
}

// No name and no " injected", even for a negative result.
std::string bareResultText(int result)
{
    return std::to_string(result);
}

// Without outputs the line ends at the result, with no trailing space, as in "VT_Buzzer(1, 5, 5,
// 1) -> 0". No newline is added.
std::string callLine(const std::string& call, const std::string& resultText, const std::string& outputs)
{
    std::string line = call + " -> " + resultText;
    if (!outputs.empty())
        line += " " + outputs;
    return line;
}

namespace {

// A line with a control character is no trace: a NUL or an escape sequence would cut or
// garble the messages that quote the line.
bool holdsNoControlByte(std::string_view line, std::string& error)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative, and so count as below 0x20;
        // the cast lets such bytes pass.
        const auto byte = static_cast<unsigned char>(line[i]);
        // Tab, carriage return and newline are refused too, so a line has to come without its line
        // ending.
        if (byte < 0x20 || byte == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            const std::string what = byte == 0 ? std::string("a NUL byte")
                                               : std::string("the control character 0x") + digits[byte >> 4]
                                                     + digits[byte & 15];
            // Positions count from 1, and only the first such byte is reported.
            error = what + " at byte " + std::to_string(i + 1) + " of the line; no trace line holds one";
            return false;
        }
    }
    return true;
}

// The shape of the call a trace line records, by the name before its "("; nullptr for
// any other line.
const CallShape* shapeOfTraceLine(std::string_view line)
{
    for (const CallShape& shape : kCallShapes) {
        const std::string_view name = operationInfo(shape.operation).traceName;
        // The "(" has to follow the name at once, so a name that merely begins a longer one does
        // not match. The size test keeps line[name.size()] in range.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == '(')
            return &shape;
    }
    return nullptr;
}

std::string faultText(const LineWalk& walk, const CallShape& shape)
{
    switch (walk.fault()) {
    case Fault::Callback: return "not 'callback(N)'";
    case Fault::Argument:
        // faultyArgument() counts from 1, as the message does, hence the -1 to index the shape's
        // arguments.
        return "argument " + std::to_string(walk.faultyArgument()) + " of '" + callPattern(shape) + "' is not " +
               std::string(kindDescription(shape.arguments[walk.faultyArgument() - 1].kind));
    case Fault::Arguments: return "the arguments are not '" + callPattern(shape) + "'";
    case Fault::Result: return "no number for the result";
    case Fault::Outputs: return "the outputs are not '" + outputsPattern(shape) + "'";
    case Fault::OutputBytes: return "the bytes are not hex";
    case Fault::NoOutputs: return "this call has no outputs";
    case Fault::None: break;
    }
    return "no trace line";
}

}  // namespace

// Returns false with `error` set when the line is refused; `parsed` may by then be partly filled,
// so it counts only after true.
bool parseLine(std::string_view line, ParsedLine& parsed, std::string& error)
{
    // A caller may reuse one ParsedLine: nothing of an earlier line is left in it.
    parsed = ParsedLine();
    if (!holdsNoControlByte(line, error))
        return false;
    // Callback lines are taken first, since they have no " -> " and would be refused below.
    if (line.substr(0, kCallbackLineStart.size()) == kCallbackLineStart) {
        LineWalk walk(line, LineWalk::Extent::WholeLine);
        walkCallback(walk, &parsed.readerId);
        if (!walk.fits()) {
            error = "not 'callback(N)'";
            return false;
        }
        parsed.isCallback = true;
        return true;
    }
    const CallShape* const shape = shapeOfTraceLine(line);
    const size_t arrow = line.find(" -> ");
    // The order of the tests matters: a shape means the line starts with a name and "(", so an
    // arrow found cannot be at 0 and line[arrow - 1] exists. In "VT_Buzzer(1, 5, 5, 1) -> 0" the
    // arrow is at 21 and the ")" at 20.
    if (shape == nullptr || arrow == std::string_view::npos || line[arrow - 1] != ')') {
        error = "neither a reader call with ' -> ' and its result nor 'callback(N)'";
        return false;
    }
    parsed.operation = &operationInfo(shape->operation);
    parsed.call = std::string(line.substr(0, arrow));
    // What a replay answers with, the result and the outputs, is named first when both
    // they and the arguments are wrong.
    LineWalk result(line.substr(arrow), LineWalk::Extent::WholeLine);
    // This walk's text begins with the " -> " itself, and it alone fills `parsed`; the call's walk
    // below only checks the arguments.
    walkResult(result, *shape, &parsed);
    LineWalk call(line.substr(0, arrow), LineWalk::Extent::WholeLine);
    walkCall(call, *shape);
    call.end(Fault::Arguments);
    for (const LineWalk* walk : {&result, &call}) {
        if (!walk->fits()) {
            error = faultText(*walk, *shape);
            return false;
        }
    }
    return true;
}

}  // namespace vt310trace
