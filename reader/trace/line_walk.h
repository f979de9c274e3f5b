// SPDX-License-Identifier: MIT
// Reads a trace line by its call's shape (call_shapes.h), field by field: one lexer for a
// number, one for hex bytes, one form of "callback(N)". The parser walks a whole line;
// the cut-line check walks the first bytes of one, where the text may stop anywhere
// inside the line and is taken for the beginning of it as far as it goes.
#ifndef VT310_TRACE_LINE_WALK_H
#define VT310_TRACE_LINE_WALK_H

#include "call_shapes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt310trace {

struct ParsedLine;

// Which part of a line is wrong, which the parser's message names.
enum class Fault {
    None,
    Callback,     // a line beginning "callback(" that is no "callback(N)"
    Argument,     // one argument is not of its kind (LineWalk::faultyArgument)
    Arguments,    // the arguments' count or the bytes between them
    Result,       // no number for the result
    Outputs,      // the outputs are not those of the call's shape
    OutputBytes,  // the outputs' bytes are not hex
    NoOutputs,    // outputs after a call that has none
};

class LineWalk {
public:
    enum class Extent {
        WholeLine,  // the text is a line: it may end only where a line ends
        Beginning,  // the text may stop anywhere: where it does, it fits
    };

    LineWalk(std::string_view text, Extent extent) : m_text(text), m_extent(extent) {}

    // No fault, and the text walked to its end.
    bool fits() const { return m_fault == Fault::None && (m_stopped || m_at == m_text.size()); }
    Fault fault() const { return m_fault; }
    // The argument, counted from 1, whose text is wrong, for Fault::Argument.
    std::size_t faultyArgument() const { return m_faultyArgument; }

    bool going() const { return m_fault == Fault::None && !m_stopped; }
    // At the end of the text, where a line may end.
    bool atEnd() const { return going() && m_at == m_text.size(); }
    // The next byte; only while going and not at the end.
    char next() const { return m_text[m_at]; }
    std::size_t at() const { return m_at; }
    std::string_view text() const { return m_text; }

    // Where the line goes on, whether the text stops here: a beginning then fits, a
    // whole line has `fault`.
    bool stopsShort(Fault fault);
    void fail(Fault fault);
    // A fault of Fault::Argument found since is this argument's, counted from 1.
    void blameArgument(std::size_t argument);
    // These bytes as they stand.
    void literal(std::string_view bytes, Fault fault);
    // ["-"] 1*10DIGIT within a 32-bit signed integer, its value in `value` if given.
    void number(Fault fault, int* value);
    // Hex digits, in either case; the whole bytes they make in `bytes` if given. The
    // digits' count, which the caller checks is even where they end.
    std::size_t hexDigits(std::vector<unsigned char>* bytes);
    // Every byte from here that `accepted` takes.
    void skipWhile(bool (*accepted)(char));
    // One of two words that differ in their first byte.
    void either(std::string_view first, std::string_view second, Fault fault);
    // Nothing may follow.
    void end(Fault fault);

private:
    std::string_view m_text;
    Extent m_extent;
    std::size_t m_at = 0;
    bool m_stopped = false;  // a beginning that stopped inside the line
    Fault m_fault = Fault::None;
    std::size_t m_faultyArgument = 0;
};

// "callback(" N ")", the reader's identifier in `readerId` if given.
void walkCallback(LineWalk& walk, int* readerId);
// The call: its name, "(", its arguments by kind with ", " between, ")".
void walkCall(LineWalk& walk, const CallShape& shape);
// " -> " result [" " cause] [" " outputs], the outputs those of the shape, into `parsed`
// if given: its result, result text and outputs.
void walkResult(LineWalk& walk, const CallShape& shape, ParsedLine* parsed);

// How a message shows a shape: "VT_G2_Inventory(N, true|false, N, N)", and the
// outputs "count=N second=N buffer=HEX".
std::string callPattern(const CallShape& shape);
std::string outputsPattern(const CallShape& shape);
// What an argument of this kind is: "a 32-bit number", "hex of whole bytes", ...
std::string_view kindDescription(FieldKind kind);

}  // namespace vt310trace

#endif
