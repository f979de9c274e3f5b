// SPDX-License-Identifier: MIT
// The stand-in reader refuses a setting it cannot take: loaded into the program, it
// names the variable in one line on standard error and aborts, so that a test whose
// fixture is set wrong fails instead of measuring or checking something else.
#include "process.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// `settings` is a list because one refusal needs two variables set at once, each of them
// acceptable alone.
struct BadSetting {
    const char* name;
    std::vector<std::string> settings;  // NAME=VALUE entries; "{dir}" stands for a scratch folder
    std::string message;                // the line on standard error, after "vt310-stand-in: "
};

void PrintTo(const BadSetting& c, std::ostream* os)
{
    *os << c.name;
}

// 512 digits make 256 bytes, one more than a record's length byte can state. The parentheses
// matter: braces would make a string of two characters.
const std::string kLongEpc(2 * 256, 'A');

// Several rows sit just past a limit, such as 1261 tags against 1260. All but the last are refused
// while the library loads. The log path is tried only when the first member is entered; there
// {dir}/file is a regular file, so opening a name below it fails with "Not a directory", for root
// as well.
const BadSetting kBadSettings[] = {
    {"a tag count that is no number", {"VT310_STAND_IN_TAGS=ten"},
     "VT310_STAND_IN_TAGS='ten': not a count from 0 to 1260"},
    {"more tags than an inventory holds", {"VT310_STAND_IN_TAGS=1261"},
     "VT310_STAND_IN_TAGS='1261': not a count from 0 to 1260"},
    {"a negative callback count", {"VT310_STAND_IN_CALLBACKS=-1"},
     "VT310_STAND_IN_CALLBACKS='-1': not a count from 0 to 1000000000"},
    {"a callback count with a unit", {"VT310_STAND_IN_CALLBACKS=2x"},
     "VT310_STAND_IN_CALLBACKS='2x': not a count from 0 to 1000000000"},
    {"an EPC of an odd number of digits", {"VT310_STAND_IN_EPC=FEEDC0D"},
     "VT310_STAND_IN_EPC='FEEDC0D': not an EPC of 1 to 255 bytes in hex digits"},
    {"an EPC that is not hex", {"VT310_STAND_IN_EPC=FEEDG0DE"},
     "VT310_STAND_IN_EPC='FEEDG0DE': not an EPC of 1 to 255 bytes in hex digits"},
    {"an empty EPC", {"VT310_STAND_IN_EPC="}, "VT310_STAND_IN_EPC='': not an EPC of 1 to 255 bytes in hex digits"},
    {"an EPC of 256 bytes", {"VT310_STAND_IN_EPC=" + kLongEpc},
     "VT310_STAND_IN_EPC='" + kLongEpc + "': not an EPC of 1 to 255 bytes in hex digits"},
    {"user memory of no known kind", {"VT310_STAND_IN_USER_MEMORY=43"},
     "VT310_STAND_IN_USER_MEMORY='43': not 42 or none"},
    {"a scan of no known kind", {"VT310_STAND_IN_SCAN=other-thread"},
     "VT310_STAND_IN_SCAN='other-thread': not caller-thread, own-thread or self-calling"},
    {"a log without a name", {"VT310_STAND_IN_LOG="}, "VT310_STAND_IN_LOG='': not a file name"},
    {"both tags and an EPC", {"VT310_STAND_IN_TAGS=2", "VT310_STAND_IN_EPC=FEEDC0DE"},
     "VT310_STAND_IN_TAGS and VT310_STAND_IN_EPC: set one, not both"},
    {"a misspelt setting", {"VT310_STAND_IN_TAG=3"}, "VT310_STAND_IN_TAG: no such setting of the stand-in reader"},
    {"a log that cannot be appended to", {"VT310_STAND_IN_LOG={dir}/file/log"},
     "VT310_STAND_IN_LOG='{dir}/file/log': cannot append to it: Not a directory"},
};

std::string replaceDir(std::string text, const std::string& dir)
{
    // Searches from the start after each replacement, so `dir` must not contain "{dir}" itself or
    // the loop would not end. The 5 is the placeholder's length.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

class TheStandIn : public testing::TestWithParam<BadSetting> {};

TEST_P(TheStandIn, RefusesABadSettingLoudly)
{
    const BadSetting& c = GetParam();
    // The process number keeps test processes running at the same time apart. Rows run in one
    // process share the name, which works because each removes the folder when it is done.
    const std::string dir = testing::TempDir() + "stand-in-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is there before the
    // program starts.
    std::ofstream(dir + "/file") << "a file, not a folder\n";

    ProcessOptions options;
    options.input = "1\n";
    options.env = {"LD_LIBRARY_PATH=" UHF_STAND_IN_LIBRARY_DIR};
    for (const std::string& setting : c.settings)
        options.env.push_back(replaceDir(setting, dir));
    const ProcessResult result = runProcess(targetCommand(UHF_DEMO_PROGRAM), options);
    // The signal is checked, not just a failing status: abort() ends the process with SIGABRT,
    // which an ordinary error exit would not show.
    EXPECT_EQ(result.signal, SIGABRT) << "status " << result.exitStatus << "\n" << result.out << result.err;
    const std::string expected = "vt310-stand-in: " + replaceDir(c.message, dir) + "\n";
    // Only the first line is compared, newline included, so later output does not matter. If there
    // is no newline, npos + 1 wraps to 0, the substring is empty and the comparison fails.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), expected) << result.err;
    // Nothing the stand-in would answer was listed.
    EXPECT_EQ(result.out.find("EPC: "), std::string::npos) << result.out;
    // Reached even when a check above fails, since EXPECT_ macros do not return from the test.
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(StandIn, TheStandIn, testing::ValuesIn(kBadSettings), uhf_testing::rowName<BadSetting>);

}  // namespace
