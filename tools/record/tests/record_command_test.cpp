// SPDX-License-Identifier: MIT
// uhf-reader-record FILE [COMMAND...], as a user on the board runs it: the demo by
// default, any command given, an LD_PRELOAD already set kept beside the recorder; on the
// libvt310.so.1 the loader finds, which it names; into a new file, in place of a
// recording or after it, never into a file of another kind; and what it says of a wrong
// command line.
#include "console_fixture.h"
#include "field_builder.h"
#include "messages.h"
#include "on_simulator.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

const std::string kSimulator = std::string(UHF_SIMULATOR_DIR) + "/libvt310.so.1";

// A recording made before, to be replaced, added to or replayed.
const std::string kOldRecording = "# an old recording\nVT_USBHIDInitial() -> 1\nVT_USBHIDFree() -> 1\n";

// What the command says before the program starts, recording into `file` (with `how`,
// " (in place of the recording it holds)" say) the calls to the simulator.
std::string recordingLine(const std::string& file, const std::string& how = "",
                          const std::string& library = kSimulator + ", the simulated reader")
{
    return "uhf-reader-record: recording into '" + file + "'" + how + ": calls to " + library + "\n";
}

// The first line of every recording the command makes.
std::string headerLine(const std::string& library = kSimulator + ", the simulated reader")
{
    return std::string("# uhf-reader-record ") + UHF_EXPECTED_VERSION + ": calls to " + library;
}

// The lines of a recording made by the command: its first line must be the header,
// which is left out.
Lines callsOf(const std::string& recording)
{
    Lines lines = linesOf(contentOf(recording));
    EXPECT_FALSE(lines.empty()) << "nothing was recorded into " << recording;
    if (lines.empty())
        return lines;
    EXPECT_EQ(lines.front(), headerLine());
    lines.erase(lines.begin());
    return lines;
}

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
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()});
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
        EXPECT_EQ(result.err, recordingLine(recording));
    const Lines recorded = callsOf(recording);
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
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()});
    options.unset = {"VT310_RECORD", "LD_PRELOAD"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess(command, options);

    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"3008"}));
    EXPECT_EQ(contentOf(recording), "") << "the lines went to the file that took the name";
    const Lines recorded = callsOf(checked);
    ASSERT_FALSE(recorded.empty()) << "nothing was recorded into the file checked";
    EXPECT_EQ(recorded, demo.takeTrace());
}

// The loader splits LD_PRELOAD at spaces and colons: from such a folder the program
// would run unrecorded, so the command refuses to start it.
class RecordCommandInAFolderNamed : public testing::TestWithParam<std::string> {};

TEST_P(RecordCommandInAFolderNamed, RefusesWhatLdPreloadCannotName)
{
    const ScratchFolder scratchFolder("uhf-record-command");
    const std::filesystem::path scratch = scratchFolder.dir();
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
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandInAFolderNamed, testing::Values("with space", "with:colon"),
                         [](const testing::TestParamInfo<std::string>& info) { return uhf_testing::testName(info.param); });

ProcessOptions recordingOptions(const DemoRun& demo, const std::string& input)
{
    ProcessOptions options;
    options.input = input;
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()});
    options.unset = {"VT310_RECORD", "LD_PRELOAD", "VT310_RECORD_STATUS_FD"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return options;
}

// "--" ends the options: a recording whose name begins with "-".
TEST(RecordCommand, DoubleDashEndsTheOptions)
{
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kOneTag);
    const ProcessResult result =
        runProcess({"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", scratch.dir(),
                    UHF_RECORD_COMMAND, "--", "-session.txt", UHF_DEMO_PROGRAM},
                   recordingOptions(demo, "1\n"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"3008"}));
    const Lines recorded = callsOf((std::filesystem::path(scratch.dir()) / "-session.txt").string());
    EXPECT_FALSE(recorded.empty()) << "nothing was recorded";
    EXPECT_EQ(recorded, demo.takeTrace());
}

// A recording that cannot be made stops the run before the program starts, on one line.
struct UnrecordableCase {
    const char* name;
    std::string file;   // under the scratch folder; <field> is the simulator's field file,
                        // <replayed> a recording the simulator replays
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
    {"a directory", "", false, false, ": is a directory, not a regular file or a FIFO\n"},
    {"a FIFO with no reader", "fifo", true, false, ": is a FIFO with no reader\n"},
    {"the simulator's field file", "<field>", false, false, "; not written\n"},
    {"a folder that cannot be written", "read-only/session.txt", false, true, ": Permission denied\n"},
    {"the recording being replayed", "<replayed>", false, false, ": is the recording being replayed; not written\n"},
    {"the simulator's trace", "<trace>", false, false,
     ": is the simulator's trace (VT310_SIM_TRACE), which would hold every call twice; not written\n"},
};

class RecordCommandCannotRecordInto : public testing::TestWithParam<UnrecordableCase> {};

TEST_P(RecordCommandCannotRecordInto, StopsBeforeTheProgramStarts)
{
    const UnrecordableCase& c = GetParam();
    if (c.readOnlyFolder && geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder; run as another user to test an unwritable one";
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kOneTag);
    std::string file = c.file == "<field>" ? demo.fieldPath() : (std::filesystem::path(scratch.dir()) / c.file).string();
    if (c.file.empty())
        file = scratch.dir();
    if (c.makeFifo) {
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
    }
    if (c.readOnlyFolder) {
        std::filesystem::create_directory(std::filesystem::path(scratch.dir()) / "read-only");
        std::filesystem::permissions(std::filesystem::path(scratch.dir()) / "read-only",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    ProcessOptions options = recordingOptions(demo, "1\n");
    if (c.file == "<replayed>") {
        file = (std::filesystem::path(scratch.dir()) / "replayed.txt").string();
        writeFile(file, kOldRecording);
        options.env.push_back("VT310_SIM_REPLAY=" + file);
    }
    if (c.file == "<trace>")
        file = demo.tracePath();
    const std::string fieldBefore = contentOf(demo.fieldPath());

    const ProcessResult result = runProcess({UHF_RECORD_COMMAND, file}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    const std::string start = "uhf-reader-record: cannot record into '" + file + "'";
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
    ASSERT_GE(result.err.size(), c.cause.size());
    EXPECT_EQ(result.err.substr(result.err.size() - c.cause.size()), c.cause) << result.err;
    // The program did not start: the simulator traced no call.
    EXPECT_EQ(contentOf(demo.tracePath()), "");
    EXPECT_EQ(contentOf(demo.fieldPath()), fieldBefore);
    if (c.file == "<replayed>") {
        EXPECT_EQ(contentOf(file), kOldRecording);
    }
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

// Forty tags: the inventory's line is longer than the 512 bytes a size limit of one
// block allows.
std::string fortyTags()
{
    FieldBuilder field;
    for (int i = 0; i < 40; ++i)
        field.tag("30080000000000000000" + std::string(i < 10 ? "000" : "00") + std::to_string(i));
    return field.json();
}
const std::string kFortyTags = fortyTags();

class RecordCommandEnds : public testing::TestWithParam<EndingCase> {};

TEST_P(RecordCommandEnds, WithTheStatusThatSaysHow)
{
    const EndingCase& c = GetParam();
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kFortyTags);
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -f \"$1\" && trap '' XFSZ && shift && exec \"$@\"",
                                        "sh", c.sizeLimit, UHF_RECORD_COMMAND, recording};
    command.insert(command.end(), c.command.begin(), c.command.end());
    // No trace of the simulator's: it would hit the limit too.
    ProcessOptions options;
    options.input = "1\n";
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + demo.fieldPath()});
    options.unset = {"VT310_RECORD", "LD_PRELOAD", "VT310_RECORD_STATUS_FD", "VT310_SIM_TRACE"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess(command, options);

    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    std::string lastError = c.lastError;
    if (const size_t at = lastError.find("<file>"); at != std::string::npos)
        lastError.replace(at, 6, recording);
    if (lastError.empty()) {
        EXPECT_EQ(result.err, recordingLine(recording));
    } else {
        ASSERT_GE(result.err.size(), lastError.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - lastError.size()), lastError) << result.err;
    }
    if (c.command.empty()) {
        // The program carries on however the recording fares.
        EXPECT_EQ(result.out.rfind(kMenu + tagCount(40), 0), 0u) << result.out;
        EXPECT_FALSE(contentOf(recording).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandEnds, testing::ValuesIn(kEndings),
                         uhf_testing::rowName<EndingCase>);

// The command says it succeeded only for a recording that landed whole: its own first
// line, what the recorder wrote, and a replacement of the recording FILE held once the
// program has ended. Otherwise status 1, with a last line naming the cause. Here with
// the signals a user's shell leaves as they are: a write past the file size limit (in
// 512-byte blocks) must fail, not end the command unheard.
const std::string kLongRecording = [] {
    std::string recording = kOldRecording;
    while (recording.size() <= 1024)
        recording += "VT_USBHIDFree() -> 1\n";
    return recording;
}();

struct NotWholeCase {
    const char* name;
    std::string before;     // FILE before the run
    bool append;
    std::string sizeLimit;  // ulimit -f; "unlimited" for none
    std::string meanwhile;  // run by the program's process before the demo, FILE as $0
    bool programRuns;
    std::string lastLine;   // <file> for FILE
    std::string after;      // FILE after the run; <new>: a recording the command made
};

void PrintTo(const NotWholeCase& c, std::ostream* os)
{
    *os << c.name;
}

const NotWholeCase kNotWhole[] = {
    {"its first line over the file size limit", kLongRecording, true, "1", ":", false,
     "uhf-reader-record: cannot record into '<file>': File too large\n", kLongRecording},
    {"lines lost in place of a recording", kOldRecording, false, "1", ":", true,
     "uhf-reader-record: the recording '<file>' is incomplete: the recorder could not write it\n", "<new>"},
    {"a replacement whose lock was removed", kOldRecording, false, "unlimited", "rm -- \"$0.lock\"", true,
     "' was removed or replaced while this run held it; the recording it holds is kept\n", kOldRecording},
    {"a replacement of a recording changed meanwhile", kOldRecording, false, "unlimited",
     "echo '# changed' >> \"$0\"", true,
     "uhf-reader-record: cannot record into '<file>': cannot save: the file was replaced or changed since this run "
     "read it; the recording it holds is kept\n",
     kOldRecording + "# changed\n"},
};

class RecordCommandFailsFor : public testing::TestWithParam<NotWholeCase> {};

TEST_P(RecordCommandFailsFor, ARecordingThatDidNotLandWhole)
{
    const NotWholeCase& c = GetParam();
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kFortyTags);
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    writeFile(recording, c.before);
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -f \"$1\" && shift && exec \"$@\"", "sh",
                                        c.sizeLimit, UHF_RECORD_COMMAND};
    if (c.append)
        command.push_back("--append");
    for (const std::string& word : {recording, std::string("/bin/sh"), std::string("-c"),
                                    c.meanwhile + " && exec \"$1\"", recording, std::string(UHF_DEMO_PROGRAM)})
        command.push_back(word);
    // No trace of the simulator's: it would hit the limit too.
    ProcessOptions options;
    options.input = "1\n";
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + demo.fieldPath()});
    options.unset = {"VT310_RECORD", "LD_PRELOAD", "VT310_RECORD_STATUS_FD", "VT310_SIM_TRACE"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess(command, options);

    EXPECT_EQ(result.signal, 0) << "the command ended by a signal, saying nothing";
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    std::string lastLine = c.lastLine;
    if (const size_t at = lastLine.find("<file>"); at != std::string::npos)
        lastLine.replace(at, 6, recording);
    ASSERT_GE(result.err.size(), lastLine.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - lastLine.size()), lastLine) << result.err;
    if (c.programRuns) {
        EXPECT_EQ(result.out.rfind(kMenu + tagCount(40), 0), 0u) << result.out;
    } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, lastLine) << "more than the one line naming the cause";
    }
    const std::string after = contentOf(recording);
    if (c.after == "<new>")
        EXPECT_EQ(after.rfind(headerLine() + "\n", 0), 0u) << after;
    else
        EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandFailsFor, testing::ValuesIn(kNotWhole),
                         uhf_testing::rowName<NotWholeCase>);

// A FIFO whose reader leaves once it has the recording's first line: the recorder's
// next line finds no reader, and the command fails. The demo makes no reader call before
// it has read its selection, which the test sends only once the reader has gone.
TEST(RecordCommand, FailsWhenTheFifosReaderLeaves)
{
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kOneTag);
    const std::string fifo = (std::filesystem::path(scratch.dir()) / "session.fifo").string();
    const std::string errors = (std::filesystem::path(scratch.dir()) / "errors").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0) << std::strerror(errno);
    std::vector<std::string> environment =
        onTheSimulator({"VT310_SIM_FIELD=" + demo.fieldPath(), "VT310_SIM_TRACE=" + demo.tracePath()});
    if (UHF_SANITIZED)
        environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const pid_t command = fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
        for (const char* name : {"VT310_RECORD", "LD_PRELOAD", "VT310_RECORD_STATUS_FD"})
            unsetenv(name);
        for (std::string& entry : environment)
            putenv(entry.data());
        const int quiet = open("/dev/null", O_WRONLY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (quiet < 0 || err < 0 || dup2(input[0], 0) < 0 || dup2(quiet, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execl(UHF_RECORD_COMMAND, UHF_RECORD_COMMAND, fifo.c_str(), UHF_DEMO_PROGRAM, static_cast<char*>(nullptr));
        _exit(126);
    }
    close(input[0]);
    // The first line, which the command writes before it starts the program; a bound
    // only a hung run reaches.
    std::string first;
    pollfd ready{reader, POLLIN, 0};
    char byte = 0;
    while (first.find('\n') == std::string::npos && poll(&ready, 1, 60000) == 1 && read(reader, &byte, 1) == 1)
        first += byte;
    close(reader);
    EXPECT_EQ(first, headerLine() + "\n");
    // The reader is gone; now the selection.
    EXPECT_EQ(write(input[1], "1\n", 2), 2);
    close(input[1]);
    int status = 0;
    ASSERT_EQ(waitpid(command, &status, 0), command);
    ASSERT_TRUE(WIFEXITED(status)) << "the command ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = contentOf(errors);
    EXPECT_NE(said.find("vt310-record: recording '" + fifo + "': Broken pipe\n"), std::string::npos) << said;
    const std::string lastLine =
        "uhf-reader-record: the recording '" + fifo + "' is incomplete: the recorder could not write it\n";
    ASSERT_GE(said.size(), lastLine.size()) << said;
    EXPECT_EQ(said.substr(said.size() - lastLine.size()), lastLine) << said;
    // The program went on all the same.
    EXPECT_FALSE(demo.takeTrace().empty()) << "the program made no reader call";
}

// A signal sent to the command alone (kill, not the terminal, which signals the program
// too) is passed on to the program, which decides: here it exits 7, and so does the
// command.
class RecordCommandPassesOn : public testing::TestWithParam<int> {};

TEST_P(RecordCommandPassesOn, ASignalSentToTheCommand)
{
    const ScratchFolder scratch("uhf-record-command");
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    const std::string started = (std::filesystem::path(scratch.dir()) / "started").string();
    // The command's environment as every run here has it: on the simulator, and where
    // the recorder is built with the AddressSanitizer, its runtime let come second.
    std::vector<std::string> environment = onTheSimulator();
    if (UHF_SANITIZED)
        environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const pid_t command = fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
        for (std::string& entry : environment)
            putenv(entry.data());
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl(UHF_RECORD_COMMAND, UHF_RECORD_COMMAND, recording.c_str(), "/bin/sh", "-c",
              "trap 'exit 7' INT QUIT TERM HUP; : >\"$0\"; while :; do sleep 0.05; done", started.c_str(),
              static_cast<char*>(nullptr));
        _exit(126);
    }
    // The program has set its trap once it made its file: polled, with a bound that only
    // a hung run reaches.
    for (int waited = 0; waited < 60000 && access(started.c_str(), F_OK) != 0; waited += 10)
        usleep(10000);
    ASSERT_EQ(access(started.c_str(), F_OK), 0) << "the program did not start";
    ASSERT_EQ(kill(command, GetParam()), 0);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 60000 && (ended = waitpid(command, &status, WNOHANG)) == 0; waited += 10)
        usleep(10000);
    if (ended == 0) {
        kill(command, SIGKILL);
        waitpid(command, &status, 0);
        FAIL() << "the signal did not reach the program";
    }
    ASSERT_EQ(ended, command);
    ASSERT_TRUE(WIFEXITED(status)) << "the command ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandPassesOn, testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A wrong command line is named on standard error, with where to look, and status 2,
// before anything is made: no recording file is left.
struct WrongCase {
    const char* name;
    std::vector<std::string> arguments;  // <file> for the recording
    std::string what;                    // the first line, after "uhf-reader-record: "
};

void PrintTo(const WrongCase& c, std::ostream* os)
{
    *os << c.name;
}

const WrongCase kWrongCases[] = {
    {"no file", {}, "missing file operand"},
    {"an unknown option", {"-x", "<file>"}, "invalid option -- 'x'"},
    {"an unknown option after the file", {"<file>", "--verbose"}, "unrecognized option '--verbose'"},
    {"no file after the double dash", {"--"}, "missing file operand"},
};

// The command with `arguments`, "<file>" among them standing for `recording`.
std::vector<std::string> commandLine(const std::vector<std::string>& arguments, const std::string& recording)
{
    std::vector<std::string> command = {UHF_RECORD_COMMAND};
    for (const std::string& argument : arguments)
        command.push_back(argument == "<file>" ? recording : argument);
    return command;
}

class RecordCommandGiven : public testing::TestWithParam<WrongCase> {};

TEST_P(RecordCommandGiven, WrongArgumentsNamesWhatIsWrong)
{
    const ScratchFolder scratch("uhf-record-command");
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    const ProcessResult result = runProcess(commandLine(GetParam().arguments, recording), {});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "uhf-reader-record: " + GetParam().what +
                              "\nTry 'uhf-reader-record --help' for more information.\n");
    EXPECT_FALSE(std::filesystem::exists(recording));
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandGiven, testing::ValuesIn(kWrongCases),
                         uhf_testing::rowName<WrongCase>);

// --help, -h and --version answer whatever follows them, also after FILE, where they are
// still the command's own: nothing is recorded and no file is made.
struct AskedCase {
    const char* name;
    std::vector<std::string> arguments;  // <file> for the recording
    bool version;
};

void PrintTo(const AskedCase& c, std::ostream* os)
{
    *os << c.name;
}

const AskedCase kAskedCases[] = {
    {"help", {"--help"}, false},
    {"h", {"-h"}, false},
    {"help after the file", {"<file>", "--help"}, false},
    {"help then anything", {"--help", "<file>", "-x"}, false},
    {"version", {"--version"}, true},
    {"version after the file", {"<file>", "--version", "uhf-reader-demo"}, true},
};

class RecordCommandAsked : public testing::TestWithParam<AskedCase> {};

TEST_P(RecordCommandAsked, AnswersAndRecordsNothing)
{
    const ScratchFolder scratch("uhf-record-command");
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    const ProcessResult result = runProcess(commandLine(GetParam().arguments, recording), {});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    if (GetParam().version)  // its first line; the whole text is every command's (CommandVersion.PrintsTheWholeText)
        EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
                  std::string("uhf-reader-record (uhf-reader-demo) ") + UHF_EXPECTED_VERSION + "\n");
    else
        EXPECT_EQ(result.out.rfind("Usage: uhf-reader-record [OPTION]... [--] FILE [COMMAND [ARGUMENT...]]\n", 0), 0u)
            << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(recording));
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandAsked, testing::ValuesIn(kAskedCases),
                         uhf_testing::rowName<AskedCase>);

// What FILE holds decides what a recording does to it: a new file or an empty one is
// recorded into; a recording is replaced as a whole once the program has ended (its
// mode kept), or added to with --append; anything else is refused on one line, status 1,
// before the program starts, and left as it was.
struct KindCase {
    const char* name;
    std::string content;  // FILE before the run; "<none>": no FILE
    bool append;
    std::string how;      // what the command says of FILE; "<refused>": refused
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

const KindCase kKindCases[] = {
    {"no file", "<none>", false, ""},
    {"an empty file", "", false, ""},
    {"a recording", kOldRecording, false, " (in place of the recording it holds)"},
    {"a recording cut short", "VT_USBHIDInitial() -> 1\nVT_USBHIDFr", false, " (in place of the recording it holds)"},
    {"a recording appended to", kOldRecording, true, " (after the recording it holds)"},
    {"a field file", "{\n    \"tags\": [{\"epc\": \"3008\"}]\n}\n", false, "<refused>"},
    {"a field file appended to", "{\n    \"tags\": [{\"epc\": \"3008\"}]\n}\n", true, "<refused>"},
    {"JSON on one line", R"({"tags": []})", false, "<refused>"},
    {"other text", "Dear diary,\nVT_USBHIDInitial() -> 1\n", true, "<refused>"},
};

class RecordCommandInto : public testing::TestWithParam<KindCase> {};

TEST_P(RecordCommandInto, AFileOfItsKind)
{
    const KindCase& c = GetParam();
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kOneTag);
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    if (c.content != "<none>") {
        writeFile(recording, c.content);
        ASSERT_EQ(chmod(recording.c_str(), 0640), 0);
    }
    std::vector<std::string> command = {UHF_RECORD_COMMAND, recording};
    if (c.append)
        command.push_back("--append");
    const ProcessResult result = runProcess(command, recordingOptions(demo, "1\n"));

    if (c.how == "<refused>") {
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        const std::string start = "uhf-reader-record: cannot record into '" + recording + "': it holds no recording (";
        EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
        const std::string end = "); left as it is\n";
        ASSERT_GE(result.err.size(), end.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end) << result.err;
        EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
        EXPECT_EQ(contentOf(recording), c.content);
        EXPECT_EQ(contentOf(demo.tracePath()), "") << "the program ran";
        return;
    }
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"3008"}));
    EXPECT_EQ(result.err, recordingLine(recording, c.how));
    std::string made = contentOf(recording);
    if (c.append) {
        ASSERT_EQ(made.rfind(c.content, 0), 0u) << made;
        made = made.substr(c.content.size());
    }
    Lines lines = linesOf(made);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), headerLine());
    lines.erase(lines.begin());
    EXPECT_EQ(lines, demo.takeTrace());
    if (c.content != "<none>") {
        struct stat status {};
        ASSERT_EQ(stat(recording.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
    }
    // A replacement goes through the lock a field file's save takes, left beside it.
    EXPECT_EQ(std::filesystem::exists(recording + ".lock"), c.how.find("in place of") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandInto, testing::ValuesIn(kKindCases),
                         uhf_testing::rowName<KindCase>);

// In place of a recording, a process of the program's that no longer holds the descriptor
// opens the recording by the name it is given, which leads to the same new recording.
TEST(RecordCommand, ReplacesARecordingAlsoByName)
{
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kOneTag);
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    writeFile(recording, kOldRecording);
    const ProcessResult result =
        runProcess({UHF_RECORD_COMMAND, recording, "/bin/bash", "-c", "eval \"exec ${VT310_RECORD_FD}>&-\" && exec \"$0\"",
                    UHF_DEMO_PROGRAM},
                   recordingOptions(demo, "1\n"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"3008"}));
    EXPECT_EQ(callsOf(recording), demo.takeTrace());
}

// A program that cannot be started records nothing, and the recording FILE held is kept.
TEST(RecordCommand, KeepsTheRecordingWhenNoProgramStarts)
{
    const ScratchFolder scratch("uhf-record-command");
    DemoRun demo;
    demo.setField(kOneTag);
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    writeFile(recording, kOldRecording);
    const ProcessResult result =
        runProcess({UHF_RECORD_COMMAND, recording, "/nonexistent/program"}, recordingOptions(demo, "1\n"));
    EXPECT_EQ(result.exitStatus, 127);
    EXPECT_EQ(contentOf(recording), kOldRecording);
}

// The program runs on the libvt310.so.1 the loader finds, which the command names, even
// where the program itself names another folder: the build tree's demo, whose search path
// names the simulator, records the stand-in put in front. With none to be found, nothing
// starts and no file is made.
TEST(RecordCommand, RunsOnTheLibraryTheLoaderFinds)
{
    const ScratchFolder scratch("uhf-record-command");
    const std::string recording = (std::filesystem::path(scratch.dir()) / "session.txt").string();
    ProcessOptions options;
    options.input = "1\n";
    options.env = libraryInFront(UHF_STAND_IN_LIBRARY_DIR);
    options.unset = {"VT310_RECORD", "LD_PRELOAD", "VT310_RECORD_STATUS_FD", "VT310_SIM_FIELD", "VT310_SIM_TRACE"};
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const ProcessResult result = runProcess({UHF_RECORD_COMMAND, recording}, options);
    const std::string standIn = std::string(UHF_STAND_IN_LIBRARY_DIR) + "/libvt310.so.1";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kMenu + tagCount(1) + epcListing({"FEEDC0DE"}));
    EXPECT_EQ(result.err, recordingLine(recording, "", standIn));
    const Lines lines = linesOf(contentOf(recording));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], headerLine(standIn));
    EXPECT_EQ(lines[1].rfind("VT_USBHIDInitial() -> ", 0), 0u) << lines[1];

    const ProcessResult system = runProcess({"/sbin/ldconfig", "-p"}, {});
    if (system.out.find("libvt310.so.1 ") != std::string::npos)
        GTEST_SKIP() << "this machine has a libvt310.so.1 where the loader looks";
    const std::string none = (std::filesystem::path(scratch.dir()) / "none.txt").string();
    options.env = {};
    options.unset.push_back("LD_LIBRARY_PATH");
    const ProcessResult alone = runProcess({UHF_RECORD_COMMAND, none}, options);
    EXPECT_EQ(alone.exitStatus, 127);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err.rfind("uhf-reader-record: the loader finds no libvt310.so.1: libvt310.so.1: cannot open shared object file", 0),
              0u)
        << alone.err;
    EXPECT_EQ(linesOf(alone.err).size(), 1u) << alone.err;
    EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
