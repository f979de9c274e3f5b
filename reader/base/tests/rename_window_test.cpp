// SPDX-License-Identifier: MIT
// Another program's rename that lands in the instant between a save's last check and
// the step that puts the saved file in place: the save finds it in what it displaced,
// puts it back and fails, and the other program's file is what stays.
//
// This program has its own renameat2, which the storage layer (linked in statically)
// calls instead of the C library's: it runs the other program's step first, when one is
// set, then the C library's. So the rename lands in the window every time.
#include "file_claim.h"
#include "file_contents.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The other program's step, run once, at the next renameat2 of this process.
std::function<void()> g_beforeNextRename;
int g_renames = 0;

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    ++g_renames;
    if (std::function<void()> step = std::exchange(g_beforeNextRename, nullptr))
        step();
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto library = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    if (library == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return library(fromFolder, from, toFolder, to, flags);
}

namespace {

using vt310base::storage::FileClaim;

using storagetests::contentOf;
using storagetests::writeFile;

const char kRead[] = "{\"tags\": []}\n";
const char kSaved[] = "{\"tags\": [{\"epc\": \"3008\"}]}\n";
const char kOthers[] = "{\"tags\": [{\"epc\": \"E200\"}]}\n";

struct WindowCase {
    const char* name;
    bool fileThere;           // the run read a file, or found none and makes it
    const char* otherStep;    // what the other program does in the window
    std::string error;        // the save's, empty when it lands
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

const WindowCase kWindowCases[] = {
    {"nothing meanwhile", true, "", ""},
    {"an editor renames its file over it", true, "rename",
     "cannot save: the file was replaced or changed since this run read it"},
    {"another program makes the missing file", false, "make",
     "cannot save: the file was made by another process since this run read it"},
    {"nothing meanwhile where the file was missing", false, "", ""},
};

class ARenameInTheWindow : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/uhf-rename-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        field = folder + "/field.json";
    }
    void TearDown() override
    {
        g_beforeNextRename = nullptr;
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    std::string field;
};

TEST_P(ARenameInTheWindow, LeavesTheOtherProgramsFile)
{
    const WindowCase& c = GetParam();
    if (c.fileThere)
        writeFile(field, kRead);
    std::unique_ptr<FileClaim> claim;
    std::string error;
    ASSERT_EQ(FileClaim::take(field, FileClaim::Missing::Allowed, claim, error), FileClaim::Outcome::Held) << error;
    std::string content;
    if (c.fileThere) {
        ASSERT_TRUE(claim->read(1 << 20, "a field file", content, error)) << error;
    }

    const std::string others = folder + "/editor-save.json";
    const std::string step = c.otherStep;
    g_beforeNextRename = [&] {
        if (step == "rename") {
            writeFile(others, kOthers);
            EXPECT_EQ(rename(others.c_str(), field.c_str()), 0) << std::strerror(errno);
        } else if (step == "make") {
            writeFile(field, kOthers);
        }
    };
    const int renamesBefore = g_renames;
    const bool saved = claim->save(kSaved, error);
    ASSERT_GT(g_renames, renamesBefore) << "the save did not put its file in place with renameat2";

    EXPECT_EQ(saved, c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(contentOf(field), c.error.empty() ? kSaved : kOthers);
    EXPECT_FALSE(std::filesystem::exists(field + ".saving")) << "a temporary file is left";
    struct stat status {};
    ASSERT_EQ(stat(field.c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
}

INSTANTIATE_TEST_SUITE_P(StorageLayer, ARenameInTheWindow, testing::ValuesIn(kWindowCases),
                         uhf_testing::rowName<WindowCase>);

}  // namespace
