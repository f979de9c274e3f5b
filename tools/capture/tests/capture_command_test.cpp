// SPDX-License-Identifier: MIT
// uhf-field-capture, the command in bin: it reads the command line itself and starts the
// capturing program only to capture, so --help, --version and a wrong command line are
// answered without the reader's library; it hands the program its options, and "--"
// lets a file's name begin with "-".
#include "capture_command.h"
#include "console_fixture.h"
#include "on_simulator.h"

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

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

// The version text every command prints, with its own name.
const std::string kVersion = uhf::command_line::versionText(captureCommand());

std::string wrong(const std::string& what)
{
    return "uhf-field-capture: " + what + "\nTry 'uhf-field-capture --help' for more information.\n";
}

const OptionCase kOptionCases[] = {
    {"help", {"--help"}, 0, kCaptureUsage, ""},
    {"h", {"-h"}, 0, kCaptureUsage, ""},
    {"help after the file", {"a.json", "--help"}, 0, kCaptureUsage, ""},
    {"version", {"--version"}, 0, kVersion, ""},
    {"version then a file", {"--version", "a.json"}, 0, kVersion, ""},
    {"no file", {}, 2, "", wrong("missing file operand")},
    {"two files", {"a.json", "b.json"}, 2, "", wrong("extra operand 'b.json'")},
    {"an unknown option", {"-x"}, 2, "", wrong("invalid option -- 'x'")},
    {"an option without its dash", {"-o", "a.json"}, 2, "", wrong("invalid option -- 'o'")},
    {"no file after the double dash", {"--"}, 2, "", wrong("missing file operand")},
};

// Where the command stands alone: copied into a folder of its own, without the program it
// starts, so nothing of the reader's library can be loaded.
class CaptureCommandAlone : public testing::TestWithParam<OptionCase> {};

TEST_P(CaptureCommandAlone, AnswersItsOptions)
{
    const OptionCase& c = GetParam();
    const ScratchFolder scratch("uhf-capture-command");
    const std::string& folder = scratch.dir();
    const std::filesystem::path alone = std::filesystem::path(folder) / "uhf-field-capture";
    std::filesystem::copy_file(UHF_CAPTURE_COMMAND, alone);
    std::vector<std::string> command = {alone.string()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = runProcess(command, {});

    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(CaptureCommand, CaptureCommandAlone, testing::ValuesIn(kOptionCases),
                         uhf_testing::rowName<OptionCase>);

// Alone, asked to capture, it says that the program is missing.
TEST(CaptureCommand, SaysWhenTheProgramIsMissing)
{
    const ScratchFolder scratch("uhf-capture-command");
    const std::string& folder = scratch.dir();
    const std::filesystem::path alone = std::filesystem::path(folder) / "uhf-field-capture";
    std::filesystem::copy_file(UHF_CAPTURE_COMMAND, alone);
    const ProcessResult result = runProcess({alone.string(), "field.json"}, {});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err.rfind("uhf-field-capture: cannot start " + std::string(folder) + "/libexec/uhf-field-capture: ", 0),
              0u)
        << result.err;
}

// With its program, it captures, given the simulator; after "--" a name beginning with
// "-" is the file.
TEST(CaptureCommand, CapturesIntoAFileNamedWithADash)
{
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "3008", "user": "0011"}]})");
    const ScratchFolder scratch("uhf-capture-command");
    const std::string& folder = scratch.dir();
    ProcessOptions options;
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + source.fieldPath()});
    options.unset = {"VT310_SIM_TRACE"};
    const ProcessResult result = runProcess(
        {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder, UHF_CAPTURE_COMMAND, "--", "-field.json"},
        options);
    const std::string captured = contentOf(std::string(folder) + "/-field.json");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, std::string("capturing through ") + UHF_SIMULATOR_DIR +
                              "/libvt310.so.1, the simulated reader on the field file '" + source.fieldPath() +
                              "'\ntag 3008: 2 bytes of user memory\n1 tag captured into -field.json\n");
    EXPECT_NE(captured.find("\"3008\""), std::string::npos) << captured;
}

// The command hands its options to the program, wherever they stood: the simulator's
// built-in field, asked for after the file, is captured.
TEST(CaptureCommand, PassesItsOptionsOn)
{
    const ScratchFolder scratch("uhf-capture-command");
    const std::string& folder = scratch.dir();
    const std::string target = std::string(folder) + "/field.json";
    ProcessOptions options;
    options.env = onTheSimulator();
    options.unset = {"VT310_SIM_TRACE", "VT310_SIM_FIELD", "VT310_SIM_REPLAY"};
    const ProcessResult refused = runProcess({UHF_CAPTURE_COMMAND, target}, options);
    const bool madeWhenRefused = std::filesystem::exists(target);
    const ProcessResult result = runProcess({UHF_CAPTURE_COMMAND, target, "--builtin-field"}, options);
    const std::string captured = contentOf(target);
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_FALSE(madeWhenRefused);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("2 tags captured into " + target + "\n"), std::string::npos) << result.out;
    EXPECT_NE(captured.find("\"tags\""), std::string::npos) << captured;
}

}  // namespace
