// SPDX-License-Identifier: MIT
// A run of uhf-reader-demo-sim as the runner's tests start it: in a folder of the test's
// own, with TMPDIR and HOME there, in a session of its own (no terminal) or on a
// pseudo-terminal, with what it writes kept in files, so that the test can signal it
// while it runs. The test process is a child subreaper: what a runner leaves behind when
// it dies is the test's to see, to end and to reap.
#ifndef UHF_SIM_RUNNER_TESTS_RUNNER_RUN_H
#define UHF_SIM_RUNNER_TESTS_RUNNER_RUN_H

#include "file_contents.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The runner under test: the build tree's, or another one (an installed one, or an
// older one to compare) named by UHF_SIM_RUNNER_UNDER_TEST.
inline std::string runnerUnderTest()
{
    const char* other = std::getenv("UHF_SIM_RUNNER_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : UHF_SIM_RUNNER;
}


// The names in `folder`, "." and ".." left out.
inline std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* entries = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(entries);
    }
    return names;
}

inline bool processGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// The pids in a file that COMMAND's processes wrote, one a line.
inline std::vector<pid_t> pidsIn(const std::string& path)
{
    std::vector<pid_t> pids;
    std::istringstream lines(contentOf(path));
    for (long pid; lines >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Waits until `ready` says so, checking every 10 ms for at most `seconds`: a point the
// test waits for, not a time it measures.
template <typename Ready>
bool waitFor(Ready ready, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class RunnerRun {
public:
    struct Options {
        std::vector<std::string> env;    // NAME=VALUE on top of this process's
        std::vector<std::string> unset;  // names removed
        std::string input;               // a file for standard input; /dev/null when empty
        bool keepInputOpen = false;      // standard input a pipe the test closes with closeInput()
        bool onATerminal = false;        // a pseudo-terminal of its own as its controlling terminal
        rlim_t fileSizeLimit = RLIM_INFINITY;
        std::vector<std::string> prefix;  // put in front of the runner (strace, say)
        bool interruptsIgnored = false;   // started as a shell starts a command in the background
    };

    // Starts `arguments` (the runner's own words, without its name) in `folder`.
    RunnerRun(const ScratchFolder& folder, const std::vector<std::string>& arguments, const Options& options)
        : m_out(folder.path("runner.out")), m_err(folder.path("runner.err"))
    {
        static const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        EXPECT_TRUE(subreaper);
        std::vector<std::string> words = options.prefix;
        words.push_back(runnerUnderTest());
        words.insert(words.end(), arguments.begin(), arguments.end());
        int inputPipe[2] = {-1, -1};
        if (options.keepInputOpen && pipe2(inputPipe, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe";
        if (options.onATerminal) {
            m_pid = forkpty(&m_terminal, nullptr, nullptr, nullptr);
        } else {
            m_pid = fork();
        }
        if (m_pid == 0) {
            if (!options.onATerminal)
                setsid();
            if (chdir(folder.dir().c_str()) != 0)
                _exit(120);
            setenv("TMPDIR", folder.path("tmp").c_str(), 1);
            setenv("HOME", folder.path("home").c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            unsetenv("VT310_SIM_FIELD");
            unsetenv("VT310_SIM_TRACE");
            unsetenv("VT310_SIM_REPLAY");
            for (const std::string& name : options.unset)
                unsetenv(name.c_str());
            for (const std::string& entry : options.env)
                putenv(const_cast<char*>(entry.c_str()));
            const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            if (!options.onATerminal) {
                dup2(out, STDOUT_FILENO);
                const int in = options.keepInputOpen ? inputPipe[0]
                                                     : open(options.input.empty() ? "/dev/null" : options.input.c_str(),
                                                            O_RDONLY);
                dup2(in, STDIN_FILENO);
            }
            const rlimit size {options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &size);
            if (options.interruptsIgnored) {
                signal(SIGINT, SIG_IGN);
                signal(SIGQUIT, SIG_IGN);
            }
            // COMMAND ended by SIGQUIT leaves no core file behind.
            const rlimit noCore {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(121);
        }
        if (inputPipe[0] >= 0) {
            close(inputPipe[0]);
            m_input = inputPipe[1];
        }
    }

    ~RunnerRun()
    {
        if (!m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        closeInput();
        if (m_terminal >= 0)
            close(m_terminal);
    }

    RunnerRun(const RunnerRun&) = delete;
    RunnerRun& operator=(const RunnerRun&) = delete;

    pid_t pid() const { return m_pid; }
    int terminal() const { return m_terminal; }

    void closeInput()
    {
        if (m_input >= 0)
            close(m_input);
        m_input = -1;
    }

    // What the terminal shows, read as far as it goes now.
    const std::string& terminalText()
    {
        drainTerminal(0);
        return m_terminalText;
    }

    void typeAtTheTerminal(const std::string& keys)
    {
        ASSERT_EQ(write(m_terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Waits for the runner's end, for at most `seconds`; false when it did not end.
    bool finish(int seconds = 60)
    {
        const bool ended = waitFor(
            [&] {
                drainTerminal(0);
                const pid_t got = waitpid(m_pid, &m_waitStatus, WNOHANG);
                return got == m_pid;
            },
            seconds);
        m_ended = ended;
        return ended;
    }

    // Waits until the runner has stopped (Ctrl-Z), for at most `seconds`.
    bool stopped(int seconds = 60)
    {
        return waitFor(
            [&] {
                drainTerminal(0);
                int waitStatus = 0;
                return waitpid(m_pid, &waitStatus, WNOHANG | WUNTRACED) == m_pid && WIFSTOPPED(waitStatus);
            },
            seconds);
    }

    // The status a shell reports: the exit status, or 128 + the signal that ended it.
    int status() const
    {
        if (WIFEXITED(m_waitStatus))
            return WEXITSTATUS(m_waitStatus);
        return 128 + WTERMSIG(m_waitStatus);
    }
    bool killedBy(int signal) const { return WIFSIGNALED(m_waitStatus) && WTERMSIG(m_waitStatus) == signal; }
    std::string out() const { return contentOf(m_out); }
    std::string err() const { return contentOf(m_err); }

private:
    void drainTerminal(int timeoutMs)
    {
        if (m_terminal < 0)
            return;
        pollfd ready {m_terminal, POLLIN, 0};
        char buffer[4096];
        while (poll(&ready, 1, timeoutMs) > 0 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = read(m_terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_terminalText.append(buffer, static_cast<std::size_t>(got));
        }
    }

    std::string m_out;
    std::string m_err;
    pid_t m_pid = -1;
    int m_terminal = -1;
    int m_input = -1;
    int m_waitStatus = 0;
    bool m_ended = false;
    std::string m_terminalText;
};

// Ends and reaps the processes a runner left behind (they were reparented to the test),
// so that one test's leftovers do not outlive it.
inline void endLeftovers(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids) {
        if (kill(pid, SIGKILL) == 0)
            waitpid(pid, nullptr, 0);
    }
}

#endif
