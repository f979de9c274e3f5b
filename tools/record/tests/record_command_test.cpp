// SPDX-License-Identifier: MIT
// uhf-reader-record FILE [COMMAND...], as a user on the board runs it: the demo by
// default, any command given, an LD_PRELOAD already set kept beside the recorder.
#include "console_fixture.h"
#include "messages.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;  // after FILE; <demo> stands for the demo program
    bool presetPreload;                  // LD_PRELOAD names another library already
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(RecordCommand, RecordsTheProgramsCalls)
{
    DemoRun demo;
    demo.setField(kOneTag);
    const std::string recording = demo.tracePath() + ".recording";
    std::vector<std::string> command = {UHF_RECORD_COMMAND, recording};
    for (const std::string& argument : GetParam().arguments)
        command.push_back(argument == "<demo>" ? std::string(UHF_DEMO_PROGRAM) : argument);
    ProcessOptions options;
    options.input = "1\n";
    options.env = {"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()};
    options.unset = {"VT310_RECORD", "LD_PRELOAD"};
    if (GetParam().presetPreload)
        options.env.push_back(std::string("LD_PRELOAD=") + UHF_PRELOAD_MARKER);
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess(command, options);

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"3008"}));
    // The marker is loaded into the script's own tools too; what counts is the program.
    if (GetParam().presetPreload)
        EXPECT_NE(result.err.find("preload marker loaded in uhf-reader-demo\n"), std::string::npos) << result.err;
    else
        EXPECT_EQ(result.err, "");
    const Lines recorded = linesOf(readFile(recording));
    ASSERT_FALSE(recorded.empty()) << "nothing was recorded";
    EXPECT_EQ(recorded, demo.takeTrace());
}

INSTANTIATE_TEST_SUITE_P(
    RecordCommand, RecordCommand,
    testing::Values(CommandCase{"TheDemoByDefault", {}, false}, CommandCase{"AGivenCommand", {"<demo>"}, false},
                    CommandCase{"KeepsAnLdPreloadAlreadySet", {}, true}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The loader splits LD_PRELOAD at spaces and colons: from such a folder the program
// would run unrecorded, so the command refuses to start it.
class RecordCommandInAFolderNamed : public testing::TestWithParam<std::string> {};

TEST_P(RecordCommandInAFolderNamed, RefusesWhatLdPreloadCannotName)
{
    char pattern[] = "/tmp/uhf-record-command-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    const std::filesystem::path scratch = pattern;
    const std::filesystem::path folder = scratch / GetParam();
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(UHF_RECORD_COMMAND, folder / "uhf-reader-record");
    std::filesystem::copy_file(UHF_RECORDER_LIBRARY, folder / "libvt310-record.so");
    const std::string recording = (scratch / "recording").string();

    const ProcessResult result =
        runProcess({(folder / "uhf-reader-record").string(), recording, UHF_DEMO_PROGRAM}, {});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("holds a space or a colon, which LD_PRELOAD cannot carry"), std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(recording));
    std::filesystem::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandInAFolderNamed, testing::Values("with space", "with:colon"),
                         [](const testing::TestParamInfo<std::string>& info) { return uhf_testing::testName(info.param); });

TEST(RecordCommand, UsageOnHelp)
{
    const ProcessResult help = runProcess({UHF_RECORD_COMMAND, "--help"}, {});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: uhf-reader-record FILE [COMMAND [ARGUMENT...]]\n", 0), 0u) << help.out;
}

class RecordCommandGiven : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RecordCommandGiven, WrongArgumentsShowsTheUsage)
{
    std::vector<std::string> command = {UHF_RECORD_COMMAND};
    command.insert(command.end(), GetParam().begin(), GetParam().end());
    const ProcessResult result = runProcess(command, {});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err.rfind("Usage: ", 0), 0u) << result.err;
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandGiven,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-x"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                             return info.param.empty() ? std::string("NoFile") : std::string("AnUnknownOption");
                         });

}  // namespace
