// SPDX-License-Identifier: MIT
// The capture program keeps to the rules of a claim of the field file, as the simulator
// does (tests/held_claim_test.cpp): its field kept over a run of the demo
// whose lock went while it held the reader, and no target rewritten that no run
// rewrites. Run on the simulator, put in front (on_simulator.h).
#include "console_fixture.h"
#include "field_builder.h"
#include "file_checks.h"
#include "on_simulator.h"
#include "paused_run.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using filechecks::exists;
using filechecks::expectOneLine;
using filechecks::inodeOf;

const std::string kTag = "3008";
const std::string kField = FieldBuilder().tag(kTag, "A0A1A2A3A4A5A6A7A8A9").json();
const std::string kNotWritten = kMenu + kWriteAnnouncement + epcListing({kTag}) + kWriteError;
// What the capture reads from the simulator: another field.
const std::string kSourceField = FieldBuilder().tag("4444").json();

// The capture program capturing the simulator's field `source` into `target`, with
// `prefix` in front of it.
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

// Each test has a scratch folder of its own, and a field for the capture to read.
class CaptureClaim : public testing::Test {
protected:
    CaptureClaim() { writeFile(source, kSourceField); }

    ScratchFolder scratch{"uhf-capture-claim"};
    const std::string source = scratch.path("source.json");
};

// While a run of the demo holds the reader, its lock is removed and a capture takes the
// field: the capture's field is kept, the run's save refused.
TEST_F(CaptureClaim, KeepsItsFieldOverARunWhoseLockWasRemoved)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const ProcessResult first = runPausedAfterItsLoad(scratch, field, "3\n", [&] {
        ASSERT_EQ(unlink((field + ".lock").c_str()), 0);
        const ProcessResult capture = runCapture(field, source);
        EXPECT_EQ(capture.exitStatus, 0) << capture.err;
        EXPECT_NE(capture.out.find("1 tag captured"), std::string::npos) << capture.out;
    });
    EXPECT_EQ(first.out, kNotWritten);
    expectOneLine(first.err, "was removed or replaced while this run held it");
    EXPECT_NE(contentOf(field).find("4444"), std::string::npos) << "the capture was overwritten: " << contentOf(field);
}

// A target with two names: replacing it would split them, and it is refused.
TEST_F(CaptureClaim, RefusesToSplitATargetWithTwoNames)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    ASSERT_EQ(link(field.c_str(), scratch.path("second-name.json").c_str()), 0);
    const ProcessResult capture = runCapture(field, source);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "cannot write '" + field + "': cannot save: the file has 2 names (hard links)");
    EXPECT_EQ(inodeOf(field), inodeOf(scratch.path("second-name.json")));
    EXPECT_EQ(contentOf(field), kField);
}

// A capture onto a name the simulator owns beside a field that is there: refused, the
// file left as it is.
struct OwnedNameCase {
    const char* name;
    std::string suffix;  // after the field's name
    std::string what;    // the kind of file the message names
};

void PrintTo(const OwnedNameCase& c, std::ostream* os)
{
    *os << c.name;
}

const OwnedNameCase kOwnedNames[] = {
    {"the lock", ".lock", "lock"},
    {"the temporary file", ".saving", "temporary"},
};

class ACaptureOnto : public CaptureClaim, public testing::WithParamInterface<OwnedNameCase> {};

TEST_P(ACaptureOnto, ANameTheSimulatorOwnsIsRefused)
{
    const OwnedNameCase& c = GetParam();
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string target = field + c.suffix;
    writeFile(target, "");
    const ino_t before = inodeOf(target);
    const ProcessResult capture = runCapture(target, source);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "uhf-field-capture: cannot write '" + target + "': is the " + c.what + " file of '" +
                                   field + "'; not written");
    EXPECT_EQ(inodeOf(target), before);
    EXPECT_EQ(contentOf(target), "");
}

INSTANTIATE_TEST_SUITE_P(CaptureClaim, ACaptureOnto, testing::ValuesIn(kOwnedNames),
                         uhf_testing::rowName<OwnedNameCase>);

// The simulator's own field named to the capture as its source, and its lock as the
// target: refused as the lock of the field file it reads, whether the lock is there yet
// or not, and left as it was.
struct OwnLockCase {
    const char* name;
    bool lockThere;  // an empty lock file, as a run leaves it
};

void PrintTo(const OwnLockCase& c, std::ostream* os)
{
    *os << c.name;
}

const OwnLockCase kOwnLocks[] = {
    {"with the lock there", true},
    {"with no lock yet", false},
};

class ACaptureFromTheField : public CaptureClaim, public testing::WithParamInterface<OwnLockCase> {};

TEST_P(ACaptureFromTheField, OntoItsLockIsRefused)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string lock = field + ".lock";
    if (GetParam().lockThere)
        writeFile(lock, "");
    const ProcessResult fromField = runCapture(lock, field);
    EXPECT_EQ(fromField.exitStatus, 1);
    expectOneLine(fromField.err, "is the lock file of the field file '" + field + "'; not written");
    EXPECT_EQ(exists(lock), GetParam().lockThere);
    if (GetParam().lockThere) {
        EXPECT_EQ(contentOf(lock), "");
    }
}

INSTANTIATE_TEST_SUITE_P(CaptureClaim, ACaptureFromTheField, testing::ValuesIn(kOwnLocks),
                         uhf_testing::rowName<OwnLockCase>);

// A capture larger than the process's file size limit: refused before anything is
// written, with no signal, and nothing left.
TEST_F(CaptureClaim, RefusesASaveOverTheFileSizeLimit)
{
    const std::vector<std::string> fileSizeLimit2KiB = {"/bin/sh", "-c", "ulimit -f 4; exec \"$@\"", "sh"};
    // A capture reads at most 765 bytes a tag: three tags make a file of some 5 KB.
    writeFile(source, FieldBuilder()
                          .tag("1111", std::string(2 * 760, 'A'))
                          .tag("2222", std::string(2 * 760, 'B'))
                          .tag("3333", std::string(2 * 760, 'C'))
                          .json());
    const std::string target = scratch.path("captured.json");
    const ProcessResult capture = runCapture(target, source, fileSizeLimit2KiB);
    EXPECT_EQ(capture.signal, 0);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "cannot write '" + target + "': cannot save: ");
    EXPECT_NE(capture.err.find("file size limit of 2048 bytes"), std::string::npos) << capture.err;
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(target + ".saving"));
}

// A target given as a pipe (`3< <(cat field.json)`): refused as a pipe. cat's own
// complaint, when the capture ends before cat has written the whole field into the pipe
// (the capture refuses the pipe without reading it), is not the capture's.
TEST_F(CaptureClaim, RefusesAPipe)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::vector<std::string> fieldOnDescriptor3 = {"bash", "-c", "exec \"$@\" 3< <(cat \"$0\" 2>/dev/null)",
                                                         field};
    const ProcessResult capture = runCapture("/dev/fd/3", field, fieldOnDescriptor3);
    EXPECT_EQ(capture.exitStatus, 1);
    expectOneLine(capture.err, "uhf-field-capture: cannot write '/dev/fd/3': cannot save: it is a pipe, not a regular file");
}

}  // namespace
