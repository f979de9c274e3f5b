// SPDX-License-Identifier: MIT
// Gen2 limits the tag model enforces: an EPC is whole 16-bit words, at most 31 of them
// (the PC word's length field has five bits), and a chip's EPC memory holds at most
// those 31 words (496 bits) past its PC word; user memory here is at most 1 KiB, beyond
// what real chips have; a TID is whole words, at most 32 of them (a serialised TID is 6
// words, one with a long extended part some 16).
#ifndef VT310_FIELD_GEN2_LIMITS_H
#define VT310_FIELD_GEN2_LIMITS_H

namespace vt310field {

constexpr int kMaxEpcWords = 31;
constexpr int kMaxEpcBytes = 2 * kMaxEpcWords;
constexpr int kMaxUserBytes = 1024;
constexpr int kMaxTidBytes = 64;

}  // namespace vt310field

#endif
