// SPDX-License-Identifier: MIT
// What the field and tag model tests share: bytes from hex text and back, tags of a
// given EPC.
#ifndef VT310_FIELD_TESTS_SIM_TEST_SUPPORT_H
#define VT310_FIELD_TESTS_SIM_TEST_SUPPORT_H

#include "file_contents.h"
#include "scratch_folder.h"
#include "tag_model.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace simtest {

// Hex text as bytes; the text is the test's own, so a digit that is not one is a fault
// of the test.
inline vt310field::Bytes hex(std::string_view text)
{
    vt310field::Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

inline std::string hexOf(const vt310field::Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline vt310field::Tag tagWithEpc(const vt310field::Bytes& epc)
{
    vt310field::Tag tag;
    tag.setEpc(epc);
    return tag;
}

}  // namespace simtest

#endif
