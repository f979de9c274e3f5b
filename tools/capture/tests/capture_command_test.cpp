// SPDX-License-Identifier: MIT
// uhf-field-capture, the command in bin: it reads the command line itself and starts the
// capturing program only to capture, so --help, --version and a wrong command line are
// answered without the reader's library, and "--" lets a file's name begin with "-".
#include "console_fixture.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string usage()
{
    return runProcess({UHF_CAPTURE_PROGRAM, "--help"}, {}).out;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    bool usageOut;  // standard output is the usage
    bool usageErr;  // standard error is the usage
    std::string out;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

const OptionCase kOptionCases[] = {
    {"help", {"--help"}, 0, true, false, ""},
    {"version", {"--version"}, 0, false, false, std::string("uhf-field-capture ") + UHF_EXPECTED_VERSION + "\n"},
    {"no file", {}, 2, false, true, ""},
    {"two files", {"a.json", "b.json"}, 2, false, true, ""},
    {"an unknown option", {"-x"}, 2, false, true, ""},
    {"no file after the double dash", {"--"}, 2, false, true, ""},
};

// Where the command stands alone: copied into a folder of its own, without the program it
// starts, so nothing of the reader's library can be loaded.
class CaptureCommandAlone : public testing::TestWithParam<OptionCase> {};

TEST_P(CaptureCommandAlone, AnswersItsOptions)
{
    const OptionCase& c = GetParam();
    char pattern[] = "/tmp/uhf-capture-command-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    const std::filesystem::path alone = std::filesystem::path(pattern) / "uhf-field-capture";
    std::filesystem::copy_file(UHF_CAPTURE_COMMAND, alone);
    std::vector<std::string> command = {alone.string()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = runProcess(command, {});
    std::filesystem::remove_all(pattern);

    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(result.out, c.usageOut ? usage() : c.out);
    EXPECT_EQ(result.err, c.usageErr ? usage() : "");
}

INSTANTIATE_TEST_SUITE_P(CaptureCommand, CaptureCommandAlone, testing::ValuesIn(kOptionCases),
                         uhf_testing::rowName<OptionCase>);

// Alone, asked to capture, it says that the program is missing.
TEST(CaptureCommand, SaysWhenTheProgramIsMissing)
{
    char pattern[] = "/tmp/uhf-capture-command-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    const std::filesystem::path alone = std::filesystem::path(pattern) / "uhf-field-capture";
    std::filesystem::copy_file(UHF_CAPTURE_COMMAND, alone);
    const ProcessResult result = runProcess({alone.string(), "field.json"}, {});
    std::filesystem::remove_all(pattern);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err.rfind("uhf-field-capture: cannot start " + std::string(pattern) + "/libexec/uhf-field-capture: ", 0),
              0u)
        << result.err;
}

// With its program, it captures; after "--" a name beginning with "-" is the file.
TEST(CaptureCommand, CapturesIntoAFileNamedWithADash)
{
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "3008", "user": "0011"}]})");
    char pattern[] = "/tmp/uhf-capture-command-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    ProcessOptions options;
    options.env = {"VT310_SIM_FIELD=" + source.fieldPath()};
    options.unset = {"VT310_SIM_TRACE"};
    const ProcessResult result = runProcess(
        {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", pattern, UHF_CAPTURE_COMMAND, "--", "-field.json"},
        options);
    const std::string captured = readFile(std::string(pattern) + "/-field.json");
    std::filesystem::remove_all(pattern);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "tag 3008: 2 bytes of user memory\n1 tag captured into -field.json\n");
    EXPECT_NE(captured.find("\"3008\""), std::string::npos) << captured;
}

}  // namespace
