// SPDX-License-Identifier: MIT
#include "supervise.h"

#include "printable.h"
#include "storage_message.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace uhf::sim_runner {

namespace {

using vt310storage::UniqueFd;

const int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

sigset_t takenSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals)
        sigaddset(&set, signal);
    sigaddset(&set, SIGCHLD);
    return set;
}

bool isEnding(int signal)
{
    for (int ending : kEndingSignals)
        if (signal == ending)
            return true;
    return false;
}

double now()
{
    timespec time {};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The terminal the runner is in the foreground of (standard input, output or error),
// whose foreground COMMAND's group is to get; -1 when none.
int foregroundTerminal()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (isatty(fd) && tcgetpgrp(fd) == getpgrp())
            return fd;
    return -1;
}

// What the child tells the parent when COMMAND cannot be started.
struct ExecFailure {
    int error;
};

// The first bytes of an ELF file: a program of some machine, never a script.
bool isElf(const char* path)
{
    const UniqueFd file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid())
        return false;
    char magic[4] = {};
    return read(file.get(), magic, sizeof magic) == 4 && std::memcmp(magic, "\177ELF", 4) == 0;
}

// execve, and for a file the kernel does not run that is no ELF program, a script with
// no #! line, /bin/sh as execvp does. Returns only on failure, with the cause.
int execute(const std::string& path, char* const* argv, int argc)
{
    execve(path.c_str(), argv, environ);
    const int cause = errno;
    if (cause != ENOEXEC || isElf(path.c_str()))
        return cause;
    std::vector<char*> shell = {const_cast<char*>("sh"), const_cast<char*>(path.c_str())};
    shell.insert(shell.end(), argv + 1, argv + argc + 1);
    execve("/bin/sh", shell.data(), environ);
    return cause;
}

// Runs argv[0] as execvp would find it, searching PATH for a name without a slash.
int executeFound(char* const* argv, int argc)
{
    const std::string file = argv[0];
    if (file.find('/') != std::string::npos)
        return execute(file, argv, argc);
    if (file.empty())
        return ENOENT;
    const char* pathVariable = std::getenv("PATH");
    const std::string path = pathVariable != nullptr ? pathVariable : "/bin:/usr/bin";
    int found = ENOENT;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(':', start);
        const std::string folder = path.substr(start, end == std::string::npos ? end : end - start);
        const int cause = execute((folder.empty() ? "." : folder) + "/" + file, argv, argc);
        if (cause == EACCES || cause == ENOEXEC)
            found = cause;
        else if (cause != ENOENT && cause != ENOTDIR && cause != ELOOP && cause != ENAMETOOLONG)
            return cause;
        if (end == std::string::npos)
            return found;
        start = end + 1;
    }
}

// In the child, up to exec: a group of its own, the terminal's foreground, death with
// the runner, the default signal actions and an empty mask. Reports exec's failure on
// `report` and ends.
[[noreturn]] void startCommand(char* const* argv, int argc, int terminal, pid_t runner, int report)
{
    setpgid(0, 0);
    // The parent does the same: whichever comes first, COMMAND never reads the terminal
    // from the background. SIGTTOU is blocked, as the runner blocked it.
    if (terminal >= 0)
        tcsetpgrp(terminal, getpid());
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != runner)  // the runner died before the line above
        _exit(128 + SIGKILL);
    // The C library's own real-time signals refuse the change, and keep their actions.
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            (void)::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const ExecFailure failure {executeFound(argv, argc)};
    [[maybe_unused]] const ssize_t written = write(report, &failure, sizeof failure);
    _exit(failure.error == ENOENT ? 127 : 126);
}

int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 1;
}

bool groupLeft(pid_t group)
{
    return kill(-group, 0) == 0 || errno == EPERM;
}

}  // namespace

void takeOverSignals()
{
    const sigset_t taken = takenSignals();
    sigset_t blocked = taken;
    // Taking the terminal back from COMMAND's group, the runner is in the background.
    sigaddset(&blocked, SIGTTOU);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    // Blocked, they wait for sigtimedwait whatever their action; SIGCHLD ignored would
    // reap COMMAND before it could be waited for.
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&taken, signal) == 1 && ::signal(signal, SIG_DFL) == SIG_ERR)
            std::fprintf(stderr, "uhf-reader-demo-sim: cannot take signal %d: %s\n", signal, std::strerror(errno));
    // A message to a closed pipe fails rather than ending the runner before it cleans up.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        std::fprintf(stderr, "uhf-reader-demo-sim: cannot ignore SIGPIPE: %s\n", std::strerror(errno));
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

int endingSignalPending()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals)
        sigaddset(&ending, signal);
    const timespec noWait {};
    int signal;
    while ((signal = sigtimedwait(&ending, nullptr, &noWait)) < 0 && errno == EINTR) {
    }
    return signal > 0 ? signal : 0;
}

Outcome runCommand(const std::vector<std::string>& words, const char* me, bool emulated)
{
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    vt310storage::PipeEnds report;
    if (!vt310storage::makePipe(report)) {
        std::fprintf(stderr, "%s: cannot start '%s': %s\n", me, vt310common::printable(words[0]).c_str(),
                     std::strerror(errno));
        return {126, false};
    }
    int terminal = foregroundTerminal();
    const pid_t runner = getpid();
    const pid_t command = fork();
    if (command < 0) {
        std::fprintf(stderr, "%s: cannot start '%s': %s\n", me, vt310common::printable(words[0]).c_str(),
                     std::strerror(errno));
        return {126, false};
    }
    if (command == 0)
        startCommand(argv.data(), argc, terminal, runner, report.write.get());
    setpgid(command, command);
    if (terminal >= 0)
        tcsetpgrp(terminal, command);
    report.write.reset();

    ExecFailure failure {};
    ssize_t got;
    while ((got = read(report.read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    report.read.reset();

    Outcome outcome;
    outcome.ran = got != static_cast<ssize_t>(sizeof failure);
    if (!outcome.ran) {
        std::string hint;
        if (failure.error == ENOEXEC && !emulated)
            hint = " (a program for another machine? set UHF_READER_DEMO_EMULATOR, for instance to "
                   "'qemu-aarch64 -L /usr/aarch64-linux-gnu')";
        std::fprintf(stderr, "%s: cannot run '%s': %s%s\n", me, vt310common::printable(words[0]).c_str(),
                     vt310storage::causeOf(failure.error).c_str(), hint.c_str());
    }

    const sigset_t taken = takenSignals();
    bool commandEnded = false;
    int commandStatus = 0;
    int endingSignal = 0;
    // The moment the group is sent its next signal: SIGTERM once COMMAND has ended with
    // processes left, SIGKILL a grace period after; 0 when none is due.
    double deadline = 0;
    int nextSignal = 0;
    bool killed = false;
    for (;;) {
        int waitStatus = 0;
        pid_t reaped;
        while ((reaped = waitpid(-1, &waitStatus, WNOHANG | WUNTRACED)) > 0) {
            if (reaped != command)
                continue;  // a process COMMAND left, reparented to the runner
            if (WIFSTOPPED(waitStatus)) {
                // Stopped by the terminal (Ctrl-Z, or a read from the background): the
                // runner stops too, so the shell gets the terminal back, and carries
                // COMMAND on, in the foreground if the runner is, when it is continued.
                // A SIGSTOP from elsewhere (a debugger) is left to whoever sent it.
                const int stop = WSTOPSIG(waitStatus);
                if (stop == SIGTSTP || stop == SIGTTIN || stop == SIGTTOU) {
                    if (terminal >= 0)
                        tcsetpgrp(terminal, getpgrp());
                    kill(getpid(), SIGSTOP);
                    terminal = foregroundTerminal();
                    if (terminal >= 0)
                        tcsetpgrp(terminal, command);
                    kill(-command, SIGCONT);
                }
                continue;
            }
            commandEnded = true;
            commandStatus = statusOf(waitStatus);
        }
        const bool processesLeft = groupLeft(command);
        if (commandEnded && !processesLeft)
            break;
        if (commandEnded && nextSignal == 0 && !killed) {
            nextSignal = SIGTERM;
            deadline = now();
        }
        if (nextSignal != 0 && now() >= deadline) {
            if (killed)
                break;  // not even SIGKILL ended them: left to the kernel
            kill(-command, nextSignal);
            kill(-command, SIGCONT);
            killed = nextSignal == SIGKILL;
            nextSignal = SIGKILL;
            deadline = now() + kGraceSeconds;
        }
        timespec wait {kGraceSeconds, 0};
        if (nextSignal != 0) {
            const double left = deadline - now();
            wait.tv_sec = left > 0 ? static_cast<time_t>(left) : 0;
            wait.tv_nsec = left > 0 ? static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9) : 0;
        }
        const int signal = sigtimedwait(&taken, nullptr, &wait);
        if (!isEnding(signal))
            continue;
        if (endingSignal == 0) {
            endingSignal = signal;
            kill(-command, signal);
            kill(-command, SIGCONT);
            if (!killed) {
                nextSignal = SIGKILL;
                deadline = now() + kGraceSeconds;
            }
        } else if (!killed) {
            // Asked twice: no more waiting.
            nextSignal = SIGKILL;
            deadline = now();
        }
    }
    if (terminal >= 0)
        tcsetpgrp(terminal, getpgrp());
    // One that came while COMMAND was being started, or as it ended, still ends the run
    // as a signal's.
    if (endingSignal == 0)
        endingSignal = endingSignalPending();
    if (!outcome.ran)
        outcome.status = failure.error == ENOENT ? 127 : 126;
    else
        outcome.status = commandStatus;
    if (endingSignal != 0)
        outcome.status = 128 + endingSignal;
    return outcome;
}

}  // namespace uhf::sim_runner
