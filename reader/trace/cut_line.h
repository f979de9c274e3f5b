// SPDX-License-Identifier: MIT
// A line cut short in the middle of a log. A writer killed part way through a line leaves
// the line's first bytes with no newline; the next writer of a regular file (trace_writer.h)
// ends them with kCutLineEnd before its own line, so that they stand as a line of their
// own, marked. A replay skips such a line: what it holds is no call that was recorded
// whole, even where the bytes left happen to read as a line (a cut inside the hex of an
// inventory's buffer, or inside a result's digits). The mark alone does not make a cut
// line: the bytes before it must also be the beginning of a call or callback line, so
// that a file of anything else is still refused.
#ifndef VT310_TRACE_CUT_LINE_H
#define VT310_TRACE_CUT_LINE_H

#include <string_view>

namespace vt310trace {

// What ends a line cut short, before its newline. No whole line holds it: a word in
// brackets is neither a result, a cause nor an output.
inline constexpr std::string_view kCutLineEnd = " [cut]";

// Whether `text` is the beginning of a call line or a callback line as the trace writes
// them: each argument of the call's shape, a 32-bit number, hex of whole bytes, "true" or
// "false", a password as "0" or "********", then " -> ", the result, a cause word and the
// outputs of an inventory or a read, each as far as `text` goes. A whole line is its own
// beginning; an empty text, a comment, or any byte out of place is not.
bool beginsATraceLine(std::string_view text);

// Whether `line` (without its newline) is a line cut short and marked so: it ends in
// kCutLineEnd, after the beginning of a call or callback line.
bool isCutLine(std::string_view line);

}  // namespace vt310trace

#endif
