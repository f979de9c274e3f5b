// SPDX-License-Identifier: MIT
// uhf-reader-demo-sim [OPTION]... [--] [COMMAND [ARG]...]: runs COMMAND (the demo when
// none is given) on the simulated reader. The simulator's folder goes in front of
// LD_LIBRARY_PATH, so COMMAND loads it in place of the maker's library; its settings
// (VT310_SIM_FIELD, VT310_SIM_TRACE, VT310_SIM_REPLAY) come from the options or the
// environment. Without a field of its own COMMAND gets the user's,
// $XDG_DATA_HOME/uhf-reader-demo/field.json, made from the default field on first use.
//
// The program, the simulator and the default field are found relative to this
// executable (SIMULATOR_FROM_RUNNER, DEMO_FROM_RUNNER, DEFAULT_FIELD_FROM_RUNNER), so an
// unpacked package tree works as well as an installed one, and the build tree's runner
// as well. It starts no process but COMMAND (supervise.h); the scratch files of a run,
// a fresh field and a replay's status, are in a folder of its own (run_folder.h).
#include "command_line.h"
#include "printable.h"
#include "regular_file.h"
#include "run_folder.h"
#include "settings.h"
#include "self_path.h"
#include "storage_message.h"
#include "supervise.h"
#include "unique_fd.h"
#include "write_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using uhf::sim_runner::RunFolder;
using vt310common::nameOf;
using vt310common::printable;
using vt310common::Setting;
using vt310common::settingValue;
using vt310storage::UniqueFd;
using vt310storage::causeOf;

constexpr const char* kMe = "uhf-reader-demo-sim";
// As the simulator takes a field file.
constexpr std::uint64_t kMaxFieldFileBytes = 1 << 20;

const char kUsage[] =
    "Usage: uhf-reader-demo-sim [OPTION]... [--] [COMMAND [ARG]...]\n"
    "\n"
    "Runs COMMAND (uhf-reader-demo when none is given) on the simulated reader: a\n"
    "libvt310.so.1 of its own, put in front of LD_LIBRARY_PATH for COMMAND alone.\n"
    "\n"
    "  --field FILE          use the field file FILE, changed in place (as VT310_SIM_FIELD)\n"
    "  --fresh-field FILE    use a fresh copy of FILE, made for this run and removed after\n"
    "                        it: FILE itself is never changed\n"
    "  --builtin-field       use the simulator's built-in field of two tags, which nothing\n"
    "                        shares and nothing writes to disk\n"
    "  --trace FILE          append every library call to FILE (as VT310_SIM_TRACE)\n"
    "  --replay FILE         answer every call from the recording FILE (as VT310_SIM_REPLAY);\n"
    "                        the run fails when COMMAND leaves recorded calls unplayed or\n"
    "                        makes a call other than the recorded one\n"
    "  --allow-unplayed      with --replay: recorded calls left unplayed do not fail the run\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Without a field option or VT310_SIM_FIELD, the field is the user's own,\n"
    "$XDG_DATA_HOME/uhf-reader-demo/field.json, made from the default field on first use.\n"
    "Runs at the same time (ctest -j) share it: one holds the reader, the others' opens\n"
    "fail. Give each its own with --fresh-field, or none with --builtin-field.\n"
    "UHF_READER_DEMO_EMULATOR, when set, is a command put in front of COMMAND\n"
    "(qemu-aarch64 -L /usr/aarch64-linux-gnu, say). See uhf-reader-demo-sim(1).\n"
    "\n"
    "Signals: SIGINT, SIGQUIT, SIGTERM and SIGHUP to the runner, and Ctrl-C or Ctrl-\\\n"
    "at its terminal, end COMMAND and every process it started.\n"
    "\n"
    "Exit status: COMMAND's; 1 when the program, the simulator or the field cannot be set\n"
    "up, or when a replay did not end complete (and COMMAND exited 0); 2 wrong arguments;\n"
    "126 COMMAND cannot be run; 127 COMMAND not found; 128 + N when signal N ended the run.\n";

// Ends the run with one line on standard error. The run's folder, if any, goes with it:
// exit() runs no destructors, so callers remove it first.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", kMe, what.c_str());
    std::exit(1);
}

[[noreturn]] void wrong(const uhf::command_line::Command& command, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n%s", kMe, what.c_str(), uhf::command_line::tryHelpText(command).c_str());
    std::exit(2);
}

std::string quoted(const std::string& name)
{
    return "'" + printable(name) + "'";
}

std::string workingFolder()
{
    std::string folder(PATH_MAX, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr)
        fail("cannot read the working folder: " + causeOf(errno));
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// The name made absolute, taken from the folder the runner starts in, so that a
// command that changes its folder still reaches it.
std::string absolute(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    const std::string folder = workingFolder();
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string relativeToRunner(const std::string& ownFolder, const char* relative)
{
    return std::filesystem::path(ownFolder + "/" + relative).lexically_normal().string();
}

bool exists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Writes `content` as the file `name` of the folder `folder`, owner-writable (the
// simulator saves into it). False with the cause in errno.
bool writeNewFile(int folder, const char* name, const std::string& content)
{
    UniqueFd file(openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return false;
    if (!vt310storage::writeAllWithoutSignals(file.get(), content.data(), content.size()))
        return false;
    return file.close();
}

// The user's field, $XDG_DATA_HOME/uhf-reader-demo/field.json, made from the default
// field when missing.
std::string usersField(const std::string& defaultField)
{
    std::string dataHome = variable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (dataHome.empty() || dataHome[0] != '/') {
        const std::string home = variable("HOME");
        if (home.empty())
            fail("neither XDG_DATA_HOME nor HOME is set");
        dataHome = home + "/.local/share";
    }
    const std::string folder = dataHome + "/uhf-reader-demo";
    const std::string field = folder + "/field.json";
    // A symbolic link whose target is missing is left as it is: it says where the user
    // keeps the field, and a copy of the default field must not take its place.
    struct stat status {};
    if (lstat(field.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && !exists(field)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(field.c_str(), target.data(), target.size());
        target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        fail("the field file " + printable(field) + " is a symbolic link to " + printable(target) +
             ", which does not exist");
    }
    // A run killed between the link below and its removal of the copy left the field
    // with a second name, which would keep the simulator from ever replacing it: the
    // copy goes, the field stays.
    struct stat fieldStatus {};
    if (stat(field.c_str(), &fieldStatus) == 0) {
        if (DIR* entries = opendir(folder.c_str())) {
            const std::string partialPrefix = ".field.json.";
            while (const dirent* entry = readdir(entries)) {
                const std::string name = entry->d_name;
                struct stat partial {};
                if (name.size() == partialPrefix.size() + 6 && name.compare(0, partialPrefix.size(), partialPrefix) == 0 &&
                    fstatat(dirfd(entries), name.c_str(), &partial, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(partial.st_mode) && partial.st_dev == fieldStatus.st_dev &&
                    partial.st_ino == fieldStatus.st_ino)
                    unlinkat(dirfd(entries), name.c_str(), 0);
            }
            closedir(entries);
        }
        return field;
    }
    // The folders made for it are the user's alone.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string step = folder.substr(0, slash);
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            fail("cannot make the folder " + printable(folder) + " for the field file");
        if (slash == std::string::npos)
            break;
    }
    std::string content;
    std::string error;
    if (!vt310storage::readRegularFile(defaultField, kMaxFieldFileBytes, "a field file", content, error))
        fail("cannot copy the default field " + printable(defaultField) + ": " + error);
    // Copied beside the target, then linked into place: the link fails rather than
    // replace a field another run created meanwhile, and nobody sees half a file.
    std::string partial = folder + "/.field.json.XXXXXX";
    UniqueFd partialFile(mkostemp(partial.data(), O_CLOEXEC));
    if (!partialFile.valid())
        fail("cannot write into " + printable(folder) + ": " + causeOf(errno));
    const bool copied = vt310storage::writeAllWithoutSignals(partialFile.get(), content.data(), content.size()) &&
                        partialFile.close();
    if (!copied) {
        const int cause = errno;
        unlink(partial.c_str());
        fail("cannot copy the default field into " + printable(folder) + ": " + causeOf(cause));
    }
    const int linked = link(partial.c_str(), field.c_str()) == 0 ? 0 : errno;
    if (linked != 0 && !exists(field)) {
        const int cause = linked;
        unlink(partial.c_str());
        fail("cannot make the field file " + printable(field) + ": " + causeOf(cause));
    }
    unlink(partial.c_str());
    return field;
}

// The replay's verdict from its status file: one line per replay the simulator gave
// up, "complete", "left N from line L", "diverged at line L" or "unusable", with ", N
// cut lines skipped" after the first three when lines cut short were skipped. Empty
// when the replay ended complete.
std::string replayShortfall(int folder, bool allowUnplayed)
{
    std::string content;
    UniqueFd file(openat(folder, "replay-status", O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    std::string error;
    if (!file.valid() || fstat(file.get(), &status) != 0 ||
        !vt310storage::readOpenFile(file.get(), status, kMaxFieldFileBytes, "a replay's status", content, error))
        return "its status cannot be read";
    if (content.empty())
        return allowUnplayed ? "" : "no call reached the simulator";
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        if (line == "complete" || line.rfind("complete, ", 0) == 0)
            continue;
        if (line.rfind("left", 0) == 0 && allowUnplayed)
            continue;
        return line;
    }
    return "";
}

// UHF_READER_DEMO_EMULATOR's words, split at blanks (no shell).
std::vector<std::string> emulatorWords()
{
    std::vector<std::string> words;
    std::istringstream text(variable("UHF_READER_DEMO_EMULATOR"));
    for (std::string word; text >> word;)
        words.push_back(word);
    return words;
}

void setSetting(Setting setting, const std::string& value)
{
    if (setenv(nameOf(setting), value.c_str(), 1) != 0)
        fail(std::string("cannot set ") + nameOf(setting) + ": " + causeOf(errno));
}

void setVariable(const char* name, const std::string& value)
{
    if (setenv(name, value.c_str(), 1) != 0)
        fail(std::string("cannot set ") + name + ": " + causeOf(errno));
}

void unsetSetting(Setting setting)
{
    unsetenv(nameOf(setting));
}

// Made at its first use rather than before main, where the allocation of its options
// could throw with nothing to catch it.
const uhf::command_line::Command& runnerCommand()
{
    static const uhf::command_line::Command command {kMe, kUsage, 0, -1, 1,
                                                     {{"field", '\0', true},
                                                      {"fresh-field", '\0', true},
                                                      {"builtin-field"},
                                                      {"trace", '\0', true},
                                                      {"replay", '\0', true},
                                                      {"allow-unplayed"}}};
    return command;
}

// The command line, read and checked: options that name no file, two fields, or
// --allow-unplayed without a replay end the runner here as wrong arguments.
uhf::command_line::Parsed readCommandLine(int argc, char** argv)
{
    const uhf::command_line::Parsed parsed = uhf::command_line::parse(runnerCommand(), argc, argv);
    if (parsed.exitNow)
        return parsed;
    for (const char* option : {"field", "fresh-field", "trace", "replay"})
        if (parsed.has(option) && parsed.options.at(option).empty())
            wrong(runnerCommand(), std::string("option '--") + option + "' requires a file name, not an empty one");
    const char* fieldOptions[] = {"field", "fresh-field", "builtin-field"};
    for (int first = 0; first < 3; ++first)
        for (int second = first + 1; second < 3; ++second)
            if (parsed.has(fieldOptions[first]) && parsed.has(fieldOptions[second]))
                wrong(runnerCommand(), std::string("--") + fieldOptions[first] + " and --" + fieldOptions[second] +
                                    " name two fields; give one");
    if (parsed.has("allow-unplayed") && !parsed.has("replay"))
        wrong(runnerCommand(), "--allow-unplayed goes with --replay");
    return parsed;
}

// What the runner finds relative to itself, and COMMAND's words.
struct Installation {
    std::string simulatorFolder;
    std::string defaultField;
    std::vector<std::string> commandWords;  // the demo when none is given
};

// The simulator, the default field and, without a COMMAND, the demo, each checked to be
// there.
Installation findInstallation(const uhf::command_line::Parsed& parsed)
{
    const std::string ownFolder = uhf::command_line::ownFolder();
    if (ownFolder.empty())
        fail("cannot find where " + std::string(kMe) + " lies: " + causeOf(errno));
    Installation found;
    found.simulatorFolder = relativeToRunner(ownFolder, SIMULATOR_FROM_RUNNER);
    const std::string program = relativeToRunner(ownFolder, DEMO_FROM_RUNNER);
    found.defaultField = relativeToRunner(ownFolder, DEFAULT_FIELD_FROM_RUNNER);
    for (const std::string& file : {found.simulatorFolder + "/libvt310.so.1", found.defaultField})
        if (!exists(file))
            fail(printable(file) + " is missing");
    found.commandWords = parsed.operands;
    if (found.commandWords.empty()) {
        if (!exists(program))
            fail(printable(program) + " is missing");
        found.commandWords.push_back(program);
    }
    return found;
}

// The options that name the simulator's files, as its settings, by absolute names.
void takeFileOptions(const uhf::command_line::Parsed& parsed)
{
    if (parsed.has("field"))
        setSetting(Setting::SimField, absolute(parsed.options.at("field")));
    if (parsed.has("trace"))
        setSetting(Setting::SimTrace, absolute(parsed.options.at("trace")));
    if (parsed.has("replay"))
        setSetting(Setting::SimReplay, absolute(parsed.options.at("replay")));
    // Only a fresh field has a name of its own, the fixture's, to give in messages.
    unsetSetting(Setting::SimFieldOrigin);
}

// The content of the field file --fresh-field copies.
std::string readFreshField(const std::string& fixture)
{
    std::string content;
    std::string error;
    if (!vt310storage::readRegularFile(fixture, kMaxFieldFileBytes, "a field file", content, error))
        fail("the field file " + quoted(fixture) + " to copy: " + error);
    return content;
}

// Ends the run as fail does, once the run's folder is gone.
[[noreturn]] void failAfterCleanup(RunFolder& scratch, const std::string& what)
{
    scratch.remove();
    fail(what);
}

// Where a run's scratch folder goes: TMPDIR made absolute, /tmp without it.
std::string scratchParent()
{
    const std::string tmpdir = variable("TMPDIR");
    return tmpdir.empty() ? "/tmp" : absolute(tmpdir);
}

// The scratch folder of a fresh field or a replay's status; what runs that ended before
// their cleanup left there goes first.
void makeScratchFolder(RunFolder& scratch, const std::string& tmpdir)
{
    uhf::sim_runner::sweepEndedRuns(tmpdir);
    std::string error;
    if (!scratch.make(tmpdir, error))
        fail(error);
}

// The field the simulator is to use: a fresh copy in the scratch folder, the built-in
// one, the one named, or the user's own. A replay without a field uses none.
void chooseField(const uhf::command_line::Parsed& parsed, const std::string& freshContent, RunFolder& scratch,
                 const Installation& installation, bool replay)
{
    if (parsed.has("fresh-field")) {
        if (!writeNewFile(scratch.fd(), "field.json", freshContent))
            failAfterCleanup(scratch, "cannot write the fresh copy of " + quoted(parsed.options.at("fresh-field")) +
                                          " into " + quoted(scratch.path()) + ": " + causeOf(errno));
        setSetting(Setting::SimField, scratch.path() + "/field.json");
        setSetting(Setting::SimFieldOrigin, parsed.options.at("fresh-field"));
    } else if (parsed.has("builtin-field")) {
        unsetSetting(Setting::SimField);
    } else if (settingValue(Setting::SimField).empty() && !replay) {
        setSetting(Setting::SimField, usersField(installation.defaultField));
    }
    if (settingValue(Setting::SimField).empty())
        unsetSetting(Setting::SimField);
    if (settingValue(Setting::SimTrace).empty())
        unsetSetting(Setting::SimTrace);
}

// The empty file the simulator writes how the replay ended into.
void prepareReplayStatus(RunFolder& scratch)
{
    if (!writeNewFile(scratch.fd(), "replay-status", ""))
        failAfterCleanup(scratch, "cannot write the replay's status into " + quoted(scratch.path()) + ": " +
                                      causeOf(errno));
    setSetting(Setting::SimReplayStatus, scratch.path() + "/replay-status");
}

// The simulator goes first, ahead of any libvt310.so.1 the system has; an empty element
// would stand for the current directory, so none is added.
void putSimulatorFirst(const std::string& simulatorFolder)
{
    const std::string libraryPath = variable("LD_LIBRARY_PATH");
    setVariable("LD_LIBRARY_PATH", libraryPath.empty() ? simulatorFolder : simulatorFolder + ":" + libraryPath);
}

// Runs COMMAND, behind the emulator when one is set; its exit status, or 1 when it
// exited 0 but a replay did not end complete.
int runAndJudge(const std::vector<std::string>& commandWords, const RunFolder& scratch, bool replay,
               bool allowUnplayed)
{
    std::vector<std::string> words = emulatorWords();
    const bool emulated = !words.empty();
    words.insert(words.end(), commandWords.begin(), commandWords.end());
    const uhf::sim_runner::Outcome outcome = uhf::sim_runner::runCommand(words, kMe, emulated);
    if (!outcome.ran || outcome.status != 0 || !replay)
        return outcome.status;
    const std::string shortfall = replayShortfall(scratch.fd(), allowUnplayed);
    if (shortfall.empty())
        return outcome.status;
    std::fprintf(stderr, "%s: the replay did not end complete: %s\n", kMe, shortfall.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    uhf::sim_runner::takeOverSignals();
    const uhf::command_line::Parsed parsed = readCommandLine(argc, argv);
    if (parsed.exitNow)
        return parsed.status;
    const Installation installation = findInstallation(parsed);

    takeFileOptions(parsed);
    const bool replay = !settingValue(Setting::SimReplay).empty();
    const bool freshField = parsed.has("fresh-field");
    const std::string freshContent = freshField ? readFreshField(parsed.options.at("fresh-field")) : "";
    const std::string tmpdir = scratchParent();
    RunFolder scratch;
    if (freshField || replay)
        makeScratchFolder(scratch, tmpdir);
    chooseField(parsed, freshContent, scratch, installation, replay);
    if (replay)
        prepareReplayStatus(scratch);
    putSimulatorFirst(installation.simulatorFolder);

    // A signal that came during the set-up ends the run before COMMAND starts.
    if (const int signal = uhf::sim_runner::endingSignalPending()) {
        scratch.remove();
        return 128 + signal;
    }
    const int status = runAndJudge(installation.commandWords, scratch, replay, parsed.has("allow-unplayed"));
    scratch.remove();
    // A signal that came as the run was cleaned up is reported as the run's end.
    if (const int signal = uhf::sim_runner::endingSignalPending())
        return 128 + signal;
    return status;
}
