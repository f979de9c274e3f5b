// SPDX-License-Identifier: MIT
// Runs the built demo against the simulated reader in a scratch folder of its own: the
// field file the run uses, the trace of its library calls, and what it wrote. Every run
// is held to the rules every command keeps: the exit status is 0, and a reader that was
// opened is released exactly once, as the last reader call.
//
// UHF_TEST_WRAPPER in the tests' environment (words separated by spaces, such as
// "valgrind -q --error-exitcode=99") goes in front of every run of the program.
#ifndef UHF_TESTS_CONSOLE_FIXTURE_H
#define UHF_TESTS_CONSOLE_FIXTURE_H

#include "messages.h"
#include "operations.h"
#include "file_contents.h"
#include "process.h"
#include "scratch_folder.h"
#include "trace_format.h"

#include <ostream>
#include <string>
#include <vector>

// One line of the simulator's trace.
struct TraceCall {
    const vt310common::OperationInfo* operation;  // nullptr: no reader call, such as "callback(N)"
    int result = 0;                              // what the call returned
    bool injected = false;                       // the result was forced by the field file
    std::string line;
};

std::vector<TraceCall> parseTrace(const std::vector<std::string>& lines);

namespace vt310common {
// Test messages name an operation by its key in a field file's "inject".
void PrintTo(Operation operation, std::ostream* os);
}

struct DemoResult : ProcessResult {
    std::vector<TraceCall> trace;  // the trace lines of this run

    std::vector<std::string> traceLines() const;
};

class DemoRun {
public:
    DemoRun() = default;
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    // Writes the field file the runs use; without one the simulator's built-in field.
    void setField(const std::string& json);
    // The runs name the field file while no file is there.
    void setFieldMissing();
    std::string field() const;
    std::string fieldPath() const { return m_dir + "/field.json"; }
    std::string tracePath() const { return m_dir + "/trace.txt"; }

    // Another build of the program instead of this one's.
    void setProgram(const std::string& program) { m_program = program; }
    // A command that starts the program by itself, such as a script that sets up its
    // environment, run as it is: not under the emulator, which it names itself.
    void setCommand(const std::vector<std::string>& words) { m_command = words; }
    // Words in front of the program, such as a shell that sets a limit and then runs
    // its arguments ("sh", "-c", "ulimit -f 2; exec \"$@\"", "sh").
    void setWrapper(const std::vector<std::string>& words) { m_wrapper = words; }

    // One run of the program with this standard input and these NAME=VALUE entries on
    // top of the environment. Fails the test loudly when the program does not end by
    // itself, or breaks a rule every run keeps.
    DemoResult run(const std::string& input, const std::vector<std::string>& extraEnv = {});
    // Every trace line written so far, and forgets them.
    std::vector<std::string> takeTrace();

private:
    ScratchFolder m_scratch {"uhf-demo"};
    const std::string& m_dir = m_scratch.dir();
    std::string m_program = UHF_DEMO_PROGRAM;
    std::vector<std::string> m_wrapper;
    std::vector<std::string> m_command;
    bool m_namesField = false;
};

#endif
