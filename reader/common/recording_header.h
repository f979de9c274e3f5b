// SPDX-License-Identifier: MIT
// The first line of a recording that uhf-reader-record makes: a comment, which a replay
// skips as any other, naming the command's version and the library the calls went to.
// A file that holds it more than once holds several recordings, one added after another
// (uhf-reader-record --append), which no single run replays.
#ifndef VT310_COMMON_RECORDING_HEADER_H
#define VT310_COMMON_RECORDING_HEADER_H

#include <string_view>

namespace vt310common {

inline constexpr std::string_view kRecordingHeaderPrefix = "# uhf-reader-record ";

}  // namespace vt310common

#endif
