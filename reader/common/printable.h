// SPDX-License-Identifier: MIT
// Text from outside (a file name, a line of a recording) made fit for a one-line
// message on standard error: a name may hold a newline, a carriage return, an escape
// sequence or a NUL, any of which would split the message, rewrite the terminal or cut
// the text short.
#ifndef VT310_COMMON_PRINTABLE_H
#define VT310_COMMON_PRINTABLE_H

#include <string>
#include <string_view>

namespace vt310common {

// `text` with every control character (0x00 to 0x1F and 0x7F) written as an escape:
// "\n", "\r", "\t", and "\xHH" for the others, and the backslash itself as "\\", so that
// the escaped text reads back unambiguously. Every other byte is kept as it is, a name
// that is not UTF-8 included: the message names the file by the bytes it has.
std::string printable(std::string_view text);

}  // namespace vt310common

#endif
