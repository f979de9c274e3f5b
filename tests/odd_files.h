// SPDX-License-Identifier: MIT
// What the tests of odd files share: the storage layer's through the simulated reader
// (storage_files_test.cpp), the capture program's (tools/capture/tests/), the recorder's
// (tools/record/tests/) and the replay's (replay_files_test.cpp). Every file a program of
// ours touches is named the way an adversary (or an unlucky user) would name it: a FIFO,
// a device, a directory, a symbolic link, a name that is not UTF-8, another user's file,
// a read-only place, the field file itself. Each test runs the real programs and checks
// that nothing hangs, nothing but the named file is touched, and standard error says
// what is wrong in one line. A test of odd files is a TEST_F of OddFiles, which gives it
// a scratch folder of its own.
#ifndef UHF_TESTS_ODD_FILES_H
#define UHF_TESTS_ODD_FILES_H

#include "console_fixture.h"
#include "field_builder.h"
#include "file_checks.h"
#include "other_user.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace oddfiles {

inline const std::string kField = FieldBuilder().tag("3008", "A0A1A2A3A4A5A6A7A8A9").json();
inline const std::string kListing = kMenu + tagCount(1) + epcListing({"3008"});

inline bool isRoot()
{
    return geteuid() == 0;
}

class OddFiles : public testing::Test {
protected:
    ScratchFolder scratch {"uhf-hostile"};
};

struct Run {
    std::string input;
    std::vector<std::string> env;
    std::vector<std::string> prefix = {};  // words in front of the program (and its emulator)
    int timeoutMs = 60000;
    std::vector<std::string> command = {};  // the whole command, in place of the build tree's demo
};

inline ProcessResult runDemo(const Run& run)
{
    ProcessOptions options;
    options.input = run.input;
    options.env = run.env;
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE", "VT310_SIM_REPLAY", "VT310_RECORD"};
    std::vector<std::string> command = run.prefix;
    for (const std::string& word : run.command.empty() ? targetCommand(UHF_DEMO_PROGRAM) : run.command)
        command.push_back(word);
    options.timeoutMs = run.timeoutMs;
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut) << "the run waited on a file";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result;
}

inline const std::vector<std::string> kUnderUmask077 = {"sh", "-c", "umask 077; exec \"$@\"", "sh"};

using filechecks::exists;
using filechecks::expectOneLine;
using filechecks::modeOf;

inline void makeFifo(const std::string& path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

}  // namespace oddfiles

#endif
