// SPDX-License-Identifier: MIT
// uhf-reader-record FILE [COMMAND...], as a user on the board runs it: the demo by
// default, any command given, an LD_PRELOAD already set kept beside the recorder.
#include "console_fixture.h"
#include "field_builder.h"
#include "messages.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// The run records into the file the command checked and opened: a FILE renamed and
// replaced by another after the check (here by the command the recorder runs, before
// the demo's first call) does not take the lines.
TEST(RecordCommand, KeepsToTheFileItChecked)
{
    DemoRun demo;
    demo.setField(kOneTag);
    const std::string recording = demo.tracePath() + ".recording";
    const std::string checked = recording + ".checked";
    const std::vector<std::string> command = {UHF_RECORD_COMMAND, recording, "/bin/sh", "-c",
                                              "mv -- \"$0\" \"$0.checked\" && : > \"$0\" && exec \"$1\"", recording,
                                              UHF_DEMO_PROGRAM};
    ProcessOptions options;
    options.input = "1\n";
    options.env = {"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()};
    options.unset = {"VT310_RECORD", "LD_PRELOAD"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess(command, options);

    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"3008"}));
    EXPECT_EQ(readFile(recording), "") << "the lines went to the file that took the name";
    const Lines recorded = linesOf(readFile(checked));
    ASSERT_FALSE(recorded.empty()) << "nothing was recorded into the file checked";
    EXPECT_EQ(recorded, demo.takeTrace());
}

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
    EXPECT_EQ(help.out.rfind("Usage: uhf-reader-record [--] FILE [COMMAND [ARGUMENT...]]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

TEST(RecordCommand, VersionIsTheProjects)
{
    const ProcessResult version = runProcess({UHF_RECORD_COMMAND, "--version"}, {});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, std::string("uhf-reader-record ") + UHF_EXPECTED_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

// A scratch folder of the test's own, removed at the end.
class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/uhf-record-command-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_path = pattern;
    }
    ~Scratch()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

ProcessOptions recordingOptions(const DemoRun& demo, const std::string& input)
{
    ProcessOptions options;
    options.input = input;
    options.env = {"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()};
    options.unset = {"VT310_RECORD", "LD_PRELOAD", "VT310_RECORD_STATUS_FD"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return options;
}

// "--" ends the options: a recording whose name begins with "-".
TEST(RecordCommand, DoubleDashEndsTheOptions)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty()) << std::strerror(errno);
    DemoRun demo;
    demo.setField(kOneTag);
    const ProcessResult result =
        runProcess({"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", scratch.path().string(),
                    UHF_RECORD_COMMAND, "--", "-session.txt", UHF_DEMO_PROGRAM},
                   recordingOptions(demo, "1\n"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"3008"}));
    const Lines recorded = linesOf(readFile((scratch.path() / "-session.txt").string()));
    EXPECT_FALSE(recorded.empty()) << "nothing was recorded";
    EXPECT_EQ(recorded, demo.takeTrace());
}

// A recording that cannot be made stops the run before the program starts, on one line.
struct UnrecordableCase {
    const char* name;
    std::string file;   // under the scratch folder; <field> is the simulator's field file
    bool makeFifo;      // the file is a FIFO nobody reads
    bool readOnlyFolder;
    std::string cause;  // the end of the message
};

void PrintTo(const UnrecordableCase& c, std::ostream* os)
{
    *os << c.name;
}

const UnrecordableCase kUnrecordable[] = {
    {"a folder that does not exist", "missing/session.txt", false, false, ": No such file or directory\n"},
    {"a directory", "", false, false, ": Is a directory\n"},
    {"a FIFO with no reader", "fifo", true, false, ": is a FIFO with no reader\n"},
    {"the simulator's field file", "<field>", false, false, "; not written\n"},
    {"a folder that cannot be written", "read-only/session.txt", false, true, ": Permission denied\n"},
};

class RecordCommandCannotRecordInto : public testing::TestWithParam<UnrecordableCase> {};

TEST_P(RecordCommandCannotRecordInto, StopsBeforeTheProgramStarts)
{
    const UnrecordableCase& c = GetParam();
    if (c.readOnlyFolder && geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder; run as another user to test an unwritable one";
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty()) << std::strerror(errno);
    DemoRun demo;
    demo.setField(kOneTag);
    std::string file = c.file == "<field>" ? demo.fieldPath() : (scratch.path() / c.file).string();
    if (c.file.empty())
        file = scratch.path().string();
    if (c.makeFifo) {
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
    }
    if (c.readOnlyFolder) {
        std::filesystem::create_directory(scratch.path() / "read-only");
        std::filesystem::permissions(scratch.path() / "read-only", std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::owner_exec);
    }
    const std::string fieldBefore = readFile(demo.fieldPath());

    const ProcessResult result = runProcess({UHF_RECORD_COMMAND, file}, recordingOptions(demo, "1\n"));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    const std::string start = "uhf-reader-record: cannot record into '" + file + "'";
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
    ASSERT_GE(result.err.size(), c.cause.size());
    EXPECT_EQ(result.err.substr(result.err.size() - c.cause.size()), c.cause) << result.err;
    // The program did not start: the simulator traced no call.
    EXPECT_EQ(readFile(demo.tracePath()), "");
    EXPECT_EQ(readFile(demo.fieldPath()), fieldBefore);
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandCannotRecordInto, testing::ValuesIn(kUnrecordable),
                         uhf_testing::rowName<UnrecordableCase>);

// How the command ends: the program's exit status, or 1 when the recorder lost lines.
// The file size limit (in 512-byte blocks) makes the recorder's writes fail part way, with
// SIGXFSZ ignored so that a write fails rather than the program end.
struct EndingCase {
    const char* name;
    std::string sizeLimit;  // ulimit -f; "unlimited" for none
    std::vector<std::string> command;  // empty: the demo
    int status;
    std::string lastError;  // the end of standard error
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

const EndingCase kEndings[] = {
    {"a whole recording", "unlimited", {}, 0, ""},
    {"a recording that fails part way", "1", {}, 1,
     "File too large; the unfinished line is cut off\nuhf-reader-record: the recording '<file>' is incomplete: the recorder could not write it\n"},
    {"the program's own status", "unlimited", {"/bin/sh", "-c", "exit 3"}, 3, ""},
    {"a program ended by a signal", "unlimited", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
    {"a program that does not exist", "unlimited", {"/nonexistent/program"}, 127,
     "uhf-reader-record: cannot run '/nonexistent/program': No such file or directory\n"},
};

class RecordCommandEnds : public testing::TestWithParam<EndingCase> {};

TEST_P(RecordCommandEnds, WithTheStatusThatSaysHow)
{
    const EndingCase& c = GetParam();
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty()) << std::strerror(errno);
    DemoRun demo;
    // Forty tags: the inventory's line is longer than the 512 bytes the limit allows.
    FieldBuilder field;
    for (int i = 0; i < 40; ++i)
        field.tag("30080000000000000000" + std::string(i < 10 ? "000" : "00") + std::to_string(i));
    demo.setField(field.json());
    const std::string recording = (scratch.path() / "session.txt").string();
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -f \"$1\" && trap '' XFSZ && shift && exec \"$@\"",
                                        "sh", c.sizeLimit, UHF_RECORD_COMMAND, recording};
    command.insert(command.end(), c.command.begin(), c.command.end());
    // No trace of the simulator's: it would hit the limit too.
    ProcessOptions options;
    options.input = "1\n";
    options.env = {"VT310_SIM_FIELD=" + demo.fieldPath()};
    options.unset = {"VT310_RECORD", "LD_PRELOAD", "VT310_RECORD_STATUS_FD", "VT310_SIM_TRACE"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess(command, options);

    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    std::string lastError = c.lastError;
    if (const size_t at = lastError.find("<file>"); at != std::string::npos)
        lastError.replace(at, 6, recording);
    if (lastError.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        ASSERT_GE(result.err.size(), lastError.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - lastError.size()), lastError) << result.err;
    }
    if (c.command.empty()) {
        // The program carries on however the recording fares.
        EXPECT_EQ(result.out.rfind(kMenu + tagCount(40), 0), 0u) << result.out;
        EXPECT_FALSE(readFile(recording).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandEnds, testing::ValuesIn(kEndings),
                         uhf_testing::rowName<EndingCase>);

class RecordCommandGiven : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RecordCommandGiven, WrongArgumentsShowsTheUsage)
{
    std::vector<std::string> command = {UHF_RECORD_COMMAND};
    command.insert(command.end(), GetParam().begin(), GetParam().end());
    const ProcessResult result = runProcess(command, {});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, runProcess({UHF_RECORD_COMMAND, "--help"}, {}).out);
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandGiven,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-x"},
                                         std::vector<std::string>{"--"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                             return info.param.empty()      ? std::string("NoFile")
                                    : info.param[0] == "--" ? std::string("NoFileAfterTheDoubleDash")
                                                            : std::string("AnUnknownOption");
                         });

}  // namespace
