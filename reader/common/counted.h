// SPDX-License-Identifier: MIT
// A count with its noun in the right number, for messages: "1 byte", "0 bytes",
// "2 tags".
#ifndef VT310_COMMON_COUNTED_H
#define VT310_COMMON_COUNTED_H

#include <string>

namespace vt310common {

inline std::string counted(long long count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace vt310common

#endif
