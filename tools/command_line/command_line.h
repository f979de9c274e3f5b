// SPDX-License-Identifier: MIT
// The options every command of ours takes, handled alike: --help prints the usage on
// standard output and exits 0; --version prints the command's name and the project's
// version and exits 0; "--" ends the options, so that an operand may begin with "-";
// any other word beginning with "-" before the first operand, or a wrong number of
// operands, prints the usage on standard error and exits 2. Options are read up to the
// first operand only: what follows belongs to the operands (the command that
// uhf-reader-record runs keeps its own options). A lone "-" is an operand.
// Plain C++, no Qt: commands that must start without the reader's library use it.
#ifndef UHF_COMMAND_LINE_H
#define UHF_COMMAND_LINE_H

#include <cstdio>
#include <string>
#include <vector>

namespace uhf::command_line {

struct Command {
    const char* name;   // as the user types it: "uhf-field-capture"
    const char* usage;  // the whole usage text, each line ending in a newline
    int minOperands;
    int maxOperands;    // -1: no upper bound
};

// What the command line asks for: the operands to run with, or an exit now.
struct Parsed {
    bool exitNow = false;
    int status = 0;  // the exit status when exitNow
    std::vector<std::string> operands;
};

// Reads argv[1..argc-1], printing the usage or the version where the options ask for it
// (on `out` what was asked for, on `err` the usage of a wrong command line).
Parsed parse(const Command& command, int argc, const char* const* argv, std::FILE* out = stdout,
             std::FILE* err = stderr);

// "<name> <version>\n": what --version prints.
std::string versionText(const Command& command);

// The project's version, from project() in CMakeLists.txt.
const char* projectVersion();

}  // namespace uhf::command_line

#endif
