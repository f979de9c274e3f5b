// SPDX-License-Identifier: MIT
// The whole content of a file, read and written by the storage layer's tests.
#ifndef VT310_STORAGE_TESTS_FILE_CONTENTS_H
#define VT310_STORAGE_TESTS_FILE_CONTENTS_H

#include <fstream>
#include <sstream>
#include <string>

namespace storagetests {

inline std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace storagetests

#endif
