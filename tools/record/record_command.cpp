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
#include "settings.h"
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vt310common::nameOf;
using vt310common::Setting;
using vt310common::settingValue;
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
// Made at its first use rather than before main, where the allocation of its options
// could throw with nothing to catch it.
const uhf::command_line::Command& recordCommand()
{
    static const uhf::command_line::Command command = {"uhf-reader-record", kUsage, 1, -1, 2, {{"append", 'a'}}};
    return command;
}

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
    for (const char character : library.path) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            path += character;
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

// A step's verdict: empty to go on to the next, or the exit status the command stops with.
using Verdict = std::optional<int>;

// What the command line asks for.
struct Request {
    std::string recording;             // FILE, made absolute
    std::string named;                 // FILE as messages name it, quoted and escaped
    bool append = false;               // add to the recording FILE holds
    std::vector<std::string> command;  // the program's words; the demo when none is given
};

// What the program is run on: the recorder, then the library, then any LD_PRELOAD kept.
struct Preload {
    std::string recorder;
    uhf::reader_library::Library library;
};

// The file the program records into, as checked and opened here.
struct Recording {
    // Held when the recording FILE holds is to be replaced: the program records into an
    // unnamed file meanwhile, which takes its place once the program has ended.
    std::unique_ptr<vt310storage::FileClaim> claim;
    bool holdsSomething = false;  // FILE held bytes before the run
    UniqueFd fd;                  // FILE, or the unnamed file in its place
    std::string id;               // fd's file identity, handed over with it
    // The name a process of the program's that no longer has the descriptor opens: the
    // unnamed file's is this process's handle of it.
    std::string name;
};

// The program's process, made and waiting for the word to start the program. The
// recorder writes a byte (kLineLost) into `status` when a line of the recording is
// lost; the process writes its errno into `started` when the program cannot be started,
// and waits on `go` for the word to start it.
struct Program {
    pid_t process = -1;
    vt310storage::PipeEnds status, started, go;
};

// How the program's run ended.
struct Ending {
    int status = 0;           // the program's exit status, 128 + N when signal N ended it
    bool lost = false;        // the recorder lost a line of the recording
    bool notStarted = false;  // the program could not be started
};

Verdict readRequest(int argc, char** argv, Request& request)
{
    const uhf::command_line::Parsed arguments = uhf::command_line::parse(recordCommand(), argc, argv);
    if (arguments.exitNow)
        return arguments.status;
    const std::string& file = arguments.operands[0];
    request.recording = absolute(file);
    request.named = "'" + vt310common::printable(file) + "'";
    request.append = arguments.has("append");
    request.command.assign(arguments.operands.begin() + 1, arguments.operands.end());
    return std::nullopt;
}

// The recorder, found beside this command, and the demo there when no program is named.
bool findRecorder(Request& request, Preload& preload)
{
    const std::string here = uhf::command_line::ownFolder();
    if (here.empty()) {
        report(std::string("cannot find where this command lies: ") + std::strerror(errno));
        return false;
    }
    preload.recorder = here + "/" RECORDER_FROM_COMMAND;
    if (::access(preload.recorder.c_str(), R_OK) != 0) {
        report("the recorder is not at " + vt310common::printable(preload.recorder));
        return false;
    }
    // The loader splits LD_PRELOAD at spaces and colons, and would run the program unrecorded.
    if (preload.recorder.find_first_of(" :") != std::string::npos) {
        report("the recorder's path '" + vt310common::printable(preload.recorder) +
               "' holds a space or a colon, which LD_PRELOAD cannot carry; move the tools to a path without them");
        return false;
    }
    if (request.command.empty())
        request.command.push_back(here + "/" DEMO_FROM_COMMAND);
    return true;
}

// The library the program is to run on, as the loader finds it.
Verdict findLibrary(Preload& preload)
{
    preload.library = uhf::reader_library::lookUp();
    const uhf::reader_library::Library& library = preload.library;
    if (!library.found) {
        report("the loader finds no libvt310.so.1: " + vt310common::printable(library.error));
        return 127;
    }
    if (library.path.find_first_of(" :") != std::string::npos || library.path.find('/') == std::string::npos) {
        report("the path of libvt310.so.1, '" + vt310common::printable(library.path) +
               "', holds a space or a colon, which LD_PRELOAD cannot carry; put the library in a folder without them");
        return 1;
    }
    return std::nullopt;
}

// The simulator's files a recording never lands in, as the recorder refuses them too.
std::vector<vt310storage::OwnedFile> simulatorsFiles()
{
    return {vt310storage::OwnedFile::named("the field file", settingValue(Setting::SimField))};
}

// Whether the file a simulator's setting names is the recording, by any name of it.
bool namedBySetting(Setting setting, const std::string& recording)
{
    const std::string other = settingValue(setting);
    if (other.empty())
        return false;
    struct stat otherStatus {};
    struct stat existing {};
    if (::stat(other.c_str(), &otherStatus) == 0 && ::stat(recording.c_str(), &existing) == 0)
        return otherStatus.st_dev == existing.st_dev && otherStatus.st_ino == existing.st_ino;
    return absolute(other) == recording;
}

// Recorded in front of the simulator replaying a recording, never onto that recording,
// as the recorder would refuse it too; nor into the simulator's trace, which would get
// every call twice, once from each.
bool refuseTheSimulatorsRecordings(const Request& request)
{
    if (namedBySetting(Setting::SimReplay, request.recording)) {
        report("cannot record into " + request.named + ": is the recording being replayed; not written");
        return false;
    }
    if (namedBySetting(Setting::SimTrace, request.recording)) {
        report("cannot record into " + request.named + ": is the simulator's trace (" + nameOf(Setting::SimTrace) +
               "), which would hold every call twice; not written");
        return false;
    }
    return true;
}

// The recording FILE holds, claimed to be replaced, into `content`.
bool claimRecording(const Request& request, Recording& recording, std::string& content)
{
    if (const std::string owner = vt310storage::ownerOfName(request.recording, simulatorsFiles()); !owner.empty()) {
        report("cannot record into " + request.named + ": " + owner + "; not written");
        return false;
    }
    using vt310storage::FileClaim;
    std::string error;
    switch (FileClaim::take(request.recording, FileClaim::Missing::Refused, recording.claim, error)) {
    case FileClaim::Outcome::Held:
        break;
    case FileClaim::Outcome::ReadOnly:
        report("cannot record into " + request.named + ": " + recording.claim->readOnlyReason());
        return false;
    case FileClaim::Outcome::Busy:
        report("cannot record into " + request.named + ": another process holds it");
        return false;
    case FileClaim::Outcome::Failed:
        report("cannot record into " + request.named + ": " + error);
        return false;
    }
    if (!recording.claim->read(kMaxRecordingBytes, "a recording", content, error) ||
        !recording.claim->checkReplaceable(error)) {
        report("cannot record into " + request.named + ": " + error);
        return false;
    }
    return true;
}

// What FILE holds decides how it is recorded into: nothing yet, a recording to replace
// or to add to, or something else, which is refused.
bool checkRecording(const Request& request, Recording& recording)
{
    if (!refuseTheSimulatorsRecordings(request))
        return false;
    struct stat existing {};
    recording.holdsSomething =
        ::stat(request.recording.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_size > 0;
    if (!recording.holdsSomething)
        return true;
    std::string content;
    std::string error;
    if (!request.append) {
        if (!claimRecording(request, recording, content))
            return false;
    } else if (!vt310storage::readRegularFile(request.recording, kMaxRecordingBytes, "a recording", content, error)) {
        report("cannot record into " + request.named + ": " + error);
        return false;
    }
    if (!holdsARecording(content, error)) {
        report("cannot record into " + request.named + ": it holds no recording (" + vt310common::printable(error) +
               "); left as it is");
        return false;
    }
    return true;
}

// The file the program records into, opened as the recorder opens it: FILE, or an
// unnamed file in place of the recording it holds. A FILE created here is noted in
// `made`, to be taken away if the program never starts.
bool openRecording(const Request& request, Recording& recording, MadeBeforeTheStart& made)
{
    struct stat before {};
    const bool existedBefore = ::lstat(request.recording.c_str(), &before) == 0;
    std::string error;
    recording.fd = recording.claim ? unnamedRecording()
                                   : vt310storage::openLogForAppend(request.recording, simulatorsFiles(),
                                                                    vt310storage::Devices::Refused, error);
    if (!recording.fd.valid()) {
        report("cannot record into " + request.named + ": " +
               (recording.claim ? std::string(std::strerror(errno)) : error));
        return false;
    }
    struct stat opened {};
    if (::fstat(recording.fd.get(), &opened) != 0) {
        report("cannot record into " + request.named + ": " + std::strerror(errno));
        return false;
    }
    if (!recording.claim && !existedBefore && S_ISREG(opened.st_mode)) {
        made.createdRecording = request.recording;
        made.device = opened.st_dev;
        made.inode = opened.st_ino;
    }
    recording.id = handoff::fileIdOf(opened);
    recording.name = recording.claim ? "/proc/" + std::to_string(::getpid()) + "/fd/" +
                                           std::to_string(recording.fd.get())
                                     : request.recording;
    return true;
}

// The program's environment: the recording and the status pipe handed over to the
// recorder, open across exec, and the preload. False with errno set.
bool handOverInEnvironment(const Program& program, const Recording& recording, const std::string& preload)
{
    UniqueFd statusFd(::dup(program.status.write.get()));
    UniqueFd recordingFd(::dup(recording.fd.get()));
    if (!statusFd.valid() || !recordingFd.valid() ||
        ::setenv(handoff::kStatusFdVariable, std::to_string(statusFd.get()).c_str(), 1) != 0 ||
        ::setenv(handoff::kRecordingFdVariable, std::to_string(recordingFd.get()).c_str(), 1) != 0 ||
        ::setenv(handoff::kFileIdVariable, recording.id.c_str(), 1) != 0 ||
        ::setenv(handoff::kRecordingVariable, recording.name.c_str(), 1) != 0 ||
        ::setenv("LD_PRELOAD", preload.c_str(), 1) != 0)
        return false;
    // Handed on to the program: open across exec for the recorder in it.
    statusFd.release();
    recordingFd.release();
    return true;
}

// In the program's process: waits for the word to start the program, then runs it with
// the recording handed over. A program that cannot be run is said on standard error and
// its errno told through `started`.
[[noreturn]] void runProgramWhenTold(Program& program, const Request& request, const Recording& recording,
                                     const std::string& preload, const Signals& signals)
{
    program.go.write.reset();
    char word = 0;
    ssize_t got;
    while ((got = ::read(program.go.read.get(), &word, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1)
        ::_exit(1);
    if (!handOverInEnvironment(program, recording, preload)) {
        report(std::string("cannot prepare the program's environment: ") + std::strerror(errno));
        ::_exit(1);
    }
    std::vector<std::string> command = request.command;
    std::vector<char*> programArguments;
    for (std::string& argument : command)
        programArguments.push_back(argument.data());
    programArguments.push_back(nullptr);
    restoreSignals(signals);
    ::execvp(programArguments[0], programArguments.data());
    const int cause = errno;
    report("cannot run '" + vt310common::printable(command[0]) + "': " + std::strerror(cause));
    [[maybe_unused]] const ssize_t told = ::write(program.started.write.get(), &cause, sizeof cause);
    ::_exit(cause == ENOENT ? 127 : 126);
}

// The program's process, made with the signals still blocked: it waits for the word to
// start the program, which the command gives only when no signal came before it.
bool startProgram(const Request& request, const Preload& preload, const Recording& recording,
                  const Signals& signals, Program& program)
{
    if (!vt310storage::makePipe(program.status) || !vt310storage::makePipe(program.started) ||
        !vt310storage::makePipe(program.go)) {
        report(std::string("cannot make a pipe: ") + std::strerror(errno));
        return false;
    }
    std::string preloaded = preload.recorder + ":" + preload.library.path;
    if (const char* kept = std::getenv("LD_PRELOAD"); kept != nullptr && kept[0] != '\0')
        preloaded += std::string(":") + kept;
    // Nothing buffered goes out twice, once from each process. A stream that cannot be
    // flushed is one whose reader has gone: there is no one to tell.
    (void)std::fflush(nullptr);
    program.process = ::fork();
    if (program.process < 0) {
        report(std::string("cannot start the program: ") + std::strerror(errno));
        return false;
    }
    if (program.process == 0)
        runProgramWhenTold(program, request, recording, preloaded, signals);
    program.go.read.reset();
    program.status.write.reset();
    program.started.write.reset();
    return true;
}

// The program does not start: its process ends at the closed pipe, and is reaped.
void stopBeforeTheStart(Program& program)
{
    program.go.write.reset();
    while (::waitpid(program.process, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The recording's first line, then the word to start the program, unless a signal came
// so far, which stops the command (main says how); past here, the program is started
// and a signal passed on to it. False when the program does not start.
bool handOver(Program& program, const Request& request, const Preload& preload, const Recording& recording,
              const Signals& signals, MadeBeforeTheStart& made)
{
    if (pendingSignal(signals) != 0) {
        stopBeforeTheStart(program);
        return false;
    }
    if (!writeAll(recording.fd.get(), headerLine(preload.library))) {
        report("cannot record into " + request.named + ": " + std::strerror(errno));
        stopBeforeTheStart(program);
        return false;
    }
    report("recording into " + request.named +
           (recording.claim                                ? " (in place of the recording it holds)"
            : request.append && recording.holdsSomething ? " (after the recording it holds)"
                                                           : "") +
           ": calls to " + uhf::reader_library::describe(preload.library));
    g_child = program.process;
    made.programStarted = true;
    // A process that is gone (killed meanwhile) is told nothing, and raises no SIGPIPE.
    [[maybe_unused]] const bool told = vt310storage::writeAllWithoutSignals(program.go.write.get(), "!", 1);
    program.go.write.reset();
    // Interrupts from the terminal reach the program, which decides; the command waits for
    // it and reports how it ended. A termination asked of the command goes to the program,
    // and so does an interrupt or a quit sent to the command alone.
    ::sigprocmask(SIG_SETMASK, &signals.maskWas, nullptr);
    return true;
}

// Waits for the program without reaping it, then reaps it with the signals blocked
// again: a signal is passed on only to a process that has not been reaped. Then reads
// what the recorder and the program's process told, as it is there now: whatever the
// program left running may still hold the pipes.
bool waitForProgram(Program& program, const Signals& signals, Ending& ending)
{
    siginfo_t ended {};
    while (::waitid(P_PID, static_cast<id_t>(program.process), &ended, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            report(std::string("cannot wait for the program: ") + std::strerror(errno));
            return false;
        }
    }
    ::sigprocmask(SIG_BLOCK, &signals.blocked, nullptr);
    g_child = 0;
    int waited = 0;
    while (::waitpid(program.process, &waited, 0) < 0) {
        if (errno != EINTR) {
            report(std::string("cannot wait for the program: ") + std::strerror(errno));
            return false;
        }
    }
    ::fcntl(program.status.read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(program.started.read.get(), F_SETFL, O_NONBLOCK);
    char byte = 0;
    ending.lost = ::read(program.status.read.get(), &byte, 1) == 1;
    int cause = 0;
    ending.notStarted =
        ::read(program.started.read.get(), &cause, sizeof cause) == static_cast<ssize_t>(sizeof cause);
    ending.status = WIFSIGNALED(waited) ? 128 + WTERMSIG(waited) : WEXITSTATUS(waited);
    return true;
}

// The new recording takes the old one's place, whole, once the program has ended.
bool replaceRecording(const Request& request, const Recording& recording)
{
    std::string recorded;
    std::string error;
    if (!readAll(recording.fd.get(), recorded)) {
        report("cannot record into " + request.named + ": " + std::strerror(errno) +
               "; the recording it holds is kept");
        return false;
    }
    if (!recording.claim->save(recorded, error)) {
        report("cannot record into " + request.named + ": " + error + "; the recording it holds is kept");
        return false;
    }
    return true;
}

// The command's work, from its arguments to the program's end; its exit status.
int recordRun(int argc, char** argv, const Signals& signals, MadeBeforeTheStart& made)
{
    Request request;
    if (const Verdict stop = readRequest(argc, argv, request))
        return *stop;
    Preload preload;
    if (!findRecorder(request, preload))
        return 1;
    if (const Verdict stop = findLibrary(preload))
        return *stop;
    Recording recording;
    if (!checkRecording(request, recording) || !openRecording(request, recording, made))
        return 1;
    Program program;
    if (!startProgram(request, preload, recording, signals, program) ||
        !handOver(program, request, preload, recording, signals, made))
        return 1;
    Ending ending;
    if (!waitForProgram(program, signals, ending))
        return 1;
    // A program that never started leaves the recording FILE holds as it was.
    if (recording.claim && !ending.notStarted && !replaceRecording(request, recording))
        return 1;
    if (ending.lost) {
        report("the recording " + request.named + " is incomplete: the recorder could not write it");
        return 1;
    }
    return ending.status;
}

}  // namespace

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
