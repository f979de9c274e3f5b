// SPDX-License-Identifier: MIT
// Another program's rename that lands in the instant between a save's last check and
// the step that puts the saved file in place: the save finds it in what it displaced,
// puts it back and fails, and the other program's file is what stays. And when that put
// back goes wrong (another save by rename, the displaced file removed, a failing rename),
// no content is lost: each is where the save's line says, the save reports the change
// kept exactly when the file holds it, and the next claim removes none of them.
//
// This program has its own renameat2 and linkat, which the storage layer (linked in
// statically) calls instead of the C library's: for each renameat2 in turn it runs the
// other program's step planned for it, then fails it as planned or calls the C
// library's. So each rename lands in its window every time.
#include "file_claim.h"
#include "file_contents.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// What happens at one renameat2 of this process: the other program's step first, then
// the rename fails with `failWith` (nothing renamed) or is made.
struct RenameStep {
    std::function<void()> before;
    int failWith = 0;
};
std::deque<RenameStep> g_plan;  // from the next renameat2 on, one step each
int g_renames = 0;
int g_linkFailsWith = 0;        // the next linkat fails with this, when set

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    ++g_renames;
    RenameStep step;
    if (!g_plan.empty()) {
        step = std::move(g_plan.front());
        g_plan.pop_front();
    }
    if (step.before)
        step.before();
    if (step.failWith != 0) {
        errno = step.failWith;
        return -1;
    }
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto library = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    if (library == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return library(fromFolder, from, toFolder, to, flags);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (const int failure = std::exchange(g_linkFailsWith, 0); failure != 0) {
        errno = failure;
        return -1;
    }
    using Link = int (*)(int, const char*, int, const char*, int);
    static const auto library = reinterpret_cast<Link>(dlsym(RTLD_NEXT, "linkat"));
    if (library == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return library(fromFolder, from, toFolder, to, flags);
}

namespace {

using vt310storage::FileClaim;


const char kRead[] = "{\"tags\": []}\n";
const char kSaved[] = "{\"tags\": [{\"epc\": \"3008\"}]}\n";
const char kFirst[] = "{\"tags\": [{\"epc\": \"E200\"}]}\n";   // the other program's first save
const char kSecond[] = "{\"tags\": [{\"epc\": \"E201\"}]}\n";  // and its second

// What the other program does at one of the save's renameat2 calls.
enum class Step {
    None,
    Rename,           // saves by writing a file of its own and renaming it over the field
    Make,             // makes the field where there was none
    RemoveTemporary,  // removes the save's temporary file
};

struct WindowCase {
    const char* name;
    bool fileThere;          // the run read a file, or found none and makes it
    Step first;              // before the save's first renameat2, the one that puts its file in place
    Step second;             // before its second, the put back
    int secondFails;         // the errno the second fails with, 0 when it is made
    int linkFails;           // the errno a link fails with, 0 when it is made
    bool saved;              // what the save reports
    const char* inFile;      // the field's content after it
    const char* kept;        // the content of "<field>.saving-XXXXXX", nullptr when none is there
    const char* temporary;   // the content left under "<field>.saving", nullptr when none is there
    std::string message;     // the save's error, or its note when it reports success; {F}, {T}
                             // and {K} stand for the field, its temporary file and the kept one
    std::size_t nameBytes = 0;  // the field's name, when not "field.json"
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

const char kReplaced[] = "cannot save: the file was replaced or changed since this run read it";
const char kNotPutBack[] = "the file was replaced or changed since this run read it and could not be put back";

const WindowCase kWindowCases[] = {
    {"nothing meanwhile", true, Step::None, Step::None, 0, 0, true, kSaved, nullptr, nullptr, ""},
    {"an editor renames its file over it", true, Step::Rename, Step::None, 0, 0, false, kFirst, nullptr, nullptr,
     kReplaced},
    {"another program makes the missing file", false, Step::Make, Step::None, 0, 0, false, kFirst, nullptr, nullptr,
     "cannot save: the file was made by another process since this run read it"},
    {"nothing meanwhile where the file was missing", false, Step::None, Step::None, 0, 0, true, kSaved, nullptr,
     nullptr, ""},
    // The other program saves again by rename once this run's file is in place: the file
    // put back is its first save, and its second, under the temporary name, is kept.
    {"an editor saves twice by rename", true, Step::Rename, Step::Rename, 0, 0, false, kFirst, kSecond, nullptr,
     std::string(kReplaced) +
         ", and again while this run put it back: the file it put back is in '{F}', the one that took this "
         "run's place is kept as '{K}'"},
    // Nothing to put back: this run's content is the field's, so the change is kept.
    {"another program removes the temporary file before the put back", true, Step::Rename, Step::RemoveTemporary, 0,
     0, true, kSaved, nullptr, nullptr,
     std::string(kNotPutBack) +
         " (No such file or directory): this run's content is in '{F}', the file it displaced was removed from "
         "'{T}' by another program"},
    {"the put back fails", true, Step::Rename, Step::None, EIO, 0, true, kSaved, kFirst, nullptr,
     std::string(kNotPutBack) +
         " (Input/output error): this run's content is in '{F}', the file it displaced is kept as '{K}'"},
    // As where the system refuses a hard link to another user's file: kept by a rename.
    {"the put back fails and no hard link is allowed", true, Step::Rename, Step::None, EIO, EPERM, true, kSaved,
     kFirst, nullptr,
     std::string(kNotPutBack) +
         " (Input/output error): this run's content is in '{F}', the file it displaced is kept as '{K}'"},
    {"the put back fails after an editor's second save", true, Step::Rename, Step::Rename, EIO, 0, false, kSecond,
     kFirst, nullptr,
     "cannot save: " + std::string(kNotPutBack) +
         " (Input/output error): another program's file took this run's place in '{F}', the file it displaced is "
         "kept as '{K}'"},
    // The longest name a field may have with a temporary file beside it (248 bytes and
    // ".saving"): the kept file's name stays within NAME_MAX, the field's name giving up
    // its last bytes to the suffix.
    {"the put back fails for the longest field name", true, Step::Rename, Step::None, EIO, 0, true, kSaved, kFirst,
     nullptr,
     std::string(kNotPutBack) +
         " (Input/output error): this run's content is in '{F}', the file it displaced is kept as '{K}'",
     248},
    // The one way the other program's file can still go: the line says so.
    {"the put back fails and the displaced file cannot be kept", true, Step::Rename, Step::None, EIO, EIO, true, kSaved,
     nullptr, kFirst,
     std::string(kNotPutBack) +
         " (Input/output error): this run's content is in '{F}', the file it displaced is left in '{T}', which the "
         "next run to claim the file removes: it could not be given a name of its own (Input/output error)"},
};

// The names in `folder` that start with `prefix`.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    return names;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), value), at += value.size();
    return text;
}

class ARenameInTheWindow : public testing::TestWithParam<WindowCase> {
protected:
    void TearDown() override
    {
        g_plan.clear();
        g_linkFailsWith = 0;
    }

    // The other program's step, on the field named `field`.
    std::function<void()> stepOf(Step step, const char* content, const std::string& field) const
    {
        const std::string others = folder + "/editor-save.json";
        switch (step) {
        case Step::None:
            return nullptr;
        case Step::Rename:
            return [=] {
                writeFile(others, content);
                EXPECT_EQ(rename(others.c_str(), field.c_str()), 0) << std::strerror(errno);
            };
        case Step::Make:
            return [=] { writeFile(field, content); };
        case Step::RemoveTemporary:
            return [=] { EXPECT_EQ(unlink((field + ".saving").c_str()), 0) << std::strerror(errno); };
        }
        return nullptr;
    }

    // Saves into the field with the case's steps, and checks where each content is, and
    // that a next claim removes none but the temporary file.
    void saveWithTheOtherProgram(const WindowCase& c)
    {
        const std::string fieldName =
            c.nameBytes == 0 ? std::string("field.json") : std::string(c.nameBytes - 5, 'f') + ".json";
        // The kept file's name: the field's, as much of it as NAME_MAX leaves room for.
        const std::string keptPrefix = fieldName.substr(0, NAME_MAX - std::strlen(".saving-XXXXXX")) + ".saving-";
        const std::string field = folder + "/" + fieldName;
        if (c.fileThere)
            writeFile(field, kRead);
        std::unique_ptr<FileClaim> claim;
        std::string error;
        ASSERT_EQ(FileClaim::take(field, FileClaim::Missing::Allowed, claim, error), FileClaim::Outcome::Held)
            << error;
        std::string content;
        if (c.fileThere) {
            ASSERT_TRUE(claim->read(1 << 20, "a field file", content, error)) << error;
        }

        g_plan.push_back({stepOf(c.first, kFirst, field), 0});
        g_plan.push_back({stepOf(c.second, kSecond, field), c.secondFails});
        g_linkFailsWith = c.linkFails;
        const int renamesBefore = g_renames;
        const bool saved = claim->save(kSaved, error);
        ASSERT_GT(g_renames, renamesBefore) << "the save did not put its file in place with renameat2";
        if (c.second != Step::None || c.secondFails != 0) {
            ASSERT_GE(g_renames, renamesBefore + 2) << "the save did not try to put the other program's file back";
        }

        const std::string temporary = field + ".saving";
        const std::vector<std::string> keptNames = namesStartingWith(folder, keptPrefix);
        ASSERT_EQ(keptNames.size(), c.kept ? 1u : 0u) << "files kept beside the field";
        const std::string keptName = c.kept ? keptNames.front() : std::string();
        const std::string kept = folder + "/" + keptName;
        std::string expected = replaced(replaced(c.message, "{F}", field), "{T}", temporary);
        expected = replaced(expected, "{K}", kept);

        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(saved ? claim->lastSaveNote() : error, expected);
        if (saved) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(claim->lastSaveNote(), "");
        }
        EXPECT_EQ(contentOf(field), c.inFile);
        struct stat status {};
        ASSERT_EQ(stat(field.c_str(), &status), 0);
        EXPECT_EQ(status.st_nlink, 1u);
        if (c.kept) {
            EXPECT_EQ(keptName.size(), keptPrefix.size() + 6) << keptName;
            EXPECT_EQ(contentOf(kept), c.kept);
            ASSERT_EQ(stat(kept.c_str(), &status), 0);
            EXPECT_EQ(status.st_nlink, 1u) << "the kept file still has the temporary name";
        }
        if (c.temporary) {
            EXPECT_EQ(contentOf(temporary), c.temporary);
        } else {
            EXPECT_FALSE(std::filesystem::exists(temporary)) << "a temporary file is left";
        }

        // The next run's claim removes a temporary file left there, and nothing else.
        claim.reset();
        ASSERT_EQ(FileClaim::take(field, FileClaim::Missing::Allowed, claim, error), FileClaim::Outcome::Held)
            << error;
        EXPECT_EQ(contentOf(field), c.inFile);
        EXPECT_FALSE(std::filesystem::exists(temporary));
        if (c.kept) {
            EXPECT_EQ(contentOf(kept), c.kept) << "the next claim removed the kept file";
        }
    }

    const ScratchFolder scratch {"uhf-rename-window"};
    const std::string folder = scratch.dir();
};

TEST_P(ARenameInTheWindow, LeavesTheOtherProgramsFile)
{
    saveWithTheOtherProgram(GetParam());
}

INSTANTIATE_TEST_SUITE_P(StorageLayer, ARenameInTheWindow, testing::ValuesIn(kWindowCases),
                         uhf_testing::rowName<WindowCase>);

}  // namespace
