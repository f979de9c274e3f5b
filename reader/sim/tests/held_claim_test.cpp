// SPDX-License-Identifier: MIT
// What a claim of the field file keeps to while a run holds it, and which files no run
// rewrites, through the real programs. A run is paused between the load of its field
// and its save without timing: its trace is a FIFO this test has filled, so the run's
// first trace line, written after its claim and load, waits until the test drains the
// FIFO; the test knows the load is done from inotify (the field file closed after
// reading). Meanwhile the test removes the lock, swaps the folder or runs a second
// program, then lets the first one go on.
#include "console_fixture.h"
#include "field_builder.h"
#include "on_simulator.h"
#include "other_user.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kTag = "3008";
const std::string kField = FieldBuilder().tag(kTag, "A0A1A2A3A4A5A6A7A8A9").json();
const std::string kListing = kMenu + tagCount(1) + epcListing({kTag});
const std::string kWritten = kMenu + kWriteAnnouncement + epcListing({kTag}) + kWriteSuccess;
const std::string kNotWritten = kMenu + kWriteAnnouncement + epcListing({kTag}) + kWriteError;

bool exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// A scratch folder of this test's own.
class Scratch : public ScratchFolder {
public:
    Scratch() : ScratchFolder("uhf-claim") {}
};

// The demo run with `input`: the build tree's, or `demo`, the words of another run of it.
ProcessResult runDemo(const std::string& input, const std::vector<std::string>& env,
                      const std::vector<std::string>& prefix = {}, const std::vector<std::string>& demo = {})
{
    ProcessOptions options;
    options.input = input;
    options.env = env;
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE", "VT310_SIM_REPLAY", "VT310_RECORD"};
    std::vector<std::string> command = prefix;
    for (const std::string& word : demo.empty() ? targetCommand(UHF_DEMO_PROGRAM) : demo)
        command.push_back(word);
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut) << "the run waited";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result;
}

ProcessResult runCapture(const std::string& target, const std::string& source,
                         const std::vector<std::string>& prefix = {})
{
    ProcessOptions options;
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + source});
    options.unset = {"VT310_SIM_TRACE", "VT310_SIM_REPLAY", "VT310_RECORD"};
    std::vector<std::string> command = prefix;
    for (const std::string& word : targetCommand(UHF_CAPTURE_PROGRAM))
        command.push_back(word);
    command.push_back(target);
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut) << "the capture waited";
    return result;
}

void expectOneLine(const std::string& err, const std::string& part)
{
    EXPECT_NE(err.find(part), std::string::npos) << err;
    EXPECT_TRUE(!err.empty() && err.find('\n') == err.size() - 1) << "not one line: " << err;
}

// The demo run with `input` on the field `field`, paused once it has claimed and loaded
// it: the test's `meanwhile` runs then, and the run goes on once it returns.
ProcessResult runPausedAfterItsLoad(Scratch& scratch, const std::string& field, const std::string& input,
                                    const std::function<void()>& meanwhile)
{
    const std::string trace = scratch.path("trace.fifo");
    EXPECT_EQ(mkfifo(trace.c_str(), 0600), 0);
    const int drain = open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fill = open(trace.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(drain, 0);
    EXPECT_GE(fill, 0);
    // A full FIFO: the run's first trace line waits until the test reads.
    fcntl(fill, F_SETPIPE_SZ, 4096);
    const std::string filler(4096, '#');
    while (write(fill, filler.data(), filler.size()) > 0 || errno == EINTR) {
    }
    EXPECT_EQ(errno, EAGAIN);
    while (write(fill, filler.data(), 1) > 0) {
    }

    const int events = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(events, 0);
    EXPECT_GE(inotify_add_watch(events, field.c_str(), IN_CLOSE_NOWRITE), 0) << field;

    ProcessResult first;
    std::thread run([&] { first = runDemo(input, {"VT310_SIM_FIELD=" + field, "VT310_SIM_TRACE=" + trace}); });
    // The field file read and closed: the claim is taken, and the load done.
    pollfd ready{events, POLLIN, 0};
    const bool loaded = poll(&ready, 1, 120000) == 1;
    EXPECT_TRUE(loaded) << "the run never read its field";
    if (loaded)
        meanwhile();
    // Let it go on: with the test's writing end closed, the FIFO ends when the run ends.
    close(fill);
    fcntl(drain, F_SETFL, 0);
    char buffer[65536];
    while (read(drain, buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
    run.join();
    close(drain);
    close(events);
    return first;
}

// --- the rows ---

const std::string kOneTagForEpc = FieldBuilder().tag(kTag, "A0A1A2A3A4A5A6A7A8A9").json();

// While a run holds the reader, its lock goes (removed, or another file moved over it)
// and a second run claims the reader and changes the EPC: the second run's change is
// kept, the first run's save is refused, naming its lock.
void lockGoneWhileHeld(Scratch& scratch, bool replaced)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kOneTagForEpc);
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] {
        if (replaced) {
            writeFile(scratch.path("other"), "");
            ASSERT_EQ(rename(scratch.path("other").c_str(), (field + ".lock").c_str()), 0);
        } else {
            ASSERT_EQ(unlink((field + ".lock").c_str()), 0);
        }
        const ProcessResult second = runDemo("5\n", {"VT310_SIM_FIELD=" + field});
        EXPECT_EQ(second.out, kMenu + kEpcAnnouncement + kEpcOk);
        EXPECT_EQ(second.err, "");
    });
    EXPECT_EQ(first.out, kNotWritten);
    expectOneLine(first.err, "vt310-sim: field file '" + field + "': cannot save: the lock file '" + field +
                                 ".lock' was removed or replaced while this run held it; the change is not kept");
    const std::string kept = readFile(field);
    EXPECT_NE(kept.find("12345678"), std::string::npos) << "the second run's EPC was lost: " << kept;
    EXPECT_EQ(kept.find("00112233445566778899"), std::string::npos) << kept;
    EXPECT_FALSE(exists(field + ".saving"));
}

// As above, and the second run is killed at the rename of its save, leaving its
// temporary file: the first run neither renames it over the field nor removes it; the
// next run clears it.
void lockGoneAndTheSecondRunKilledInItsSave(Scratch& scratch)
{
    const std::string strace = UHF_STRACE_PROGRAM;
    if (strace.empty())
        GTEST_SKIP() << "strace follows native processes only";
    const std::string field = scratch.path("field.json");
    writeFile(field, kOneTagForEpc);
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] {
        ASSERT_EQ(unlink((field + ".lock").c_str()), 0);
        ProcessOptions options;
        options.input = "5\n";
        options.env = {"VT310_SIM_FIELD=" + field};
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
        options.unset = {"VT310_SIM_TRACE"};
        std::vector<std::string> command = {strace, "-o", "/dev/null", "-e", "inject=renameat,renameat2:signal=KILL"};
        for (const std::string& word : targetCommand(UHF_DEMO_PROGRAM))
            command.push_back(word);
        const ProcessResult killed = runProcess(command, options);
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        ASSERT_TRUE(exists(field + ".saving"));
    });
    EXPECT_EQ(first.out, kNotWritten);
    expectOneLine(first.err, "was removed or replaced while this run held it");
    EXPECT_EQ(readFile(field), kOneTagForEpc) << "a save that was not kept reached the field";
    const ProcessResult next = runDemo("1\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(next.out, kListing);
    EXPECT_FALSE(exists(field + ".saving")) << "the killed run's temporary file was left";
}

// A capture in the second run's place: its field is kept, the first run's save refused.
void lockGoneAndACaptureMeanwhile(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kOneTagForEpc);
    const std::string source = scratch.path("source.json");
    writeFile(source, FieldBuilder().tag("4444").json());
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] {
        ASSERT_EQ(unlink((field + ".lock").c_str()), 0);
        const ProcessResult capture = runCapture(field, source);
        EXPECT_EQ(capture.exitStatus, 0) << capture.err;
        EXPECT_NE(capture.out.find("1 tag captured"), std::string::npos) << capture.out;
    });
    EXPECT_EQ(first.out, kNotWritten);
    expectOneLine(first.err, "was removed or replaced while this run held it");
    EXPECT_NE(readFile(field).find("4444"), std::string::npos) << "the capture was overwritten: " << readFile(field);
}

// While a run holds the reader, the field's folder is renamed and a symbolic link to
// another folder takes its name: the run's change goes into the field it loaded, in the
// folder it holds, and the other folder is left alone.
void folderSwappedForALink(Scratch& scratch)
{
    fs::create_directory(scratch.path("fields"));
    fs::create_directory(scratch.path("elsewhere"));
    const std::string field = scratch.path("fields/field.json");
    writeFile(field, kField);
    writeFile(scratch.path("elsewhere/field.json"), kField);
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] {
        ASSERT_EQ(rename(scratch.path("fields").c_str(), scratch.path("moved").c_str()), 0);
        ASSERT_EQ(symlink(scratch.path("elsewhere").c_str(), scratch.path("fields").c_str()), 0);
    });
    EXPECT_EQ(first.out, kWritten);
    EXPECT_EQ(first.err, "");
    EXPECT_NE(readFile(scratch.path("moved/field.json")).find("00112233445566778899"), std::string::npos)
        << "the change missed the field the run loaded";
    EXPECT_EQ(readFile(scratch.path("elsewhere/field.json")), kField);
    EXPECT_FALSE(exists(scratch.path("elsewhere/field.json.lock")));
    EXPECT_FALSE(exists(scratch.path("elsewhere/field.json.saving")));
}

// While a run holds the reader, the field is rewritten in place by another program: the
// run's save is refused rather than undo that.
void fieldChangedWhileHeld(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string other = FieldBuilder().tag(kTag, "B0B1B2B3B4B5B6B7B8B9").tag("5555").json();
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] { writeFile(field, other); });
    EXPECT_EQ(first.out, kNotWritten);
    expectOneLine(first.err, "cannot save: the file was replaced or changed since this run read it");
    EXPECT_EQ(readFile(field), other);
}

// A field of mode 0444 in a folder of mode 0555, with no lock file: listed and read,
// never rewritten, and nothing made beside it, by root (who may write anything) and by
// another user alike.
void readOnlyFieldInReadOnlyFolder(Scratch& scratch, const std::vector<std::string>& demo)
{
    fs::create_directory(scratch.path("shipped"));
    const std::string field = scratch.path("shipped/field.json");
    writeFile(field, kField);
    ASSERT_EQ(chmod(field.c_str(), 0444), 0);
    ASSERT_EQ(chmod(scratch.path("shipped").c_str(), 0555), 0);
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};
    const ProcessResult list = runDemo("1\n", env, {}, demo);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemo("3\n", env, {}, demo);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "': cannot save: cannot create lock file '" + field + ".lock': the folder '" +
                                 scratch.path("shipped") + "' is read-only (mode 0555); the change is not kept");
    EXPECT_EQ(readFile(field), kField);
    EXPECT_FALSE(exists(field + ".lock"));
    EXPECT_FALSE(exists(field + ".saving"));
}

// A field of mode 0444 in a folder that may be written: its lock is taken, the field is
// never rewritten, by root too.
void readOnlyFieldInWritableFolder(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    ASSERT_EQ(chmod(field.c_str(), 0444), 0);
    const ProcessResult write = runDemo("3\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "': cannot save: the file is read-only (mode 0444); the change is not kept");
    EXPECT_EQ(readFile(field), kField);
    EXPECT_FALSE(exists(field + ".saving"));
}

// A temporary file that a live run holds (flocked, as a save in progress holds its
// own): the next run neither removes it nor renames it, and its change is refused.
void temporaryFileOfALiveRun(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string temporary = field + ".saving";
    writeFile(temporary, "{\"tags\": [");
    const int held = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ino_t before = inodeOf(temporary);
    const ProcessResult write = runDemo("3\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "cannot save: the temporary file '" + temporary +
                                 "' is being written by another run; the change is not kept");
    EXPECT_EQ(inodeOf(temporary), before);
    EXPECT_EQ(readFile(field), kField);
    close(held);
    // Its writer gone, the next run clears it and saves.
    EXPECT_EQ(runDemo("3\n", {"VT310_SIM_FIELD=" + field}).out, kWritten);
    EXPECT_FALSE(exists(temporary));
}

// A field with two names: listed, but a change would split the names, and is refused.
void fieldWithTwoNames(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    ASSERT_EQ(link(field.c_str(), scratch.path("second-name.json").c_str()), 0);
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};
    EXPECT_EQ(runDemo("1\n", env).out, kListing);
    const ProcessResult write = runDemo("3\n", env);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "': cannot save: the file has 2 names (hard links); replacing it would split them; "
                             "the change is not kept");
    EXPECT_EQ(inodeOf(field), inodeOf(scratch.path("second-name.json")));
    EXPECT_EQ(readFile(field), kField);
    // The capture program keeps to the same rule.
    const std::string source = scratch.path("source.json");
    writeFile(source, FieldBuilder().tag("4444").json());
    const ProcessResult capture = runCapture(field, source);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "cannot write '" + field + "': cannot save: the file has 2 names (hard links)");
    EXPECT_EQ(inodeOf(field), inodeOf(scratch.path("second-name.json")));
    EXPECT_EQ(readFile(field), kField);
}

// A capture onto a name the simulator owns, while the field is held: refused, the file
// left as it is.
void captureOntoAnOwnedName(Scratch& scratch, const std::string& suffix, const std::string& what)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string target = field + suffix;
    writeFile(target, "");
    const ino_t before = inodeOf(target);
    const std::string source = scratch.path("source.json");
    writeFile(source, FieldBuilder().tag("4444").json());
    const ProcessResult capture = runCapture(target, source);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "uhf-field-capture: cannot write '" + target + "': is the " + what + " file of '" +
                                   field + "'; not written");
    EXPECT_EQ(inodeOf(target), before);
    EXPECT_EQ(readFile(target), "");
    // The simulator's own field named to the capture as its source: its lock refused too.
    const ProcessResult fromField = runCapture(field + ".lock", field);
    EXPECT_EQ(fromField.exitStatus, 1);
    expectOneLine(fromField.err, "is the lock file of the field file '" + field + "'; not written");
}

// A trace named as the field's temporary file: refused at its opening, the change kept.
void traceNamedTheTemporary(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string trace = field + ".saving";
    const ProcessResult write = runDemo("3\n", {"VT310_SIM_FIELD=" + field, "VT310_SIM_TRACE=" + trace});
    EXPECT_EQ(write.out, kWritten);
    expectOneLine(write.err, "vt310-sim: trace file '" + trace + "': is the temporary file of the field file '" +
                                 field + "'; not written");
    EXPECT_NE(readFile(field).find("00112233445566778899"), std::string::npos);
    EXPECT_FALSE(exists(trace));
}

// A save larger than the process's file size limit: refused before anything is written,
// the program goes on (status 0 for the demo) and leaves no temporary file.
const std::vector<std::string> kFileSizeLimit2KiB = {"/bin/sh", "-c", "ulimit -f 4; exec \"$@\"", "sh"};
const std::string kLargeField = FieldBuilder().tag(kTag, std::string(2 * 1024, 'F')).json();

void saveOverTheFileSizeLimit(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kLargeField);
    const ProcessResult write = runDemo("3\n", {"VT310_SIM_FIELD=" + field}, kFileSizeLimit2KiB);
    EXPECT_EQ(write.signal, 0);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "bytes, over this process's file size limit of 2048 bytes (RLIMIT_FSIZE, ulimit -f); "
                             "the change is not kept");
    EXPECT_EQ(readFile(field), kLargeField);
    EXPECT_FALSE(exists(field + ".saving"));

    // A capture reads at most 765 bytes a tag: three tags make a file of some 5 KB.
    const std::string source = scratch.path("source.json");
    writeFile(source, FieldBuilder()
                          .tag("1111", std::string(2 * 760, 'A'))
                          .tag("2222", std::string(2 * 760, 'B'))
                          .tag("3333", std::string(2 * 760, 'C'))
                          .json());
    const std::string target = scratch.path("captured.json");
    const ProcessResult capture = runCapture(target, source, kFileSizeLimit2KiB);
    EXPECT_EQ(capture.signal, 0);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "cannot write '" + target + "': cannot save: ");
    EXPECT_NE(capture.err.find("file size limit of 2048 bytes"), std::string::npos) << capture.err;
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(target + ".saving"));
}

// A field whose name leaves no room for the suffix of its lock or temporary file: it is
// listed without a lock, and a change is refused naming the file and the limit.
void nameTooLongForItsFiles(Scratch& scratch, int nameBytes)
{
    const std::string name = std::string(static_cast<std::size_t>(nameBytes - 5), 'f') + ".json";
    const std::string field = scratch.path(name);
    writeFile(field, kField);
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};
    const ProcessResult list = runDemo("1\n", env);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemo("3\n", env);
    EXPECT_EQ(write.out, kNotWritten);
    const bool lockFits = nameBytes + 5 <= NAME_MAX;
    const std::string suffix = lockFits ? ".saving" : ".lock";
    expectOneLine(write.err, "cannot save: its " + std::string(lockFits ? "temporary" : "lock") + " file '" + field +
                                 suffix + "' would have a name of " + std::to_string(nameBytes + suffix.size()) +
                                 " bytes, over the system's limit of 255 (NAME_MAX); the change is not kept");
    EXPECT_EQ(write.err.find("exists"), std::string::npos) << write.err;
    EXPECT_EQ(readFile(field), kField);
}

// A field whose path is a few bytes short of PATH_MAX, in folders nested to reach it.
void pathNearPathMax(Scratch& scratch)
{
    std::string folder = scratch.dir();
    const std::string step(200, 'd');
    while (folder.size() + 1 + step.size() + 1 + 12 < PATH_MAX - 3) {
        folder += "/" + step;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder.size();
    }
    const std::size_t room = PATH_MAX - 4 - folder.size() - 1;  // the field's path: PATH_MAX - 3 bytes with its end
    const std::string field = folder + "/" + std::string(room - 5, 'f') + ".json";
    ASSERT_EQ(field.size() + 1, static_cast<std::size_t>(PATH_MAX - 3));
    writeFile(field, kField);
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};
    const ProcessResult list = runDemo("1\n", env);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemo("3\n", env);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "cannot save: its lock file '" + field + ".lock' would have a path of " +
                                 std::to_string(field.size() + 6) + " bytes with its end, over the system's limit of " +
                                 std::to_string(PATH_MAX) + " (PATH_MAX); the change is not kept");
    EXPECT_EQ(readFile(field), kField);
}

// The field given as a pipe (`<(cat field.json)`): listed, and a change refused as one to
// a pipe; a capture onto a pipe is refused so.
// cat's own complaint, when the program ends before it has written the whole field into
// the pipe (the capture refuses the pipe without reading it), is not the program's.
const std::vector<std::string> kFieldOnDescriptor3 = {"bash", "-c", "exec \"$@\" 3< <(cat \"$0\" 2>/dev/null)"};

void fieldIsAPipe(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    std::vector<std::string> prefix = kFieldOnDescriptor3;
    prefix.push_back(field);
    const ProcessResult list = runDemo("1\n", {"VT310_SIM_FIELD=/dev/fd/3"}, prefix);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemo("3\n", {"VT310_SIM_FIELD=/dev/fd/3"}, prefix);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "vt310-sim: field file '/dev/fd/3': cannot save: it is a pipe, not a regular file; "
                             "the change is not kept");
    EXPECT_EQ(readFile(field), kField);

    const ProcessResult capture = runCapture("/dev/fd/3", field, prefix);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "uhf-field-capture: cannot write '/dev/fd/3': cannot save: it is a pipe, not a regular file");
}

// A name with control characters is shown escaped, on one line.
void controlCharactersInANameAreEscaped(Scratch& scratch)
{
    const std::string field = scratch.path("a\nb\x1b.json");
    ASSERT_EQ(mkfifo(field.c_str(), 0644), 0);
    const ProcessResult list = runDemo("1\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(list.out, kMenu + kOpenFail);
    expectOneLine(list.err, "vt310-sim: field file '" + scratch.path("a\\nb\\x1B.json") + "': is a FIFO");
}

struct ClaimCase {
    const char* name;
    std::function<void(Scratch&)> check;
};

void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

const ClaimCase kCases[] = {
    {"lock removed while held", [](Scratch& s) { lockGoneWhileHeld(s, false); }},
    {"lock replaced while held", [](Scratch& s) { lockGoneWhileHeld(s, true); }},
    {"lock removed and the second run killed in its save", lockGoneAndTheSecondRunKilledInItsSave},
    {"lock removed and a capture meanwhile", lockGoneAndACaptureMeanwhile},
    {"folder swapped for a link while held", folderSwappedForALink},
    {"field changed while held", fieldChangedWhileHeld},
    {"read only field in a read only folder", [](Scratch& s) { readOnlyFieldInReadOnlyFolder(s, {}); }},
    {"read only field in a read only folder as nobody",
     [](Scratch& s) {
         OTHER_USER_OR_SKIP(s, other);
         readOnlyFieldInReadOnlyFolder(s, other.demoCommand());
     }},
    {"read only field in a writable folder", readOnlyFieldInWritableFolder},
    {"field with two names", fieldWithTwoNames},
    {"temporary file of a live run", temporaryFileOfALiveRun},
    {"capture onto the lock", [](Scratch& s) { captureOntoAnOwnedName(s, ".lock", "lock"); }},
    {"capture onto the temporary file", [](Scratch& s) { captureOntoAnOwnedName(s, ".saving", "temporary"); }},
    {"trace named the temporary file", traceNamedTheTemporary},
    {"save over the file size limit", saveOverTheFileSizeLimit},
    {"name of 249 bytes", [](Scratch& s) { nameTooLongForItsFiles(s, 249); }},
    {"name of 250 bytes", [](Scratch& s) { nameTooLongForItsFiles(s, 250); }},
    {"name of 251 bytes", [](Scratch& s) { nameTooLongForItsFiles(s, 251); }},
    {"name of 255 bytes", [](Scratch& s) { nameTooLongForItsFiles(s, 255); }},
    {"path near PATH_MAX", pathNearPathMax},
    {"field is a pipe", fieldIsAPipe},
    {"control characters in a name are escaped", controlCharactersInANameAreEscaped},
};

class HeldClaim : public testing::TestWithParam<ClaimCase> {};

TEST_P(HeldClaim, KeepsToTheFileItFound)
{
    Scratch scratch;
    GetParam().check(scratch);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldClaim, testing::ValuesIn(kCases), uhf_testing::rowName<ClaimCase>);

}  // namespace
