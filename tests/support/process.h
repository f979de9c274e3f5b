// SPDX-License-Identifier: MIT
// Runs a program as a child process with a given standard input and environment, and
// collects what it writes. Used by the tests that drive the built programs end to end.
#ifndef UHF_TESTS_PROCESS_H
#define UHF_TESTS_PROCESS_H

#include <string>
#include <vector>

struct ProcessResult {
    std::string out;
    std::string err;
    int exitStatus = -1;  // the status the program exited with; -1 if it did not exit
    int signal = 0;       // the signal that ended it, if any
    bool timedOut = false;
    long maxResidentKiB = 0;  // the most memory the program held (its emulator's, emulated)
};

struct ProcessOptions {
    std::string input;                // written to standard input, which is then closed
    std::vector<std::string> env;     // NAME=VALUE entries set on top of this process's
    std::vector<std::string> unset;   // names removed from the environment
    int timeoutMs = 60000;            // the child is taken to hang and killed after this long
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// The command that starts a target program: the program itself, or under the
// cross-compiling emulator when the tests run for another architecture.
std::vector<std::string> targetCommand(const std::string& program);

// Whether target programs run under an emulator.
bool underEmulation();

#endif
