// SPDX-License-Identifier: MIT
#include "process.h"

#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Runs a child process with three pipes on its standard streams and returns what it wrote and how
// it ended. runProcess first builds the child's argument and environment arrays, then spawns it,
// then moves input and output in a single poll loop under one deadline, and last reaps it to fill
// in the status and peak memory. targetCommand supplies an argument list with the emulator's
// words, if any, ahead of the program.
extern char** environ;

namespace {

// Inherited entries that options.env or options.unset names are dropped before options.env is
// appended, so an old value cannot stand ahead of the new one. A name in both lists ends up set,
// because unset filters only what is inherited.
std::vector<std::string> childEnvironment(const ProcessOptions& options)
{
    std::vector<std::string> entries;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto replaced = [&](const std::string& name) {
        for (const std::string& entry : options.env)
            if (nameOf(entry) == name)
                return true;
        for (const std::string& gone : options.unset)
            if (gone == name)
                return true;
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!replaced(nameOf(*entry)))
            entries.emplace_back(*entry);
    entries.insert(entries.end(), options.env.begin(), options.env.end());
    return entries;
}

// The result points into the strings' own buffers and ends with the null that exec-style arrays
// need. The vector must outlive the pointers and stay unchanged while they are in use.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argvIn, const ProcessOptions& options)
{
    // A child that exits without reading all its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> argv = argvIn;
    std::vector<std::string> env = childEnvironment(options);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    // posix_spawn rather than fork and exec: a forked child hangs under qemu-user.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child closes its copies of all six descriptors after the dup2 steps. If it kept in[1],
    // it would hold its own input open and never read end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                     envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    // While the parent held out[1] or err[1], read would never return 0 and the loop would run to
    // the deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    size_t written = 0;
    int inputFd = in[1];
    if (options.input.empty()) {
        close(inputFd);
        inputFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll skips an entry whose descriptor is negative and reports no events for it, so
        // finished streams stay in the array as -1.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inputFd, POLLOUT, 0}};
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        if (poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                // After a hang-up, data still in the pipe is read first; only a read of 0 or an
                // error marks the stream closed.
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                else
                    (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (inputFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inputFd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // With SIGPIPE ignored, a child that closed its input shows up here as a failed write,
            // and the rest of the input is dropped.
            if (n < 0 || written == options.input.size()) {
                close(inputFd);
                inputFd = -1;
            }
        }
    }
    if (inputFd >= 0)
        close(inputFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child. After a timeout the status normally shows SIGKILL,
    // so signal is 9 and exitStatus stays -1.
    wait4(pid, &status, 0, &usage);
    result.maxResidentKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

bool underEmulation()
{
    return std::string(UHF_TEST_EMULATOR) != "";
}

std::vector<std::string> targetCommand(const std::string& program)
{
    std::vector<std::string> command;
    // UHF_TEST_EMULATOR: the emulator's words, separated by '|', or empty.
    const std::string emulator = UHF_TEST_EMULATOR;
    size_t start = 0;
    // "emu|-x" and program "p" give "emu", "-x", "p". An empty setting skips the loop and leaves
    // the program alone.
    while (start < emulator.size()) {
        const size_t end = emulator.find('|', start);
        command.push_back(emulator.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    command.push_back(program);
    return command;
}
