// SPDX-License-Identifier: MIT
// uhf-reader-demo-sim as users run their own test programs through it: in CI with
// CTest's timeouts (SIGKILL) and ctest -j, and at a terminal with Ctrl-C. Each row is a
// case that went wrong when the runner was a shell script: signals that did not end
// COMMAND, scratch folders left in TMPDIR, names taken as options, messages naming the
// wrong file, processes started for nothing, runs that shared a field unawares.
#include "runner_run.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kFixture = contentOf(UHF_SOURCE_DIR "/reader/sim/one-tag-field.json");

class SimRunner : public testing::Test {
protected:
    SimRunner()
    {
        mkdir(m_folder.path("tmp").c_str(), 0700);
        mkdir(m_folder.path("home").c_str(), 0700);
        writeFile(m_folder.path("f.json"), kFixture);
    }
    ~SimRunner() override { endLeftovers(pidsIn(m_folder.path("pids"))); }

    const ScratchFolder& folder() const { return m_folder; }
    std::string path(const std::string& name) const { return m_folder.path(name); }
    std::set<std::string> leftInTmpdir() const { return namesIn(m_folder.path("tmp")); }

    // Waits until COMMAND's processes have written `count` pids.
    bool started(std::size_t count) const
    {
        return waitFor([&] { return pidsIn(m_folder.path("pids")).size() >= count; });
    }

    void expectCommandsProcessesGone() const
    {
        for (pid_t pid : pidsIn(m_folder.path("pids")))
            EXPECT_TRUE(processGone(pid)) << "process " << pid << " of COMMAND is still running";
    }

private:
    ScratchFolder m_folder {"sim-runner"};
};

// A COMMAND of two processes, a shell and a child it waits for, each writing its pid:
// the child of a shell script started in the background, as a test suite starts a
// helper, has SIGINT and SIGQUIT ignored.
const std::vector<std::string> kTwoProcesses = {
    "sh", "-c", "echo $$ >> pids; sleep 300 & echo $! >> pids; wait"};

// --- Ctrl-C and Ctrl-\ at a terminal.

struct TerminalCase {
    const char* name;
    std::vector<std::string> options;  // before COMMAND
    bool theDemo;                      // no COMMAND: the demo, waiting at its menu
    const char* keys;
    int status;
    bool interruptsIgnored = false;    // the runner started with SIGINT and SIGQUIT ignored
};

void PrintTo(const TerminalCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeysAtTheTerminal : public SimRunner, public testing::WithParamInterface<TerminalCase> {};

TEST_P(KeysAtTheTerminal, EndCommandAndEverythingItStarted)
{
    const TerminalCase& row = GetParam();
    writeFile(path("session.txt"), "VT_USBHIDInitial() -> 1\n");
    std::vector<std::string> arguments;
    for (const std::string& option : row.options)
        arguments.push_back(option == "SESSION" ? path("session.txt") : option);
    if (!row.theDemo) {
        arguments.push_back("--");
        arguments.insert(arguments.end(), kTwoProcesses.begin(), kTwoProcesses.end());
    }
    RunnerRun::Options options;
    options.onATerminal = true;
    options.interruptsIgnored = row.interruptsIgnored;
    RunnerRun run(folder(), arguments, options);
    if (row.theDemo)
        ASSERT_TRUE(waitFor([&] { return run.terminalText().find("input your selection") != std::string::npos; }))
            << run.terminalText() << run.err();
    else
        ASSERT_TRUE(started(2)) << run.err();
    run.typeAtTheTerminal(row.keys);
    ASSERT_TRUE(run.finish(30)) << "the runner goes on after " << row.name;
    EXPECT_EQ(run.status(), row.status) << run.err();
    expectCommandsProcessesGone();
    EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
}

const TerminalCase kTerminalCases[] = {
    {"CtrlC", {"--fresh-field", "f.json"}, false, "\x03", 130},
    {"CtrlBackslash", {"--fresh-field", "f.json"}, false, "\x1c", 131},
    {"CtrlCWithAReplay", {"--replay", "SESSION"}, false, "\x03", 130},
    {"CtrlCAtTheDemosMenu", {"--fresh-field", "f.json"}, true, "\x03", 130},
    // COMMAND starts with the default actions, whatever the runner was given.
    {"CtrlCWithTheRunnersInterruptsIgnored", {"--fresh-field", "f.json"}, false, "\x03", 130, true},
    {"CtrlBackslashWithTheRunnersInterruptsIgnored", {"--fresh-field", "f.json"}, false, "\x1c", 131, true},
};

INSTANTIATE_TEST_SUITE_P(SimRunner, KeysAtTheTerminal, testing::ValuesIn(kTerminalCases),
                         uhf_testing::rowName<TerminalCase>);

// Ctrl-Z stops COMMAND and the runner with it, so that the shell gets the terminal back;
// continued, as `fg` does, COMMAND has the terminal again and Ctrl-C still ends the run.
TEST_F(SimRunner, CtrlZStopsTheRunUntilItIsContinued)
{
    std::vector<std::string> arguments = {"--fresh-field", "f.json", "--"};
    arguments.insert(arguments.end(), kTwoProcesses.begin(), kTwoProcesses.end());
    RunnerRun::Options options;
    options.onATerminal = true;
    RunnerRun run(folder(), arguments, options);
    ASSERT_TRUE(started(2)) << run.err();
    run.typeAtTheTerminal("\x1a");
    ASSERT_TRUE(run.stopped(30)) << "the runner did not stop with COMMAND";
    kill(run.pid(), SIGCONT);
    // Continued, the runner hands the terminal back to COMMAND's group: a Ctrl-C then
    // reaches it.
    ASSERT_TRUE(waitFor([&] {
        const pid_t command = pidsIn(path("pids")).at(0);
        return tcgetpgrp(run.terminal()) == command;
    }));
    run.typeAtTheTerminal("\x03");
    ASSERT_TRUE(run.finish(30));
    EXPECT_EQ(run.status(), 130) << run.err();
    expectCommandsProcessesGone();
    EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
}

// --- Signals sent to the runner.

struct SignalCase {
    const char* name;
    int signal;
    std::vector<std::string> command;
    std::size_t pids;  // how many COMMAND's processes write
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ASignalToTheRunner : public SimRunner, public testing::WithParamInterface<SignalCase> {};

TEST_P(ASignalToTheRunner, EndsCommandAndEverythingItStarted)
{
    const SignalCase& row = GetParam();
    std::vector<std::string> arguments = {"--fresh-field", "f.json", "--"};
    arguments.insert(arguments.end(), row.command.begin(), row.command.end());
    RunnerRun run(folder(), arguments, {});
    ASSERT_TRUE(started(row.pids)) << run.err();
    kill(run.pid(), row.signal);
    ASSERT_TRUE(run.finish(30)) << "the runner goes on after signal " << row.signal;
    EXPECT_EQ(run.status(), 128 + row.signal) << run.err();
    EXPECT_FALSE(run.killedBy(row.signal)) << "the runner died of the signal, before its cleanup";
    expectCommandsProcessesGone();
    EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
}

// A test of the user's own, my-test, run by a shell that goes on after it: it must end
// with the shell, not go on reading a field that is gone.
const std::vector<std::string> kShellGoingOn = {
    "sh", "-c", "sh -c 'echo $$ >> pids; while :; do cat \"$VT310_SIM_FIELD\" >/dev/null; done'; true"};

const SignalCase kSignalCases[] = {
    {"Sigint", SIGINT, kTwoProcesses, 2},
    {"Sigquit", SIGQUIT, kTwoProcesses, 2},
    {"Sigterm", SIGTERM, kTwoProcesses, 2},
    {"Sighup", SIGHUP, kTwoProcesses, 2},
    {"SigtermWhileAShellRunsMyTest", SIGTERM, kShellGoingOn, 1},
    // A COMMAND that ignores the signal is killed a grace period later.
    {"SigtermToACommandThatIgnoresIt", SIGTERM, {"sh", "-c", "trap '' TERM; echo $$ >> pids; while :; do sleep 1; done"}, 1},
};

INSTANTIATE_TEST_SUITE_P(SimRunner, ASignalToTheRunner, testing::ValuesIn(kSignalCases),
                         uhf_testing::rowName<SignalCase>);

// --- SIGKILL, as CTest's TIMEOUT sends it: nothing is left that the next run does not
// remove, and nothing another run still uses is removed.

TEST_F(SimRunner, ARunKilledBySigkillLeavesNothingTheNextRunKeeps)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::remove(path("pids").c_str());
        {
            RunnerRun run(folder(), {"--fresh-field", "f.json", "--", "sh", "-c", "echo $$ >> pids; exec sleep 300"},
                          {});
            ASSERT_TRUE(started(1)) << run.err();
            EXPECT_EQ(leftInTmpdir().size(), 2u) << "a lock and a folder while it runs";
            kill(run.pid(), SIGKILL);
            ASSERT_TRUE(run.finish());
        }
        // COMMAND dies with the runner.
        const pid_t command = pidsIn(path("pids")).at(0);
        ASSERT_TRUE(waitFor([&] { return waitpid(command, nullptr, WNOHANG) == command || processGone(command); }))
            << "COMMAND outlives a runner killed by SIGKILL";
        RunnerRun next(folder(), {"--fresh-field", "f.json", "--", "true"}, {});
        ASSERT_TRUE(next.finish());
        EXPECT_EQ(next.status(), 0) << next.err();
        EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
    }
}

TEST_F(SimRunner, ARunStillGoingKeepsItsFolderWhenAnotherIsKilled)
{
    const std::string waitThenRead = "echo $$ >> pids; while [ ! -e go ]; do sleep 0.01; done; cat \"$VT310_SIM_FIELD\"";
    RunnerRun going(folder(), {"--fresh-field", "f.json", "--", "sh", "-c", waitThenRead}, {});
    ASSERT_TRUE(started(1)) << going.err();
    {
        RunnerRun killed(folder(), {"--fresh-field", "f.json", "--", "sh", "-c", "echo $$ >> pids; exec sleep 300"}, {});
        ASSERT_TRUE(started(2)) << killed.err();
        kill(killed.pid(), SIGKILL);
        ASSERT_TRUE(killed.finish());
    }
    RunnerRun next(folder(), {"--fresh-field", "f.json", "--", "true"}, {});
    ASSERT_TRUE(next.finish());
    EXPECT_EQ(next.status(), 0) << next.err();
    EXPECT_EQ(leftInTmpdir().size(), 2u) << "the going run's lock and folder";
    writeFile(path("go"), "");
    ASSERT_TRUE(going.finish());
    EXPECT_EQ(going.status(), 0) << going.err();
    EXPECT_EQ(going.out(), kFixture) << "the going run's field was removed under it";
    EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
}

TEST_F(SimRunner, AnotherUsersLeftoversAreLeftAlone)
{
    // A lock nobody holds, of another user: as root the test can give it away.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user's";
    const std::string lock = path("tmp/uhf-reader-demo-sim.Other1");
    writeFile(lock, "");
    mkdir((lock + ".d").c_str(), 0700);
    ASSERT_EQ(chown(lock.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chown((lock + ".d").c_str(), 4242, 4242), 0);
    RunnerRun run(folder(), {"--fresh-field", "f.json", "--", "true"}, {});
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_EQ(leftInTmpdir(), (std::set<std::string> {"uhf-reader-demo-sim.Other1", "uhf-reader-demo-sim.Other1.d"}));
}

// --- A signal at any moment of a run. strace's fault injection sends it as the runner
// enters each of its system calls in turn, from the one after it blocked the signals that
// end a run to its exit: the set-up, the start of COMMAND, the wait and the clean-up.

std::string straceProgram()
{
    return UHF_STRACE_PROGRAM;
}

// strace slows nothing the runner checks; LeakSanitizer cannot run under ptrace.
std::vector<std::string> underStrace()
{
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (asanOptions ? std::string(asanOptions) + ":" : "") + "detect_leaks=0"};
}

// The runner's system calls in a log of `strace -o`, from the one after it blocked the
// signals to its last look for one (a signal after that, as the process exits, has
// nothing left to end): each as its name and how many calls of that name the run had
// made by then, as strace's when= counts them.
std::vector<std::pair<std::string, int>> runnersCalls(const std::string& log)
{
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> counts;
    bool inSetUp = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find('(');
        if (open == std::string::npos || open == 0 || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        const std::string name = line.substr(0, open);
        const int count = ++counts[name];
        if (name == "exit_group")
            break;
        if (inSetUp)
            calls.emplace_back(name, count);
        if (name == "rt_sigprocmask" && line.find("SIG_BLOCK, [HUP INT QUIT") != std::string::npos)
            inSetUp = true;
    }
    while (!calls.empty() && calls.back().first != "rt_sigtimedwait")
        calls.pop_back();
    return calls;
}

// How many calls of `name` a log of `strace -o` holds.
int callsMade(const std::string& log, const std::string& name)
{
    int made = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        made += line.rfind(name + "(", 0) == 0;
    return made;
}

struct SetUpCase {
    const char* name;
    int signal;
};

void PrintTo(const SetUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class ASignalAtAnySystemCall : public SimRunner, public testing::WithParamInterface<SetUpCase> {};

TEST_P(ASignalAtAnySystemCall, LeavesNothingBehind)
{
    const int signal = GetParam().signal;
    ASSERT_FALSE(straceProgram().empty()) << "strace was not found when the build was configured; "
                                             "scripts/packages.sh installs it";
    const std::string log = path("strace.log");
    const std::vector<std::string> run = {"--fresh-field", "f.json", "--replay", "f.json", "--allow-unplayed", "--",
                                          "true"};
    RunnerRun::Options options;
    options.env = underStrace();
    options.prefix = {straceProgram(), "-o", log};
    {
        RunnerRun dry(folder(), run, options);
        ASSERT_TRUE(dry.finish());
        ASSERT_EQ(dry.status(), 0) << dry.err();
    }
    const std::vector<std::pair<std::string, int>> calls = runnersCalls(contentOf(log));
    const auto fork = std::find_if(calls.begin(), calls.end(),
                                   [](const auto& call) { return call.first == "clone" || call.first == "clone3"; });
    ASSERT_TRUE(calls.size() > 20u && fork != calls.end()) << "the run was misread:\n" << contentOf(log);
    // Up to the fork the runner's calls are the same in every run, and every signal must
    // land where it is sent. After it, how often the runner waits and reaps depends on
    // when COMMAND ends: a run that does not make the call that often (its own log says)
    // took no signal, and is tried again; enough of them must land.
    int landedAfterTheFork = 0;
    for (auto call = calls.begin(); call != calls.end(); ++call) {
        const auto& [name, count] = *call;
        const bool mustLand = call < fork;
        SCOPED_TRACE("signal " + std::to_string(signal) + " at " + name + " number " + std::to_string(count));
        RunnerRun::Options injected = options;
        injected.prefix = {straceProgram(), "-o", log, "-e",
                           "inject=" + name + ":signal=" + std::to_string(signal) + ":when=" + std::to_string(count)};
        bool landed = false;
        for (int attempt = 0; attempt < (mustLand ? 1 : 5) && !landed; ++attempt) {
            RunnerRun interrupted(folder(), run, injected);
            ASSERT_TRUE(interrupted.finish());
            landed = callsMade(contentOf(log), name) >= count;
            if (!landed) {
                ASSERT_FALSE(mustLand) << "the run did not make that call";
            } else if (signal == SIGKILL) {
                ASSERT_TRUE(interrupted.killedBy(SIGKILL)) << "status " << interrupted.status() << ": "
                                                           << interrupted.err();
                RunnerRun next(folder(), {"--fresh-field", "f.json", "--", "true"}, {});
                ASSERT_TRUE(next.finish());
                EXPECT_EQ(next.status(), 0) << next.err();
            } else {
                EXPECT_EQ(interrupted.status(), 128 + signal) << interrupted.err();
                EXPECT_FALSE(interrupted.killedBy(signal)) << "the runner died of the signal, before its cleanup";
            }
            ASSERT_EQ(leftInTmpdir(), std::set<std::string>());
        }
        landedAfterTheFork += landed && !mustLand;
    }
    EXPECT_GT(landedAfterTheFork, 5) << "the signals after the fork went nowhere";
}

const SetUpCase kSetUpCases[] = {
    {"Sigkill", SIGKILL},
    {"Sigterm", SIGTERM},
    {"Sigint", SIGINT},
};

INSTANTIATE_TEST_SUITE_P(SimRunner, ASignalAtAnySystemCall, testing::ValuesIn(kSetUpCases),
                         uhf_testing::rowName<SetUpCase>);

// --- The runner's cost: it starts no process but COMMAND, counted by strace -f: every
// process and thread it follows ends with one "+++ exited" or "+++ killed" line, and a
// thread (a sanitizer's own, say) is one that a clone with CLONE_THREAD made.

TEST_F(SimRunner, StartsNoProcessButCommand)
{
    ASSERT_FALSE(straceProgram().empty()) << "strace was not found when the build was configured";
    const std::string log = path("strace.log");
    RunnerRun::Options options;
    options.env = underStrace();
    options.prefix = {straceProgram(), "-f", "-o", log, "-e", "trace=process"};
    RunnerRun run(folder(), {"--fresh-field", "f.json", "--replay", "f.json", "--allow-unplayed", "--", "true"},
                  options);
    ASSERT_TRUE(run.finish());
    ASSERT_EQ(run.status(), 0) << run.err();
    std::set<std::string> threads;
    std::vector<std::string> ended;
    std::istringstream lines(contentOf(log));
    for (std::string line; std::getline(lines, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        if (line.find("+++ exited") != std::string::npos || line.find("+++ killed") != std::string::npos)
            ended.push_back(pid);
        const std::size_t result = line.rfind(") = ");
        if (line.find(" clone") != std::string::npos && line.find("CLONE_THREAD") != std::string::npos &&
            result != std::string::npos)
            threads.insert(line.substr(result + 4));
    }
    int processes = 0;
    for (const std::string& pid : ended)
        processes += threads.count(pid) == 0;
    EXPECT_EQ(processes, 2) << "the runner and COMMAND, no more:\n" << contentOf(log);
}

// --- The names the options and TMPDIR give.

TEST_F(SimRunner, AFixtureNamedWithADashIsCopied)
{
    writeFile(path("-dash.json"), kFixture);
    RunnerRun run(folder(), {"--fresh-field", "-dash.json", "--", "sh", "-c", "cat \"$VT310_SIM_FIELD\""}, {});
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_EQ(run.out(), kFixture);
}

TEST_F(SimRunner, ARelativeTmpdirIsMadeAbsolute)
{
    mkdir(path("rel").c_str(), 0700);
    RunnerRun::Options options;
    options.env = {"TMPDIR=rel"};
    RunnerRun run(folder(), {"--fresh-field", "f.json", "--", "sh", "-c", "cd / && echo \"$VT310_SIM_FIELD\" && cat \"$VT310_SIM_FIELD\""},
                  options);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_EQ(run.out().rfind(path("rel/uhf-reader-demo-sim."), 0), 0u) << run.out();
    EXPECT_NE(run.out().find(kFixture), std::string::npos) << "a command that changes folder cannot reach the field";
    EXPECT_EQ(namesIn(path("rel")), std::set<std::string>());
}

struct TmpdirCase {
    const char* name;
    const char* tmpdir;  // relative to the test's folder
    rlim_t fileSizeLimit;
    const char* message;  // after "uhf-reader-demo-sim: ", with TMPDIR for the folder
};

void PrintTo(const TmpdirCase& c, std::ostream* os)
{
    *os << c.name;
}

class ATmpdirThatCannotTakeTheField : public SimRunner, public testing::WithParamInterface<TmpdirCase> {};

TEST_P(ATmpdirThatCannotTakeTheField, IsNamedWithItsCause)
{
    const TmpdirCase& row = GetParam();
    writeFile(path("a-file"), "");
    RunnerRun::Options options;
    options.env = {std::string("TMPDIR=") + path(row.tmpdir)};
    options.fileSizeLimit = row.fileSizeLimit;
    RunnerRun run(folder(), {"--fresh-field", "f.json", "--", "true"}, options);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), 1);
    std::string expected = std::string("uhf-reader-demo-sim: ") + row.message + "\n";
    const std::string tmpdirMark = "TMPDIR";
    expected.replace(expected.find(tmpdirMark), tmpdirMark.size(), path(row.tmpdir));
    std::string err = run.err();
    // The run's folder has a random name.
    const std::size_t random = err.find("uhf-reader-demo-sim.");
    if (random != std::string::npos && err.size() > random + 26)
        err.replace(random + 20, 6, "XXXXXX");
    EXPECT_EQ(err, expected);
    EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
}

const TmpdirCase kTmpdirCases[] = {
    {"Full", "tmp", 256,
     "cannot write the fresh copy of 'f.json' into 'TMPDIR/uhf-reader-demo-sim.XXXXXX.d': File too large"},
    {"Missing", "none", RLIM_INFINITY, "cannot make this run's folder in 'TMPDIR': No such file or directory"},
    {"NoFolder", "a-file", RLIM_INFINITY, "cannot make this run's folder in 'TMPDIR': Not a directory"},
};

INSTANTIATE_TEST_SUITE_P(SimRunner, ATmpdirThatCannotTakeTheField, testing::ValuesIn(kTmpdirCases),
                         uhf_testing::rowName<TmpdirCase>);

// --- Messages about the user's files and commands.

struct MessageCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* err;  // the whole of standard error
};

void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class AMessage : public SimRunner, public testing::WithParamInterface<MessageCase> {};

TEST_P(AMessage, NamesTheUsersFileAndTheCause)
{
    const MessageCase& row = GetParam();
    writeFile(path("bad.json"), "{\"tags\": [{\"epc\": \"300833B2DDD9014000000000\", \"usr\": \"00\"}]}\n");
    writeFile(path("not-executable"), "#!/bin/sh\n");
    // The start of an ELF program of some other machine's: the kernel will not run it.
    writeFile(path("arm64-tests"), std::string("\177ELF\2\1\1\0\0\0\0\0\0\0\0\0\2\0\267\0", 20) + std::string(64, '\0'));
    chmod(path("arm64-tests").c_str(), 0755);
    RunnerRun::Options options;
    options.unset = {"UHF_READER_DEMO_EMULATOR"};
    options.input = path("selection");
    writeFile(path("selection"), "1\n");
    RunnerRun run(folder(), row.arguments, options);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), row.status);
    EXPECT_EQ(run.err(), row.err);
    EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
}

const MessageCase kMessageCases[] = {
    // Needs the simulator to name the field by VT310_SIM_FIELD_ORIGIN.
    {"AFieldWithAMisspeltKeyIsTheFixture", {"--fresh-field", "bad.json"}, 0,
     "vt310-sim: field file 'bad.json': tags[0]: unknown key 'usr'\n"},
    {"AMissingFixture", {"--fresh-field", "none.json", "--", "true"}, 1,
     "uhf-reader-demo-sim: the field file 'none.json' to copy: cannot read: No such file or directory\n"},
    {"AFixtureThatIsAFolder", {"--fresh-field", "tmp", "--", "true"}, 1,
     "uhf-reader-demo-sim: the field file 'tmp' to copy: is a directory, not a regular file\n"},
    {"AMissingCommand", {"--fresh-field", "f.json", "--", "./nosuch"}, 127,
     "uhf-reader-demo-sim: cannot run './nosuch': No such file or directory\n"},
    {"ACommandNotOnThePath", {"--builtin-field", "--", "uhf-no-such-command"}, 127,
     "uhf-reader-demo-sim: cannot run 'uhf-no-such-command': No such file or directory\n"},
    {"ACommandThatCannotRun", {"--fresh-field", "f.json", "--", "./not-executable"}, 126,
     "uhf-reader-demo-sim: cannot run './not-executable': Permission denied\n"},
    {"AProgramForAnotherMachine", {"--fresh-field", "f.json", "--", "./arm64-tests"}, 126,
     "uhf-reader-demo-sim: cannot run './arm64-tests': Exec format error (a program for another machine? set "
     "UHF_READER_DEMO_EMULATOR, for instance to 'qemu-aarch64 -L /usr/aarch64-linux-gnu')\n"},
};

INSTANTIATE_TEST_SUITE_P(SimRunner, AMessage, testing::ValuesIn(kMessageCases), uhf_testing::rowName<MessageCase>);

// --- Which field parallel runs use.

TEST_F(SimRunner, RunsAtOnceWithoutAFieldOptionShareTheUsersField)
{
    RunnerRun::Options holding;
    holding.keepInputOpen = true;
    RunnerRun first(folder(), {UHF_READER_HOLDER, "--hold"}, holding);
    ASSERT_TRUE(waitFor([&] { return first.out() == "open ok\n"; })) << first.out() << first.err();
    RunnerRun second(folder(), {UHF_READER_HOLDER}, {});
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(second.out(), "open failed\n") << "the second run had a field of its own";
    first.closeInput();
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.status(), 0) << first.err();
}

TEST_F(SimRunner, RunsAtOnceOnTheBuiltinFieldShareNothing)
{
    RunnerRun::Options holding;
    holding.keepInputOpen = true;
    holding.env = {"VT310_SIM_FIELD=" + path("f.json")};
    RunnerRun first(folder(), {"--builtin-field", UHF_READER_HOLDER, "--hold"}, holding);
    ASSERT_TRUE(waitFor([&] { return first.out() == "open ok\n"; })) << first.out() << first.err();
    RunnerRun second(folder(), {"--builtin-field", UHF_READER_HOLDER}, holding);
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(second.status(), 0) << second.err();
    EXPECT_EQ(second.out(), "open ok\n");
    first.closeInput();
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.status(), 0) << first.err();
    // Nothing was written: no field of the user's, no lock beside the one in the
    // environment, nothing in TMPDIR.
    EXPECT_EQ(namesIn(path("home")), std::set<std::string>());
    EXPECT_FALSE(namesIn(folder().dir()).count("f.json.lock"));
    EXPECT_EQ(leftInTmpdir(), std::set<std::string>());
}

TEST_F(SimRunner, TheBuiltinFieldIsTheSimulatorsTwoTags)
{
    RunnerRun::Options options;
    options.input = path("selection");
    writeFile(path("selection"), "1\n");
    RunnerRun run(folder(), {"--builtin-field"}, options);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_NE(run.out().find("tag count:2\n"), std::string::npos) << run.out();
}

struct WrongCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* err;
};

void PrintTo(const WrongCase& c, std::ostream* os)
{
    *os << c.name;
}

class AWrongCommandLine : public SimRunner, public testing::WithParamInterface<WrongCase> {};

TEST_P(AWrongCommandLine, IsNamedWithStatus2)
{
    RunnerRun run(folder(), GetParam().arguments, {});
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), 2);
    EXPECT_EQ(run.err(), std::string("uhf-reader-demo-sim: ") + GetParam().err +
                             "\nTry 'uhf-reader-demo-sim --help' for more information.\n");
    EXPECT_EQ(run.out(), "");
}

const WrongCase kWrongCases[] = {
    {"BuiltinAndFreshField", {"--builtin-field", "--fresh-field", "f.json", "true"},
     "--fresh-field and --builtin-field name two fields; give one"},
    {"BuiltinAndField", {"--field", "f.json", "--builtin-field", "true"},
     "--field and --builtin-field name two fields; give one"},
    {"AnEmptyFileName", {"--fresh-field=", "true"}, "option '--fresh-field' requires a file name, not an empty one"},
    {"BuiltinFieldWithAValue", {"--builtin-field=x", "true"}, "option '--builtin-field' doesn't allow an argument"},
};

INSTANTIATE_TEST_SUITE_P(SimRunner, AWrongCommandLine, testing::ValuesIn(kWrongCases), uhf_testing::rowName<WrongCase>);

TEST_F(SimRunner, TheHelpSaysRunsWithoutAFieldOptionShareOne)
{
    RunnerRun run(folder(), {"--help"}, {});
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.status(), 0);
    EXPECT_NE(run.out().find("Runs at the same time (ctest -j) share it: one holds the reader, the others' opens\nfail"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("--builtin-field"), std::string::npos) << run.out();
}

}  // namespace
