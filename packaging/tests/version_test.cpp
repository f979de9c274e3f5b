// SPDX-License-Identifier: MIT
// What --version prints, as GNU's commands print it: the command's name, the package's
// name and the version on the first line, then the copyright as the sources' copyright
// file states it, the licence, and the lines on free software and warranty. Every command
// prints the same text but for its name, the commands as built for the build tree and as
// installed alike.
#include "process.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Command {
    const char* name;
    const char* program;
    std::vector<std::string> env = {};
};

void PrintTo(const Command& c, std::ostream* os)
{
    *os << c.name;
}

const Command kCommands[] = {
    {"uhf-field-capture", UHF_CAPTURE_COMMAND},
    {"uhf-field-capture installed", UHF_CAPTURE_COMMAND_INSTALLED},
    // The program the command starts loads libvt310.so.1 before main, through the loader.
    {"uhf-field-capture's capturing program", UHF_CAPTURE_PROGRAM, {"LD_LIBRARY_PATH=" UHF_SIMULATOR_DIR}},
    {"uhf-reader-record", UHF_RECORD_COMMAND},
    {"uhf-reader-record installed", UHF_RECORD_COMMAND_INSTALLED},
    {"uhf-reader-demo-sim", UHF_RUNNER_COMMAND},
    {"uhf-reader-demo-sim installed", UHF_RUNNER_COMMAND_INSTALLED},
};

// The name the user types: the program's file name.
std::string fileName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

ProcessResult askVersion(const Command& command)
{
    ProcessOptions options;
    options.env = command.env;
    return runProcess({command.program, "--version"}, options);
}

class CommandVersion : public testing::TestWithParam<Command> {};

TEST_P(CommandVersion, PrintsTheWholeText)
{
    const std::string name = fileName(GetParam().program);
    const ProcessResult result = askVersion(GetParam());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, name + " (uhf-reader-demo) " UHF_EXPECTED_VERSION "\n"
                          "Copyright (C) " UHF_EXPECTED_COPYRIGHT "\n"
                          "License MIT: <https://opensource.org/licenses/MIT>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandVersion, testing::ValuesIn(kCommands), uhf_testing::rowName<Command>);

TEST(CommandVersions, AreTheSameButForTheName)
{
    std::string first;
    for (const Command& command : kCommands) {
        const std::string name = fileName(command.program);
        const ProcessResult result = askVersion(command);
        ASSERT_EQ(result.exitStatus, 0) << command.name << ": " << result.err;
        ASSERT_EQ(result.out.rfind(name + " ", 0), 0u) << command.name << " does not begin with its name: " << result.out;
        const std::string withoutName = result.out.substr(name.size());
        if (first.empty())
            first = withoutName;
        EXPECT_EQ(withoutName, first) << command.name;
        EXPECT_EQ(withoutName.find(name), std::string::npos) << command.name << " names itself twice";
    }
}

}  // namespace
