// SPDX-License-Identifier: MIT
// The whole content of a file, read and written by the tests. A file a test sets up and
// cannot write fails it loudly, rather than leaving the run to check something else.
#ifndef UHF_TESTS_SUPPORT_FILE_CONTENTS_H
#define UHF_TESTS_SUPPORT_FILE_CONTENTS_H

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// What the file holds, byte for byte; empty when there is none.
inline std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Writes `content` as the whole file, made or cut short first.
inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

#endif
