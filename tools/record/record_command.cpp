// SPDX-License-Identifier: MIT
// uhf-reader-record FILE [COMMAND [ARGUMENT...]]: runs COMMAND (the demo program when none
// is given) with the recorder preloaded in front of whatever libvt310.so.1 it loads, and
// records every reader call the program makes into FILE.
//
// The recording is opened here first, the way the recorder opens it (the same storage
// call, refusing the same files): a recording that cannot be made stops the run before
// the program starts. The program inherits that descriptor (VT310_RECORD_FD, with the
// file's identity in VT310_RECORD_FILE_ID), and the recorder writes into it: the run
// records into the file checked here, whatever its name comes to name. It stays open
// here while the program runs, so that a FIFO's reader does not see the end of its
// input in between. The program runs as a
// child: the recorder reports a write that fails part way through a pipe named in
// VT310_RECORD_STATUS_FD, and the command's exit status says so.
//
// The recorder and the demo are found relative to this command (RECORDER_FROM_COMMAND,
// DEMO_FROM_COMMAND), so the build tree and an installed tree work alike; an LD_PRELOAD
// already set is kept, after the recorder.
#include "command_line.h"
#include "self_path.h"
#include "storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: uhf-reader-record [--] FILE [COMMAND [ARGUMENT...]]\n"
    "       uhf-reader-record --help | --version\n"
    "\n"
    "Runs COMMAND, uhf-reader-demo when none is given, with the recorder libvt310-record.so\n"
    "preloaded in front of its libvt310.so.1, and appends every reader call the program\n"
    "makes to FILE, one line a call (the simulated reader's trace format). Replay it anywhere\n"
    "with VT310_SIM_REPLAY=FILE uhf-reader-demo-sim.\n"
    "\n"
    "FILE is opened before COMMAND starts: a recording that cannot be made (a folder that\n"
    "does not exist or cannot be written, a directory, a FIFO with no reader) stops the run.\n"
    "\n"
    "Exit status: COMMAND's (128+N when signal N ended it); 1 when FILE cannot be recorded\n"
    "into, before COMMAND starts or part way, or the recorder is missing; 2 wrong arguments.\n";

const uhf::command_line::Command kCommand = {"uhf-reader-record", kUsage, 1, -1};

void report(const std::string& message)
{
    std::fprintf(stderr, "uhf-reader-record: %s\n", message.c_str());
}

// The program's process, to which a termination asked of the command is passed on.
volatile sig_atomic_t g_child = 0;

void passOn(int signal)
{
    if (g_child > 0)
        ::kill(static_cast<pid_t>(g_child), signal);
}

// FILE as the program will name it: a relative name is made absolute, so that a program
// that changes its working directory still records into the file checked here.
std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return path;
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder + (folder == "/" ? "" : "/") + path;
}

}  // namespace

int main(int argc, char** argv)
{
    const uhf::command_line::Parsed arguments = uhf::command_line::parse(kCommand, argc, argv);
    if (arguments.exitNow)
        return arguments.status;
    const std::string file = arguments.operands[0];
    std::vector<std::string> command(arguments.operands.begin() + 1, arguments.operands.end());

    const std::string here = uhf::command_line::ownFolder();
    if (here.empty()) {
        report(std::string("cannot find where this command lies: ") + std::strerror(errno));
        return 1;
    }
    const std::string recorder = here + "/" RECORDER_FROM_COMMAND;
    if (::access(recorder.c_str(), R_OK) != 0) {
        report("the recorder is not at " + recorder);
        return 1;
    }
    // The loader splits LD_PRELOAD at spaces and colons, and would run the program unrecorded.
    if (recorder.find_first_of(" :") != std::string::npos) {
        report("the recorder's path '" + recorder +
               "' holds a space or a colon, which LD_PRELOAD cannot carry; move the tools to a path without them");
        return 1;
    }
    if (command.empty())
        command.push_back(here + "/" DEMO_FROM_COMMAND);

    // The recording, opened as the recorder opens it. Recorded against the simulator, it
    // never lands in the simulator's field file.
    const char* field = std::getenv("VT310_SIM_FIELD");
    std::string error;
    const std::string recording = absolute(file);
    const int checked = vt310base::storage::openLogForAppend(recording, {field != nullptr ? field : ""},
                                                             vt310base::storage::Devices::Refused, error);
    if (checked < 0) {
        report("cannot record into '" + file + "': " + error);
        return 1;
    }
    struct stat checkedStatus {};
    if (::fstat(checked, &checkedStatus) != 0) {
        report("cannot record into '" + file + "': " + std::strerror(errno));
        return 1;
    }
    const std::string checkedId = std::to_string(checkedStatus.st_dev) + ":" + std::to_string(checkedStatus.st_ino);

    // The recorder writes a byte into this pipe when a line of the recording is lost.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        report(std::string("cannot make a pipe: ") + std::strerror(errno));
        return 1;
    }
    std::string preload = recorder;
    if (const char* kept = std::getenv("LD_PRELOAD"); kept != nullptr && kept[0] != '\0')
        preload += std::string(":") + kept;

    // Interrupts from the terminal reach the program, which decides; the command waits for
    // it and reports how it ended. A termination asked of the command goes to the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction interruptWas {}, quitWas {};
    ::sigaction(SIGINT, &ignore, &interruptWas);
    ::sigaction(SIGQUIT, &ignore, &quitWas);
    struct sigaction forward {};
    forward.sa_handler = passOn;
    ::sigaction(SIGTERM, &forward, nullptr);
    ::sigaction(SIGHUP, &forward, nullptr);

    // Held back until the program's process is known, so that none is lost on the way.
    sigset_t passedOn, maskWas;
    sigemptyset(&passedOn);
    sigaddset(&passedOn, SIGTERM);
    sigaddset(&passedOn, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &passedOn, &maskWas);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        report(std::string("cannot start the program: ") + std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        ::sigaction(SIGINT, &interruptWas, nullptr);
        ::sigaction(SIGQUIT, &quitWas, nullptr);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &maskWas, nullptr);
        // The status pipe's write end and the recording, open across exec for the
        // recorder in the program.
        const int statusFd = ::dup(status[1]);
        const int recordingFd = ::dup(checked);
        if (statusFd < 0 || recordingFd < 0 ||
            ::setenv("VT310_RECORD_STATUS_FD", std::to_string(statusFd).c_str(), 1) != 0 ||
            ::setenv("VT310_RECORD_FD", std::to_string(recordingFd).c_str(), 1) != 0 ||
            ::setenv("VT310_RECORD_FILE_ID", checkedId.c_str(), 1) != 0 ||
            ::setenv("VT310_RECORD", recording.c_str(), 1) != 0 || ::setenv("LD_PRELOAD", preload.c_str(), 1) != 0) {
            report(std::string("cannot prepare the program's environment: ") + std::strerror(errno));
            ::_exit(1);
        }
        std::vector<char*> programArguments;
        for (std::string& argument : command)
            programArguments.push_back(argument.data());
        programArguments.push_back(nullptr);
        ::execvp(programArguments[0], programArguments.data());
        const int cause = errno;
        report("cannot run '" + command[0] + "': " + std::strerror(cause));
        ::_exit(cause == ENOENT ? 127 : 126);
    }
    g_child = child;
    ::sigprocmask(SIG_SETMASK, &maskWas, nullptr);
    ::close(status[1]);

    int waited = 0;
    while (::waitpid(child, &waited, 0) < 0) {
        if (errno != EINTR) {
            report(std::string("cannot wait for the program: ") + std::strerror(errno));
            return 1;
        }
    }
    ::close(checked);
    // Whatever the program left running may still hold the pipe: read what is there now.
    ::fcntl(status[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    const bool lost = ::read(status[0], &byte, 1) == 1;
    if (lost) {
        report("the recording '" + file + "' is incomplete: the recorder could not write it");
        return 1;
    }
    if (WIFSIGNALED(waited))
        return 128 + WTERMSIG(waited);
    return WEXITSTATUS(waited);
}
