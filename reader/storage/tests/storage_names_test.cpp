// SPDX-License-Identifier: MIT
// The storage layer's names: how a message shows a name (printable), and which names a
// run owns (ownerOfName), which no log or capture may take.
#include "printable.h"
#include "scratch_folder.h"
#include "owned_files.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using vt310storage::OwnedFile;
using vt310storage::ownerOfName;
using vt310common::printable;

// Two tables of cases drive two functions: printable, which turns a name's bytes into text for a
// message, and ownerOfName, which tells whether a path is one of a run's files. A printable row
// needs strings alone and is compared whole. An ownership row gets a scratch folder of its own
// with real files in it, because the answer depends on what is there, and just the start of that
// answer is compared.
struct PrintableCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

void PrintTo(const PrintableCase& c, std::ostream* os)
{
    *os << c.name;
}

// The nul row gives its length, 3, since a string made from the bare literal would end at the nul
// and hold just "a". A backslash is doubled so that a real newline (shown as a\nb) and a typed
// backslash and n (shown as a\\nb) stay apart.
const PrintableCase kPrintable[] = {
    {"plain name", "/tmp/field.json", "/tmp/field.json"},
    {"newline", "a\nb", "a\\nb"},
    {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
    {"escape and delete", std::string("a\x1b[31m\x7f"), "a\\x1B[31m\\x7F"},
    {"nul byte", std::string("a\0b", 3), "a\\x00b"},
    {"backslash", "a\\nb", "a\\\\nb"},
    {"bytes that are not UTF-8 kept", "a\xff\xfe.json", "a\xff\xfe.json"},
    {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
};

class Printable : public testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ShowsEveryByteOnOneLine)
{
    const std::string shown = printable(GetParam().bytes);
    EXPECT_EQ(shown, GetParam().shown);
    // Holds whatever the table says: a row that wrongly expected a newline would still fail here.
    EXPECT_EQ(shown.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(StorageNames, Printable, testing::ValuesIn(kPrintable), uhf_testing::rowName<PrintableCase>);

struct OwnedCase {
    const char* name;
    const char* path;  // in the scratch folder: field.json, a hard link to it and notes.txt
    std::string what;  // empty: not owned
};

void PrintTo(const OwnedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Texts that end in an opening quote stop there because the scratch folder's path follows.
const OwnedCase kOwned[] = {
    {"the field file", "field.json", "is the field file"},
    {"another name of the field file", "field-link.json", "is the field file"},
    {"its lock", "field.json.lock", "is the lock file of the field file"},
    {"its temporary file", "field.json.saving", "is the temporary file of the field file"},
    {"the lock of another file that is there", "notes.txt.lock", "is the lock file of '"},
    {"the temporary file of another file that is there", "notes.txt.saving", "is the temporary file of '"},
    {"a lock of no file", "missing.json.lock", ""},
    {"another file", "trace.txt", ""},
    {"a name that only starts like the field", "field.json.locked", ""},
};

class OwnedName : public testing::TestWithParam<OwnedCase> {};

TEST_P(OwnedName, IsTold)
{
    const ScratchFolder scratch("uhf-names");
    const std::filesystem::path dir(scratch.dir());
    std::ofstream(dir / "field.json") << "{}";
    std::ofstream(dir / "notes.txt") << "notes";
    const std::string field = (dir / "field.json").string();
    std::filesystem::create_hard_link(field, dir / "field-link.json");
    // Just field.json is handed over as owned, so the notes.txt rows pass when its lock and
    // temporary names are recognised from the file beside them.
    const std::string what = ownerOfName((dir / GetParam().path).string(), {OwnedFile::named("the field file", field)});
    if (GetParam().what.empty()) {
        EXPECT_EQ(what, "");
    } else {
        // rfind from position 0 can match at the start alone, so this is a prefix test.
        EXPECT_EQ(what.rfind(GetParam().what, 0), 0u) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(StorageNames, OwnedName, testing::ValuesIn(kOwned), uhf_testing::rowName<OwnedCase>);

}  // namespace
