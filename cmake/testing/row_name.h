// SPDX-License-Identifier: MIT
// Names for the rows of a parameterised test, which CTest runs one by one and a preset
// or `ctest -R` picks by name.
#ifndef UHF_TESTING_ROW_NAME_H
#define UHF_TESTING_ROW_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace uhf_testing {

// Words as a test name: each word capitalised and run together, letters and digits
// kept; an apostrophe is left out and starts no word ("a read's data": AReadsData).
inline std::string testName(std::string_view words)
{
    std::string name;
    bool startOfWord = true;
    for (const char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += startOfWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            startOfWord = false;
        } else if (c != '\'') {
            startOfWord = true;
        }
    }
    return name;
}

// The test name of a row that carries its words as `name`.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info)
{
    return testName(info.param.name);
}

}  // namespace uhf_testing

#endif
