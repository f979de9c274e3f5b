// SPDX-License-Identifier: MIT
// What a claim of the field file keeps to while a run holds it, and which files no run
// rewrites, through the demo. A run is paused between the load of its field and its save
// without timing (paused_run.h); meanwhile the test removes the lock, swaps the folder or
// runs a second program, then lets the first one go on. The capture program's share of
// the same rules is tested beside it (tools/capture/tests/capture_claim_test.cpp).
#include "console_fixture.h"
#include "field_builder.h"
#include "file_checks.h"
#include "other_user.h"
#include "paused_run.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using filechecks::exists;
using filechecks::expectOneLine;
using filechecks::inodeOf;

namespace fs = std::filesystem;

const std::string kTag = "3008";
const std::string kField = FieldBuilder().tag(kTag, "A0A1A2A3A4A5A6A7A8A9").json();
const std::string kListing = kMenu + tagCount(1) + epcListing({kTag});
const std::string kWritten = kMenu + kWriteAnnouncement + epcListing({kTag}) + kWriteSuccess;
const std::string kNotWritten = kMenu + kWriteAnnouncement + epcListing({kTag}) + kWriteError;

// Each test has a scratch folder of its own.
class HeldClaim : public testing::Test {
protected:
    ScratchFolder scratch{"uhf-claim"};
};

// While a run holds the reader, its lock goes (removed, or another file moved over it)
// and a second run claims the reader and changes the EPC: the second run's change is
// kept, the first run's save is refused, naming its lock.
void expectTheSecondRunsChangeKept(const ScratchFolder& scratch, bool replaced)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] {
        if (replaced) {
            writeFile(scratch.path("other"), "");
            ASSERT_EQ(rename(scratch.path("other").c_str(), (field + ".lock").c_str()), 0);
        } else {
            ASSERT_EQ(unlink((field + ".lock").c_str()), 0);
        }
        const ProcessResult second = runDemoToItsEnd("5\n", {"VT310_SIM_FIELD=" + field});
        EXPECT_EQ(second.out, kMenu + kEpcAnnouncement + kEpcOk);
        EXPECT_EQ(second.err, "");
    });
    EXPECT_EQ(first.out, kNotWritten);
    expectOneLine(first.err, "vt310-sim: field file '" + field + "': cannot save: the lock file '" + field +
                                 ".lock' was removed or replaced while this run held it; the change is not kept");
    const std::string kept = contentOf(field);
    EXPECT_NE(kept.find("12345678"), std::string::npos) << "the second run's EPC was lost: " << kept;
    EXPECT_EQ(kept.find("00112233445566778899"), std::string::npos) << kept;
    EXPECT_FALSE(exists(field + ".saving"));
}

TEST_F(HeldClaim, RefusesTheSaveOfARunWhoseLockWasRemoved)
{
    expectTheSecondRunsChangeKept(scratch, false);
}

TEST_F(HeldClaim, RefusesTheSaveOfARunWhoseLockWasReplaced)
{
    expectTheSecondRunsChangeKept(scratch, true);
}

// As above, and the second run is killed at the rename of its save, leaving its
// temporary file: the first run neither renames it over the field nor removes it; the
// next run clears it.
TEST_F(HeldClaim, LeavesTheTemporaryFileOfARunKilledInItsSaveToTheNextRun)
{
    const std::string strace = UHF_STRACE_PROGRAM;
    if (strace.empty())
        GTEST_SKIP() << "strace follows native processes only";
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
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
    EXPECT_EQ(contentOf(field), kField) << "a save that was not kept reached the field";
    const ProcessResult next = runDemoToItsEnd("1\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(next.out, kListing);
    EXPECT_FALSE(exists(field + ".saving")) << "the killed run's temporary file was left";
}

// While a run holds the reader, the field's folder is renamed and a symbolic link to
// another folder takes its name: the run's change goes into the field it loaded, in the
// folder it holds, and the other folder is left alone.
TEST_F(HeldClaim, SavesIntoTheFolderItHoldsWhenALinkTakesItsName)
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
    EXPECT_NE(contentOf(scratch.path("moved/field.json")).find("00112233445566778899"), std::string::npos)
        << "the change missed the field the run loaded";
    EXPECT_EQ(contentOf(scratch.path("elsewhere/field.json")), kField);
    EXPECT_FALSE(exists(scratch.path("elsewhere/field.json.lock")));
    EXPECT_FALSE(exists(scratch.path("elsewhere/field.json.saving")));
}

// While a run holds the reader, the field is rewritten in place by another program: the
// run's save is refused rather than undo that.
TEST_F(HeldClaim, RefusesToUndoAChangeMadeWhileItHeldTheField)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string other = FieldBuilder().tag(kTag, "B0B1B2B3B4B5B6B7B8B9").tag("5555").json();
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] { writeFile(field, other); });
    EXPECT_EQ(first.out, kNotWritten);
    expectOneLine(first.err, "cannot save: the file was replaced or changed since this run read it");
    EXPECT_EQ(contentOf(field), other);
}

// A field of mode 0444 in a folder of mode 0555, with no lock file: listed and read,
// never rewritten, and nothing made beside it, by root (who may write anything) and by
// another user alike; `demo` runs the demo as one of them.
void expectAReadOnlyFieldInAReadOnlyFolderKept(const ScratchFolder& scratch, const std::vector<std::string>& demo)
{
    fs::create_directory(scratch.path("shipped"));
    const std::string field = scratch.path("shipped/field.json");
    writeFile(field, kField);
    ASSERT_EQ(chmod(field.c_str(), 0444), 0);
    ASSERT_EQ(chmod(scratch.path("shipped").c_str(), 0555), 0);
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};
    const ProcessResult list = runDemoToItsEnd("1\n", env, {}, demo);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemoToItsEnd("3\n", env, {}, demo);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "': cannot save: cannot create lock file '" + field + ".lock': the folder '" +
                                 scratch.path("shipped") + "' is read-only (mode 0555); the change is not kept");
    EXPECT_EQ(contentOf(field), kField);
    EXPECT_FALSE(exists(field + ".lock"));
    EXPECT_FALSE(exists(field + ".saving"));
}

TEST_F(HeldClaim, NeverRewritesAReadOnlyFieldInAReadOnlyFolder)
{
    expectAReadOnlyFieldInAReadOnlyFolderKept(scratch, {});
}

TEST_F(HeldClaim, NeverRewritesAReadOnlyFieldInAReadOnlyFolderAsAnotherUser)
{
    OTHER_USER_OR_SKIP(scratch, other);
    expectAReadOnlyFieldInAReadOnlyFolderKept(scratch, other.demoCommand());
}

// A field of mode 0444 in a folder that may be written: its lock is taken, the field is
// never rewritten, by root too.
TEST_F(HeldClaim, NeverRewritesAReadOnlyFieldInAWritableFolder)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    ASSERT_EQ(chmod(field.c_str(), 0444), 0);
    const ProcessResult write = runDemoToItsEnd("3\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "': cannot save: the file is read-only (mode 0444); the change is not kept");
    EXPECT_EQ(contentOf(field), kField);
    EXPECT_FALSE(exists(field + ".saving"));
}

// A temporary file that a live run holds (flocked, as a save in progress holds its
// own): the next run neither removes it nor renames it, and its change is refused.
TEST_F(HeldClaim, LeavesTheTemporaryFileOfALiveRun)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string temporary = field + ".saving";
    writeFile(temporary, "{\"tags\": [");
    const int held = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ino_t before = inodeOf(temporary);
    const ProcessResult write = runDemoToItsEnd("3\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "cannot save: the temporary file '" + temporary +
                                 "' is being written by another run; the change is not kept");
    EXPECT_EQ(inodeOf(temporary), before);
    EXPECT_EQ(contentOf(field), kField);
    close(held);
    // Its writer gone, the next run clears it and saves.
    EXPECT_EQ(runDemoToItsEnd("3\n", {"VT310_SIM_FIELD=" + field}).out, kWritten);
    EXPECT_FALSE(exists(temporary));
}

// A field with two names: listed, but a change would split the names, and is refused.
TEST_F(HeldClaim, RefusesToSplitAFieldWithTwoNames)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    ASSERT_EQ(link(field.c_str(), scratch.path("second-name.json").c_str()), 0);
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};
    EXPECT_EQ(runDemoToItsEnd("1\n", env).out, kListing);
    const ProcessResult write = runDemoToItsEnd("3\n", env);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "': cannot save: the file has 2 names (hard links); replacing it would split them; "
                             "the change is not kept");
    EXPECT_EQ(inodeOf(field), inodeOf(scratch.path("second-name.json")));
    EXPECT_EQ(contentOf(field), kField);
}

// A trace named as the field's temporary file: refused at its opening, the change kept.
TEST_F(HeldClaim, RefusesATraceNamedAsTheTemporaryFile)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string trace = field + ".saving";
    const ProcessResult write = runDemoToItsEnd("3\n", {"VT310_SIM_FIELD=" + field, "VT310_SIM_TRACE=" + trace});
    EXPECT_EQ(write.out, kWritten);
    expectOneLine(write.err, "vt310-sim: trace file '" + trace + "': is the temporary file of the field file '" +
                                 field + "'; not written");
    EXPECT_NE(contentOf(field).find("00112233445566778899"), std::string::npos);
    EXPECT_FALSE(exists(trace));
}

// A save larger than the process's file size limit: refused before anything is written,
// the program goes on (status 0) and leaves no temporary file.
TEST_F(HeldClaim, RefusesASaveOverTheFileSizeLimit)
{
    const std::vector<std::string> fileSizeLimit2KiB = {"/bin/sh", "-c", "ulimit -f 4; exec \"$@\"", "sh"};
    const std::string largeField = FieldBuilder().tag(kTag, std::string(2 * 1024, 'F')).json();
    const std::string field = scratch.path("field.json");
    writeFile(field, largeField);
    const ProcessResult write = runDemoToItsEnd("3\n", {"VT310_SIM_FIELD=" + field}, fileSizeLimit2KiB);
    EXPECT_EQ(write.signal, 0);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "bytes, over this process's file size limit of 2048 bytes (RLIMIT_FSIZE, ulimit -f); "
                             "the change is not kept");
    EXPECT_EQ(contentOf(field), largeField);
    EXPECT_FALSE(exists(field + ".saving"));
}

// A field whose name leaves no room for the suffix of its lock or temporary file: it is
// listed without a lock, and a change is refused naming the file and the limit. The rows
// are the lengths of the field's name in bytes, around NAME_MAX less each suffix.
struct NameLengthCase {
    const char* name;
    int nameBytes;
};

void PrintTo(const NameLengthCase& c, std::ostream* os)
{
    *os << c.name;
}

const NameLengthCase kNameLengths[] = {
    {"name of 249 bytes", 249},
    {"name of 250 bytes", 250},
    {"name of 251 bytes", 251},
    {"name of 255 bytes", 255},
};

class FieldNameNearNameMax : public HeldClaim, public testing::WithParamInterface<NameLengthCase> {};

TEST_P(FieldNameNearNameMax, IsListedButNeverRewritten)
{
    const int nameBytes = GetParam().nameBytes;
    const std::string name = std::string(static_cast<std::size_t>(nameBytes - 5), 'f') + ".json";
    const std::string field = scratch.path(name);
    writeFile(field, kField);
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};
    const ProcessResult list = runDemoToItsEnd("1\n", env);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemoToItsEnd("3\n", env);
    EXPECT_EQ(write.out, kNotWritten);
    const bool lockFits = nameBytes + 5 <= NAME_MAX;
    const std::string suffix = lockFits ? ".saving" : ".lock";
    expectOneLine(write.err, "cannot save: its " + std::string(lockFits ? "temporary" : "lock") + " file '" + field +
                                 suffix + "' would have a name of " + std::to_string(nameBytes + suffix.size()) +
                                 " bytes, over the system's limit of 255 (NAME_MAX); the change is not kept");
    EXPECT_EQ(write.err.find("exists"), std::string::npos) << write.err;
    EXPECT_EQ(contentOf(field), kField);
}

INSTANTIATE_TEST_SUITE_P(HeldClaim, FieldNameNearNameMax, testing::ValuesIn(kNameLengths),
                         uhf_testing::rowName<NameLengthCase>);

// A field whose path is a few bytes short of PATH_MAX, in folders nested to reach it.
TEST_F(HeldClaim, NeverRewritesAFieldWhosePathIsNearPathMax)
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
    const ProcessResult list = runDemoToItsEnd("1\n", env);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemoToItsEnd("3\n", env);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "cannot save: its lock file '" + field + ".lock' would have a path of " +
                                 std::to_string(field.size() + 6) + " bytes with its end, over the system's limit of " +
                                 std::to_string(PATH_MAX) + " (PATH_MAX); the change is not kept");
    EXPECT_EQ(contentOf(field), kField);
}

// The field given as a pipe (`<(cat field.json)`): listed, and a change refused as one to
// a pipe.
TEST_F(HeldClaim, ListsAFieldGivenAsAPipeAndNeverWritesIt)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::vector<std::string> fieldOnDescriptor3 = {"bash", "-c", "exec \"$@\" 3< <(cat \"$0\" 2>/dev/null)",
                                                         field};
    const ProcessResult list = runDemoToItsEnd("1\n", {"VT310_SIM_FIELD=/dev/fd/3"}, fieldOnDescriptor3);
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult write = runDemoToItsEnd("3\n", {"VT310_SIM_FIELD=/dev/fd/3"}, fieldOnDescriptor3);
    EXPECT_EQ(write.out, kNotWritten);
    expectOneLine(write.err, "vt310-sim: field file '/dev/fd/3': cannot save: it is a pipe, not a regular file; "
                             "the change is not kept");
    EXPECT_EQ(contentOf(field), kField);
}

// A name with control characters is shown escaped, on one line.
TEST_F(HeldClaim, EscapesControlCharactersInTheNameItShows)
{
    const std::string field = scratch.path("a\nb\x1b.json");
    ASSERT_EQ(mkfifo(field.c_str(), 0644), 0);
    const ProcessResult list = runDemoToItsEnd("1\n", {"VT310_SIM_FIELD=" + field});
    EXPECT_EQ(list.out, kMenu + kOpenFail);
    expectOneLine(list.err, "vt310-sim: field file '" + scratch.path("a\\nb\\x1B.json") + "': is a FIFO");
}

}  // namespace
