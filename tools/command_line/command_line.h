// SPDX-License-Identifier: MIT
// The command line of every command of ours, read alike, the GNU way:
//
// - "--help" (or "-h") prints the usage on standard output and exits 0; "--version"
//   prints the command's name, the package's and its version, the copyright and the
//   licence, as GNU commands do, and exits 0. Options are read in order, and the first
//   of these two that comes ends the reading: whatever follows it is not looked at.
// - A long option is "--NAME", or "--NAME=VALUE" / "--NAME VALUE" for one that takes a
//   value; it is named in full (no abbreviations). A short one is "-X", "-XVALUE" or
//   "-X VALUE"; flags may be bundled ("-ab").
// - "--" ends the options, so that an operand may begin with "-"; a lone "-" is an
//   operand.
// - Options may come among the operands, before or after them, up to the operand that
//   `optionsUntilOperand` names: from it on every word is an operand as given (the
//   command that uhf-reader-record runs keeps its own options).
// - A wrong command line gets two lines on standard error and status 2: what is wrong,
//   naming the word ("unrecognized option '--x'", "invalid option -- 'x'", "missing
//   file operand", "extra operand 'b.json'"), then "Try 'NAME --help' for more
//   information." Nothing has been done by then.
//
// Plain C++, no Qt: commands that must start without the reader's library use it.
#ifndef UHF_COMMAND_LINE_H
#define UHF_COMMAND_LINE_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace uhf::command_line {

// An option of the command's own, besides --help, -h and --version.
struct Option {
    const char* longName;   // without the dashes: "append"
    char shortName = '\0';  // '\0': none
    bool takesValue = false;
};

struct Command {
    const char* name;   // as the user types it: "uhf-field-capture"
    const char* usage;  // the whole usage text, each line ending in a newline
    int minOperands;
    int maxOperands;    // -1: no upper bound
    // The operand (counted from 1) from which on every word is an operand: 0, options go
    // anywhere among the operands; 1, options come before the first operand only; 2
    // (uhf-reader-record), options come before and after FILE, and COMMAND and all after
    // it are COMMAND's.
    int optionsUntilOperand = 0;
    std::vector<Option> options = {};
};

// What the command line asks for: the operands and options to run with, or an exit now.
struct Parsed {
    bool exitNow = false;
    int status = 0;  // the exit status when exitNow
    std::vector<std::string> operands;
    // The options given, by long name, with their values ("" for a flag); the last
    // value given wins.
    std::map<std::string, std::string> options;

    bool has(const std::string& longName) const { return options.count(longName) != 0; }
};

// Reads argv[1..argc-1], printing the usage or the version where the options ask for it
// (on `out` what was asked for, on `err` what is wrong with a wrong command line).
Parsed parse(const Command& command, int argc, const char* const* argv, std::FILE* out = stdout,
             std::FILE* err = stderr);

// What --version prints, the same for every command but for its name:
//   <name> (uhf-reader-demo) <version>
//   Copyright (C) <year> <holder>
//   License MIT: <https://opensource.org/licenses/MIT>.
//   This is free software: you are free to change and redistribute it.
//   There is NO WARRANTY, to the extent permitted by law.
std::string versionText(const Command& command);

// "Try '<name> --help' for more information.\n": the line after what is wrong.
std::string tryHelpText(const Command& command);

// The project's version, from project() in CMakeLists.txt.
const char* projectVersion();

}  // namespace uhf::command_line

#endif
