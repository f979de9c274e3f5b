// SPDX-License-Identifier: MIT
// uhf-reader-record FILE [COMMAND...], as a user on the board runs it: the demo by
// default, any command given, an LD_PRELOAD already set kept beside the recorder.
#include "console_fixture.h"
#include "messages.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>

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

TEST(RecordCommand, UsageOnHelpAndWrongArguments)
{
    const ProcessResult help = runProcess({UHF_RECORD_COMMAND, "--help"}, {});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: uhf-reader-record FILE [COMMAND [ARGUMENT...]]\n", 0), 0u) << help.out;
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{}, {"-x"}}) {
        std::vector<std::string> command = {UHF_RECORD_COMMAND};
        command.insert(command.end(), wrong.begin(), wrong.end());
        const ProcessResult result = runProcess(command, {});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err.rfind("Usage: ", 0), 0u) << result.err;
    }
}

}  // namespace
