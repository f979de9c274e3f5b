// SPDX-License-Identifier: MIT
// What the tests look at in the files a run touched and in what it said about them.
#ifndef UHF_TESTS_FILE_CHECKS_H
#define UHF_TESTS_FILE_CHECKS_H

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace filechecks {

// Whether the name is there, whatever it is (a dangling symbolic link too).
inline bool exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// The inode the name itself has (a symbolic link's own).
inline ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// The mode of the file the name reaches.
inline mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// Standard error holds `part`, in one line.
inline void expectOneLine(const std::string& err, const std::string& part)
{
    EXPECT_NE(err.find(part), std::string::npos) << err;
    EXPECT_TRUE(!err.empty() && err.find('\n') == err.size() - 1) << "not one line: " << err;
}

}  // namespace filechecks

#endif
