// SPDX-License-Identifier: MIT
// uhf-field-capture, the command: reads the command line, then starts the program that
// captures (field_capture.cpp, in libexec), which links the reader's libvt310.so.1, with
// the options it was given after it. The
// command itself links neither that library nor Qt, so --help, --version and a wrong
// command line are answered where the maker's library is missing or cannot be loaded.
// The program gets the command's argv[0], so that a loader's error names the command
// as the user typed it.
#include "capture_command.h"
#include "command_line.h"
#include "printable.h"
#include "self_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const uhf::command_line::Parsed arguments = uhf::command_line::parse(captureCommand(), argc, argv);
    if (arguments.exitNow)
        return arguments.status;
    const std::string folder = uhf::command_line::ownFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "uhf-field-capture: cannot find where this command lies: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string program = folder + "/" UHF_CAPTURE_PROGRAM_FROM_COMMAND;
    std::vector<const char*> programArguments = {argc > 0 ? argv[0] : "uhf-field-capture"};
    if (arguments.has("builtin-field"))
        programArguments.push_back("--builtin-field");
    programArguments.insert(programArguments.end(), {"--", arguments.operands.front().c_str(), nullptr});
    ::execv(program.c_str(), const_cast<char* const*>(programArguments.data()));
    std::fprintf(stderr, "uhf-field-capture: cannot start %s: %s\n", vt310common::printable(program).c_str(),
                 std::strerror(errno));
    return 1;
}
