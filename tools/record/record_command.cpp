// SPDX-License-Identifier: MIT
// uhf-reader-record [-a] FILE [COMMAND [ARGUMENT...]]: runs COMMAND (the demo program
// when none is given) with the recorder preloaded in front of the libvt310.so.1 the
// loader finds, and records every reader call the program makes into FILE.
//
// The library is the loader's choice for a program with no search path of its own
// (LD_LIBRARY_PATH, then the system's folders), looked up here and preloaded after the
// recorder: so the program runs on it whatever search path it carries (the build tree's
// demo names the simulator), and the command can say which file it is and whether it is
// the simulator, on standard error and on the recording's first line.
//
// The recording is opened here first, the way the recorder opens it (the same storage
// call, refusing the same files): a recording that cannot be made stops the run before
// the program starts. A FILE that holds anything but a recording is refused. One that
// holds a recording is claimed (vt310storage::FileClaim) and replaced as a whole once the
// program has ended, unless --append asks to add to it: the program records into an
// unnamed temporary file meanwhile. The program inherits the descriptor it records into,
// with the file's identity (recording_handoff.h says how each is handed over), and the
// recorder writes into it: the run records into the file checked here, whatever its
// name comes to name. It stays open here while the program runs, so that a FIFO's
// reader does not see the end of its input in between. The program runs as a child: the
// recorder reports a write that fails part way through a status pipe, and the command's
// exit status says so.
//
// The recorder and the demo are found relative to this command (RECORDER_FROM_COMMAND,
// DEMO_FROM_COMMAND), so the build tree and an installed tree work alike; an LD_PRELOAD
// already set is kept, after the recorder and the library.
//
// Signals: SIGINT, SIGQUIT, SIGTERM and SIGHUP are blocked from the command's start, before
// its handlers are installed. One that came before the program starts stops the command
// with status 128 + its number: the program's process, made and waiting for a word from
// the command, is told not to start it, and the recording is left as it was. Once the
// program runs they are unblocked and passed on to it, and blocked again before it is
// reaped, so that none goes to a process number that may be another's by then. A signal
// the command was started with ignored stays ignored, by the command and the program.
#include "command_line.h"
#include "printable.h"
#include "reader_library.h"
#include "recording_handoff.h"
#include "recording_header.h"
#include "self_path.h"
#include "file_claim.h"
#include "log_file.h"
#include "owned_files.h"
#include "regular_file.h"
#include "trace_format.h"
#include "unique_fd.h"
#include "write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vt310storage::UniqueFd;

namespace handoff = uhf::recording_handoff;

const char kUsage[] =
    "Usage: uhf-reader-record [OPTION]... [--] FILE [COMMAND [ARGUMENT...]]\n"
    "\n"
    "Runs COMMAND, uhf-reader-demo when none is given, on the libvt310.so.1 the loader\n"
    "finds (the maker's library on the board; put another in front with\n"
    "LD_LIBRARY_PATH), with the recorder libvt310-record.so preloaded in front of it,\n"
    "and records every reader call the program makes into FILE, one line a call (the\n"
    "simulated reader's trace format). Which library that is, and whether it is the\n"
    "simulated reader, it says on standard error before COMMAND starts and on the\n"
    "recording's first line. Replay the recording anywhere with\n"
    "VT310_SIM_REPLAY=FILE uhf-reader-demo-sim.\n"
    "\n"
    "FILE is opened before COMMAND starts: a recording that cannot be made (a folder\n"
    "that does not exist or cannot be written, a directory, a FIFO with no reader)\n"
    "stops the run. A FILE that holds a recording is replaced by the new one once\n"
    "COMMAND has ended, as a whole, keeping its owner, group and mode; --append adds\n"
    "the new one after it instead, and a file of several recordings is no replay of\n"
    "one run. A FILE that holds anything else (a field file, JSON, any other text) is\n"
    "refused and left as it is. An LD_PRELOAD already set is kept, after the recorder\n"
    "and the library.\n"
    "\n"
    "Options come before FILE or after it, up to COMMAND; the words from COMMAND on\n"
    "are COMMAND's.\n"
    "\n"
    "Options:\n"
    "  -a, --append   add the recording after the one FILE holds\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "A SIGTERM or SIGHUP sent to the command, or a SIGINT or SIGQUIT sent to it alone\n"
    "(the terminal's reaches COMMAND itself), is passed on to COMMAND. Any of them that\n"
    "comes before COMMAND starts stops the command: COMMAND does not start, and FILE is\n"
    "left as it was.\n"
    "\n"
    "Exit status: COMMAND's (128+N when signal N ended it); 128+N when signal N stopped\n"
    "the command before COMMAND started; 1 when FILE cannot be recorded into or is\n"
    "refused, before COMMAND starts or part way, or the recorder is missing; 2 wrong\n"
    "arguments; 126 or 127 when COMMAND cannot be run or is not found; 127 when the\n"
    "loader finds no libvt310.so.1.\n";

// Options before FILE and after it, up to COMMAND, whose words are its own from there on.
const uhf::command_line::Command kCommand = {"uhf-reader-record", kUsage, 1, -1, 2, {{"append", 'a'}}};

// The most a recording read here may hold: one checked for its kind, or replaced.
constexpr std::uint64_t kMaxRecordingBytes = std::uint64_t(1) << 30;

void report(const std::string& message)
{
    std::fprintf(stderr, "uhf-reader-record: %s\n", message.c_str());
}

// The signals that stop the command before the program starts, and that are passed on to
// the program once it runs.
constexpr int kPassedOn[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The program's process while it runs and has not been reaped; 0 before and after. Set
// and cleared only while the signals are blocked.
volatile sig_atomic_t g_child = 0;

// A handler interrupts the command anywhere: it keeps errno as it found it.
void passOn(int signal)
{
    const int saved = errno;
    if (g_child > 0)
        ::kill(static_cast<pid_t>(g_child), signal);
    errno = saved;
}

// An interrupt or a quit from the terminal reaches the whole foreground group, the
// program with it, which decides: passed on again it would come twice. One that a
// process sent to the command alone (kill -INT) is passed on like a termination.
void passOnWhenSent(int signal, siginfo_t* info, void*)
{
    if (info != nullptr && info->si_code <= 0 && info->si_pid != static_cast<pid_t>(g_child))
        passOn(signal);
}

// The signals as the command found them, and which of them it handles.
struct Signals {
    sigset_t blocked;    // kPassedOn
    sigset_t maskWas;    // the mask the command was started with
    sigset_t handled;    // those not ignored when the command started
    struct sigaction was[sizeof kPassedOn / sizeof kPassedOn[0]];
};

// Blocks the signals, then installs the handlers of those not ignored: in this order, so
// that none comes between a handler and the block.
void holdSignals(Signals& signals)
{
    sigemptyset(&signals.blocked);
    sigemptyset(&signals.handled);
    for (const int signal : kPassedOn)
        sigaddset(&signals.blocked, signal);
    ::sigprocmask(SIG_BLOCK, &signals.blocked, &signals.maskWas);
    for (std::size_t i = 0; i < std::size(kPassedOn); ++i) {
        struct sigaction& was = signals.was[i];
        ::sigaction(kPassedOn[i], nullptr, &was);
        if ((was.sa_flags & SA_SIGINFO) == 0 && was.sa_handler == SIG_IGN)
            continue;
        struct sigaction handler {};
        sigemptyset(&handler.sa_mask);
        if (kPassedOn[i] == SIGINT || kPassedOn[i] == SIGQUIT) {
            handler.sa_sigaction = passOnWhenSent;
            handler.sa_flags = SA_SIGINFO;
        } else {
            handler.sa_handler = passOn;
        }
        ::sigaction(kPassedOn[i], &handler, nullptr);
        sigaddset(&signals.handled, kPassedOn[i]);
    }
}

// The signals and the mask as the command found them, for the program about to start.
void restoreSignals(const Signals& signals)
{
    for (std::size_t i = 0; i < std::size(kPassedOn); ++i)
        ::sigaction(kPassedOn[i], &signals.was[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &signals.maskWas, nullptr);
}

// The first handled signal that came while they were blocked; 0 when none did.
int pendingSignal(const Signals& signals)
{
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return 0;
    for (const int signal : kPassedOn)
        if (sigismember(&signals.handled, signal) == 1 && sigismember(&pending, signal) == 1)
            return signal;
    return 0;
}

// What the command made before the program started, which a signal that stops it there
// takes away: a recording file it created, still empty. A recording it was to replace or
// add to is not written before then.
struct MadeBeforeTheStart {
    std::string createdRecording;  // empty: the command created none
    dev_t device = 0;
    ino_t inode = 0;
    bool programStarted = false;

    void takeAway() const
    {
        struct stat now {};
        if (!createdRecording.empty() && ::lstat(createdRecording.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
            now.st_dev == device && now.st_ino == inode && now.st_size == 0)
            ::unlink(createdRecording.c_str());
    }
};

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

// Whether `content` is a recording: every whole line a call, a callback, a comment or
// empty. What follows the last newline is a line cut short, which a replay skips. False
// with the first line that is not one, and why.
bool holdsARecording(const std::string& content, std::string& why)
{
    std::size_t start = 0;
    int number = 0;
    for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        ++number;
        std::string_view line(content.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        vt310trace::ParsedLine parsed;
        std::string error;
        if (!vt310trace::parseLine(line, parsed, error)) {
            why = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    if (number == 0) {
        why = "no whole line";
        return false;
    }
    return true;
}

// The recording's first line, a comment a replay skips: the command, and the library the
// calls went to. Bytes a comment may not hold are written as \xHH.
std::string headerLine(const uhf::reader_library::Library& library)
{
    std::string path;
    static const char kDigits[] = "0123456789ABCDEF";
    for (const unsigned char byte : library.path) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            path += static_cast<char>(byte);
        } else {
            path += "\\x";
            path += kDigits[byte >> 4];
            path += kDigits[byte & 0x0F];
        }
    }
    return std::string(vt310common::kRecordingHeaderPrefix) + uhf::command_line::projectVersion() + ": calls to " + path +
           (library.simulator ? ", the simulated reader" : "") + "\n";
}

// A write past the file size limit, or into a FIFO whose reader has gone, fails with its
// cause (EFBIG, EPIPE) rather than end the command by a signal with nothing said.
bool writeAll(int fd, const std::string& text)
{
    return vt310storage::writeAllWithoutSignals(fd, text.data(), text.size());
}

// An unnamed file to record into while the recording FILE holds stays as it is, opened
// for appending, as the recorder requires; -1 with errno set when none can be made.
UniqueFd unnamedRecording()
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") +
                          "/uhf-reader-record-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_APPEND);
    if (fd < 0)
        return UniqueFd();
    ::unlink(pattern.c_str());
    return UniqueFd(fd);
}

// The whole content of an open file, from its start.
bool readAll(int fd, std::string& content)
{
    content.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

}  // namespace

// The command's work, from its arguments to the program's end; its exit status.
int recordRun(int argc, char** argv, const Signals& signals, MadeBeforeTheStart& made)
{
    const uhf::command_line::Parsed arguments = uhf::command_line::parse(kCommand, argc, argv);
    if (arguments.exitNow)
        return arguments.status;
    const std::string file = arguments.operands[0];
    const std::string named = "'" + vt310common::printable(file) + "'";
    const bool append = arguments.has("append");
    std::vector<std::string> command(arguments.operands.begin() + 1, arguments.operands.end());

    const std::string here = uhf::command_line::ownFolder();
    if (here.empty()) {
        report(std::string("cannot find where this command lies: ") + std::strerror(errno));
        return 1;
    }
    const std::string recorder = here + "/" RECORDER_FROM_COMMAND;
    if (::access(recorder.c_str(), R_OK) != 0) {
        report("the recorder is not at " + vt310common::printable(recorder));
        return 1;
    }
    // The loader splits LD_PRELOAD at spaces and colons, and would run the program unrecorded.
    if (recorder.find_first_of(" :") != std::string::npos) {
        report("the recorder's path '" + vt310common::printable(recorder) +
               "' holds a space or a colon, which LD_PRELOAD cannot carry; move the tools to a path without them");
        return 1;
    }
    if (command.empty())
        command.push_back(here + "/" DEMO_FROM_COMMAND);

    // The library the program is to run on, as the loader finds it.
    const uhf::reader_library::Library library = uhf::reader_library::lookUp();
    if (!library.found) {
        report("the loader finds no libvt310.so.1: " + vt310common::printable(library.error));
        return 127;
    }
    if (library.path.find_first_of(" :") != std::string::npos || library.path.find('/') == std::string::npos) {
        report("the path of libvt310.so.1, '" + vt310common::printable(library.path) +
               "', holds a space or a colon, which LD_PRELOAD cannot carry; put the library in a folder without them");
        return 1;
    }

    // The recording, opened as the recorder opens it. Recorded against the simulator, it
    // never lands in the simulator's field file. What FILE holds decides how: nothing yet,
    // a recording to replace or to add to, or something else, which is refused.
    const char* field = std::getenv("VT310_SIM_FIELD");
    const std::vector<vt310storage::OwnedFile> owned = {
        vt310storage::OwnedFile::named("the field file", field != nullptr ? field : "")};
    std::string error;
    const std::string recording = absolute(file);
    // Recorded in front of the simulator replaying a recording, never onto that recording
    // (by any name of it), as the recorder would refuse it too; nor into the simulator's
    // trace, which would get every call twice, once from each.
    struct stat existing {};
    const auto namedBy = [&](const char* variable) {
        const char* other = std::getenv(variable);
        if (other == nullptr || other[0] == '\0')
            return false;
        struct stat otherStatus {};
        if (::stat(other, &otherStatus) == 0 && ::stat(recording.c_str(), &existing) == 0)
            return otherStatus.st_dev == existing.st_dev && otherStatus.st_ino == existing.st_ino;
        return absolute(other) == recording;
    };
    if (namedBy("VT310_SIM_REPLAY")) {
        report("cannot record into " + named + ": is the recording being replayed; not written");
        return 1;
    }
    if (namedBy("VT310_SIM_TRACE")) {
        report("cannot record into " + named + ": is the simulator's trace (VT310_SIM_TRACE), which would hold "
               "every call twice; not written");
        return 1;
    }
    const bool holdsSomething =
        ::stat(recording.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_size > 0;
    std::unique_ptr<vt310storage::FileClaim> claim;
    std::string content;
    if (holdsSomething && !append) {
        if (const std::string owner = vt310storage::ownerOfName(recording, owned); !owner.empty()) {
            report("cannot record into " + named + ": " + owner + "; not written");
            return 1;
        }
        using vt310storage::FileClaim;
        switch (FileClaim::take(recording, FileClaim::Missing::Refused, claim, error)) {
        case FileClaim::Outcome::Held:
            break;
        case FileClaim::Outcome::ReadOnly:
            report("cannot record into " + named + ": " + claim->readOnlyReason());
            return 1;
        case FileClaim::Outcome::Busy:
            report("cannot record into " + named + ": another process holds it");
            return 1;
        case FileClaim::Outcome::Failed:
            report("cannot record into " + named + ": " + error);
            return 1;
        }
        if (!claim->read(kMaxRecordingBytes, "a recording", content, error) || !claim->checkReplaceable(error)) {
            report("cannot record into " + named + ": " + error);
            return 1;
        }
    } else if (holdsSomething && !vt310storage::readRegularFile(recording, kMaxRecordingBytes, "a recording",
                                                                      content, error)) {
        report("cannot record into " + named + ": " + error);
        return 1;
    }
    if (holdsSomething && !holdsARecording(content, error)) {
        report("cannot record into " + named + ": it holds no recording (" + vt310common::printable(error) +
               "); left as it is");
        return 1;
    }
    struct stat before {};
    const bool existedBefore = ::lstat(recording.c_str(), &before) == 0;
    const UniqueFd checked = claim ? unnamedRecording()
                                   : vt310storage::openLogForAppend(recording, owned,
                                                                    vt310storage::Devices::Refused, error);
    if (!checked.valid()) {
        report("cannot record into " + named + ": " + (claim ? std::string(std::strerror(errno)) : error));
        return 1;
    }
    struct stat checkedStatus {};
    if (::fstat(checked.get(), &checkedStatus) != 0) {
        report("cannot record into " + named + ": " + std::strerror(errno));
        return 1;
    }
    if (!claim && !existedBefore && S_ISREG(checkedStatus.st_mode)) {
        made.createdRecording = recording;
        made.device = checkedStatus.st_dev;
        made.inode = checkedStatus.st_ino;
    }
    const std::string checkedId = handoff::fileIdOf(checkedStatus);
    // A process of the program's that no longer has the descriptor opens the recording by
    // name: the unnamed file's is this process's handle of it.
    const std::string recordedName =
        claim ? "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(checked.get()) : recording;

    // The recorder writes a byte (kLineLost) into this pipe when a line of the recording
    // is lost; the program's process writes its errno into the other when it cannot be
    // started, and waits on the third for the word to start it.
    vt310storage::PipeEnds status, started, go;
    if (!vt310storage::makePipe(status) || !vt310storage::makePipe(started) || !vt310storage::makePipe(go)) {
        report(std::string("cannot make a pipe: ") + std::strerror(errno));
        return 1;
    }
    std::string preload = recorder + ":" + library.path;
    if (const char* kept = std::getenv("LD_PRELOAD"); kept != nullptr && kept[0] != '\0')
        preload += std::string(":") + kept;

    // The signals are still blocked: the program's process waits for the word to start
    // the program, which the command gives only when no signal came before it.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        report(std::string("cannot start the program: ") + std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        go.write.reset();
        char word = 0;
        ssize_t got;
        while ((got = ::read(go.read.get(), &word, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1)
            ::_exit(1);
        // The status pipe's write end and the recording, open across exec for the
        // recorder in the program.
        const int statusFd = ::dup(status.write.get());
        const int recordingFd = ::dup(checked.get());
        if (statusFd < 0 || recordingFd < 0 ||
            ::setenv(handoff::kStatusFdVariable, std::to_string(statusFd).c_str(), 1) != 0 ||
            ::setenv(handoff::kRecordingFdVariable, std::to_string(recordingFd).c_str(), 1) != 0 ||
            ::setenv(handoff::kFileIdVariable, checkedId.c_str(), 1) != 0 ||
            ::setenv(handoff::kRecordingVariable, recordedName.c_str(), 1) != 0 ||
            ::setenv("LD_PRELOAD", preload.c_str(), 1) != 0) {
            report(std::string("cannot prepare the program's environment: ") + std::strerror(errno));
            ::_exit(1);
        }
        std::vector<char*> programArguments;
        for (std::string& argument : command)
            programArguments.push_back(argument.data());
        programArguments.push_back(nullptr);
        restoreSignals(signals);
        ::execvp(programArguments[0], programArguments.data());
        const int cause = errno;
        report("cannot run '" + vt310common::printable(command[0]) + "': " + std::strerror(cause));
        [[maybe_unused]] const ssize_t told = ::write(started.write.get(), &cause, sizeof cause);
        ::_exit(cause == ENOENT ? 127 : 126);
    }
    go.read.reset();
    status.write.reset();
    started.write.reset();
    // The program does not start: its process ends at the closed pipe, and is reaped.
    const auto notStarting = [&] {
        go.write.reset();
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 1;
    };
    // A signal that came so far stops the command (main says how); past here, the
    // program is started and the signal passed on to it.
    if (pendingSignal(signals) != 0)
        return notStarting();
    if (!writeAll(checked.get(), headerLine(library))) {
        report("cannot record into " + named + ": " + std::strerror(errno));
        return notStarting();
    }
    report("recording into " + named +
           (claim                     ? " (in place of the recording it holds)"
            : append && holdsSomething ? " (after the recording it holds)"
                                       : "") +
           ": calls to " + uhf::reader_library::describe(library));
    g_child = child;
    made.programStarted = true;
    // A process that is gone (killed meanwhile) is told nothing, and raises no SIGPIPE.
    [[maybe_unused]] const bool told = vt310storage::writeAllWithoutSignals(go.write.get(), "!", 1);
    go.write.reset();
    // Interrupts from the terminal reach the program, which decides; the command waits for
    // it and reports how it ended. A termination asked of the command goes to the program,
    // and so does an interrupt or a quit sent to the command alone.
    ::sigprocmask(SIG_SETMASK, &signals.maskWas, nullptr);

    // Waited for without reaping it, then reaped with the signals blocked again: a signal
    // is passed on only to a process that has not been reaped.
    siginfo_t ended {};
    while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            report(std::string("cannot wait for the program: ") + std::strerror(errno));
            return 1;
        }
    }
    ::sigprocmask(SIG_BLOCK, &signals.blocked, nullptr);
    g_child = 0;
    int waited = 0;
    while (::waitpid(child, &waited, 0) < 0) {
        if (errno != EINTR) {
            report(std::string("cannot wait for the program: ") + std::strerror(errno));
            return 1;
        }
    }
    // Whatever the program left running may still hold the pipes: read what is there now.
    ::fcntl(status.read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(started.read.get(), F_SETFL, O_NONBLOCK);
    char byte = 0;
    const bool lost = ::read(status.read.get(), &byte, 1) == 1;
    int cause = 0;
    const bool notStarted = ::read(started.read.get(), &cause, sizeof cause) == static_cast<ssize_t>(sizeof cause);
    const int programStatus = WIFSIGNALED(waited) ? 128 + WTERMSIG(waited) : WEXITSTATUS(waited);

    // The new recording takes the old one's place, whole, once the program has ended; a
    // program that never started leaves the old one as it was.
    if (claim && !notStarted) {
        std::string made;
        if (!readAll(checked.get(), made)) {
            report("cannot record into " + named + ": " + std::strerror(errno) + "; the recording it holds is kept");
            return 1;
        }
        if (!claim->save(made, error)) {
            report("cannot record into " + named + ": " + error + "; the recording it holds is kept");
            return 1;
        }
    }
    if (lost) {
        report("the recording " + named + " is incomplete: the recorder could not write it");
        return 1;
    }
    return programStatus;
}

int main(int argc, char** argv)
{
    Signals signals;
    holdSignals(signals);
    MadeBeforeTheStart made;
    const int status = recordRun(argc, argv, signals, made);
    // A signal before the program started stops the command, whatever came after it.
    if (!made.programStarted) {
        if (const int signal = pendingSignal(signals); signal != 0) {
            made.takeAway();
            return 128 + signal;
        }
    }
    return status;
}
