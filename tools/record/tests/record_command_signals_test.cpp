// SPDX-License-Identifier: MIT
// uhf-reader-record under signals. A signal that comes at any point of the command's
// start-up (sent by a preloaded library just before each library call the start-up
// makes, one after another, up to the fork of the program's process) stops it: the
// program never starts, the status is 128 + the signal's number, and the recording is
// left as it was, a new one not made at all. Once the program has ended and been reaped,
// no signal goes to its process number, which may be another's by then. A run without a
// signal says first which calls and reaps there are.
#include "console_fixture.h"
#include "on_simulator.h"
#include "recorded_runs.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The number after the last "<prefix>" line of the notes: the last fork's call, the last
// reap. 0 when there is none.
long lastNumbered(const std::string& notes, const std::string& prefix)
{
    long number = 0;
    for (const std::string& line : linesOf(notes))
        if (line.rfind(prefix, 0) == 0)
            number = std::stol(line.substr(prefix.size()));
    return number;
}

// A recording made before, to be replaced.
const std::string kOldRecording = "# an old recording\nVT_USBHIDInitial() -> 1\nVT_USBHIDFree() -> 1\n";

enum class Into { NewFile, PlaceOfARecording, AfterARecording };

struct StartUpCase {
    const char* name;
    int signal;
    Into into;  // FILE does not exist, or holds a recording to replace or to add to (--append)
};

void PrintTo(const StartUpCase& c, std::ostream* os)
{
    *os << c.name;
}

const StartUpCase kStartUps[] = {
    {"SIGINT into a new file", SIGINT, Into::NewFile},
    {"SIGQUIT into a new file", SIGQUIT, Into::NewFile},
    {"SIGTERM into a new file", SIGTERM, Into::NewFile},
    {"SIGHUP into a new file", SIGHUP, Into::NewFile},
    {"SIGINT in place of a recording", SIGINT, Into::PlaceOfARecording},
    {"SIGQUIT in place of a recording", SIGQUIT, Into::PlaceOfARecording},
    {"SIGTERM in place of a recording", SIGTERM, Into::PlaceOfARecording},
    {"SIGHUP in place of a recording", SIGHUP, Into::PlaceOfARecording},
    {"SIGINT after a recording", SIGINT, Into::AfterARecording},
    {"SIGTERM after a recording", SIGTERM, Into::AfterARecording},
};

// The names in `folder`, but `kept`.
std::vector<std::string> namesBut(const ScratchFolder& folder, const std::vector<std::string>& kept)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir())) {
        const std::string name = entry.path().filename().string();
        if (std::find(kept.begin(), kept.end(), name) == kept.end())
            names.push_back(name);
    }
    return names;
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The command, recording into `recording` a program that makes `marker`, with the
// signalling library preloaded and its `settings`.
ProcessResult runCommand(const std::string& recording, const std::string& marker,
                         const std::vector<std::string>& settings, const std::vector<std::string>& inFront = {},
                         const std::string& program = ": > \"$0\"", bool append = false)
{
    ProcessOptions options;
    options.env = onTheSimulator(settings);
    options.env.push_back(std::string("LD_PRELOAD=") + UHF_SIGNAL_AT_CALL_LIBRARY);
    if (UHF_SANITIZED)
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    options.unset = {"VT310_RECORD", "VT310_RECORD_FD", "VT310_RECORD_STATUS_FD", "VT310_SIM_TRACE",
                     "VT310_SIM_FIELD", "VT310_SIM_REPLAY"};
    std::vector<std::string> command = inFront;
    command.insert(command.end(), {UHF_RECORD_COMMAND, recording});
    if (append)
        command.push_back("--append");
    command.insert(command.end(), {"/bin/sh", "-c", program, marker});
    return runProcess(command, options);
}

class RecordCommandStopsFor : public testing::TestWithParam<StartUpCase> {};

TEST_P(RecordCommandStopsFor, ASignalAtAnyPointOfItsStartUp)
{
    const StartUpCase& c = GetParam();
    const ScratchFolder scratch("uhf-record-signals");
    const std::string recording = scratch.path("session.txt");
    const std::string marker = scratch.path("program-ran");
    const std::string notes = scratch.path("notes");
    // Beside the recording, a replacement leaves the lock a field file's save takes.

    // Without a signal: the program runs, and the notes say at which call the program's
    // process is made, the last fork.
    const bool holdsOne = c.into != Into::NewFile;
    const bool append = c.into == Into::AfterARecording;
    if (holdsOne)
        writeFile(recording, kOldRecording);
    const ProcessResult whole = runCommand(recording, marker, {"UHF_SIGNAL_NOTES=" + notes}, {}, ": > \"$0\"", append);
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    ASSERT_TRUE(exists(marker)) << "the program did not run";
    const long programsFork = lastNumbered(contentOf(notes), "fork at call ");
    ASSERT_GT(programsFork, 0) << contentOf(notes);

    for (long call = 1; call <= programsFork; ++call) {
        std::remove(marker.c_str());
        std::remove(notes.c_str());
        std::remove(recording.c_str());
        if (holdsOne)
            writeFile(recording, kOldRecording);
        const ProcessResult result =
            runCommand(recording, marker,
                       {"UHF_SIGNAL=" + std::to_string(c.signal), "UHF_SIGNAL_AT_CALL=" + std::to_string(call),
                        "UHF_SIGNAL_NOTES=" + notes},
                       {}, ": > \"$0\"", append);
        const std::string said = contentOf(notes);
        const std::string row = "call " + std::to_string(call) + " of " + std::to_string(programsFork) + "\n" +
                                said + result.err;
        ASSERT_NE(said.find("sent at "), std::string::npos) << row << "no signal was sent";
        EXPECT_EQ(result.signal, 0) << row << "the command was ended by the signal";
        EXPECT_EQ(result.exitStatus, 128 + c.signal) << row;
        EXPECT_FALSE(exists(marker)) << row << "the program ran";
        if (holdsOne)
            EXPECT_EQ(contentOf(recording), kOldRecording) << row << "the recording it held was changed";
        else
            EXPECT_FALSE(exists(recording)) << row << "a recording was left";
        EXPECT_EQ(namesBut(scratch, {"session.txt", "session.txt.lock", "notes"}), std::vector<std::string>{})
            << row;
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandStopsFor, testing::ValuesIn(kStartUps),
                         uhf_testing::rowName<StartUpCase>);

// A signal sent to the command once its program has ended and been reaped is not passed
// on to that process number; the command ends with the program's status.
class RecordCommandAfterTheProgram : public testing::TestWithParam<int> {};

TEST_P(RecordCommandAfterTheProgram, SignalsNoProcessItReaped)
{
    const ScratchFolder scratch("uhf-record-signals");
    const std::string notes = scratch.path("notes");
    const std::string marker = scratch.path("program-ran");
    // Without a signal: the last child reaped is the program's process.
    ASSERT_EQ(runCommand(scratch.path("session.txt"), marker, {"UHF_SIGNAL_NOTES=" + notes}).exitStatus, 0);
    const long programsReap = lastNumbered(contentOf(notes), "reap ");
    std::remove(notes.c_str());
    std::remove(marker.c_str());

    const ProcessResult result =
        runCommand(scratch.path("session.txt"), marker,
                   {"UHF_SIGNAL=" + std::to_string(GetParam()), "UHF_SIGNAL_AFTER_REAP=" + std::to_string(programsReap),
                    "UHF_SIGNAL_NOTES=" + notes});
    const std::string said = contentOf(notes);
    EXPECT_TRUE(exists(marker)) << "the program did not run\n" << said << result.err;
    EXPECT_NE(said.find("sent at the reaping of a child"), std::string::npos) << said;
    EXPECT_EQ(said.find("which was reaped"), std::string::npos) << said;
    EXPECT_EQ(result.exitStatus, 0) << said << result.err;
}

INSTANTIATE_TEST_SUITE_P(RecordCommand, RecordCommandAfterTheProgram, testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A signal the command was started with ignored (by nohup, here SIGHUP) stays ignored:
// it neither stops the command nor is passed on, and the program keeps ignoring it too.
TEST(RecordCommand, LeavesAnIgnoredSignalIgnored)
{
    const ScratchFolder scratch("uhf-record-signals");
    const std::string recording = scratch.path("session.txt");
    const std::string notes = scratch.path("notes");
    const std::string marker = scratch.path("program-ran");
    const std::vector<std::string> nohup = {"nohup"};
    const std::string mine = "UHF_SIGNAL_IN=uhf-reader-record";
    const std::string hangsUpOnItself = "kill -HUP $$ && : > \"$0\"";
    ASSERT_EQ(runCommand(recording, marker, {"UHF_SIGNAL_NOTES=" + notes, mine}, nohup, hangsUpOnItself).exitStatus,
              0);
    const long programsFork = lastNumbered(contentOf(notes), "fork at call ");
    ASSERT_GT(programsFork, 0) << contentOf(notes);
    for (const long call : {1L, programsFork}) {
        std::remove(notes.c_str());
        std::remove(marker.c_str());
        const ProcessResult result =
            runCommand(recording, marker,
                       {"UHF_SIGNAL=" + std::to_string(SIGHUP), "UHF_SIGNAL_AT_CALL=" + std::to_string(call),
                        "UHF_SIGNAL_NOTES=" + notes, mine},
                       nohup, hangsUpOnItself);
        const std::string said = contentOf(notes);
        ASSERT_NE(said.find("sent at "), std::string::npos) << said;
        EXPECT_EQ(result.exitStatus, 0) << said << result.err;
        EXPECT_TRUE(exists(marker)) << said << "the program did not run to its end";
    }
}

}  // namespace
