// SPDX-License-Identifier: MIT
// The command line every command reads: --help, -h, --version, "--", a command's own
// options anywhere it allows them, and for anything wrong two lines on standard error
// (what is wrong, naming the word; where to look) and status 2.
#include "command_line.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using uhf::command_line::Command;
using uhf::command_line::Parsed;

const char kUsage[] = "Usage: tool FILE [MORE...]\n\nDoes things.\n";
// One file, options anywhere, as uhf-field-capture.
const Command kOneFile = {"tool", kUsage, 1, 1, 0, {{"simulated"}}};
// A file and a command with its own options, as uhf-reader-record.
const Command kFileAndCommand = {"tool", kUsage, 1, -1, 2, {{"append", 'a'}}};
// Options before the first operand only, one with a value, as a runner of commands.
const Command kRunner = {"tool", kUsage, 0, -1, 1, {{"field", 'f', true}, {"trace", 't', true}, {"quiet", 'q'}}};
// A command that has a use of its own for -h.
const Command kOwnH = {"tool", kUsage, 0, 0, 0, {{"host", 'h', true}}};

struct Case {
    const char* name;
    const Command* command;
    std::vector<std::string> arguments;
    int status;                                  // -1: no exit, the command runs with:
    std::vector<std::string> operands;           //   these operands
    std::map<std::string, std::string> options;  //   and these options
    std::string out;                             // what is printed on standard output
    std::string err;                             // and on standard error
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// GNU's form: the name, the package's name and the version, then the copyright as the
// sources' copyright file states it, the licence, and that there is no warranty.
const std::string kVersion = "tool (uhf-reader-demo) " UHF_EXPECTED_VERSION "\n"
                             "Copyright (C) " UHF_EXPECTED_COPYRIGHT "\n"
                             "License MIT: <https://opensource.org/licenses/MIT>.\n"
                             "This is free software: you are free to change and redistribute it.\n"
                             "There is NO WARRANTY, to the extent permitted by law.\n";

std::string wrong(const std::string& what)
{
    return "tool: " + what + "\nTry 'tool --help' for more information.\n";
}

const Case kCases[] = {
    {"one operand", &kOneFile, {"a.json"}, -1, {"a.json"}, {}, "", ""},
    {"help", &kOneFile, {"--help"}, 0, {}, {}, kUsage, ""},
    {"h for help", &kOneFile, {"-h"}, 0, {}, {}, kUsage, ""},
    {"h of the command's own", &kOwnH, {"-h", "reader"}, -1, {}, {{"host", "reader"}}, "", ""},
    {"help before an operand", &kFileAndCommand, {"--help", "x"}, 0, {}, {}, kUsage, ""},
    {"help after the file", &kOneFile, {"a.json", "--help"}, 0, {}, {}, kUsage, ""},
    {"help after the recording's file", &kFileAndCommand, {"s.txt", "--help"}, 0, {}, {}, kUsage, ""},
    {"help then anything", &kOneFile, {"--help", "-x", "a", "b"}, 0, {}, {}, kUsage, ""},
    {"help then version", &kOneFile, {"--help", "--version"}, 0, {}, {}, kUsage, ""},
    {"version", &kOneFile, {"--version"}, 0, {}, {}, kVersion, ""},
    {"version then anything", &kRunner, {"--version", "extra", "--help"}, 0, {}, {}, kVersion, ""},
    {"a wrong option before help", &kOneFile, {"-x", "--help"}, 2, {}, {}, "", wrong("invalid option -- 'x'")},
    {"help with a value", &kOneFile, {"--help=all"}, 2, {}, {}, "", wrong("option '--help' doesn't allow an argument")},
    {"an unknown option", &kOneFile, {"-x"}, 2, {}, {}, "", wrong("invalid option -- 'x'")},
    {"an unknown long option", &kOneFile, {"--verbose", "a.json"}, 2, {}, {}, "",
     wrong("unrecognized option '--verbose'")},
    {"an unknown option after the file", &kOneFile, {"a.json", "-o"}, 2, {}, {}, "", wrong("invalid option -- 'o'")},
    {"an unknown option named with a newline", &kOneFile, {"--a\nb"}, 2, {}, {}, "",
     wrong("unrecognized option '--a\\nb'")},
    {"help abbreviated", &kOneFile, {"--hel"}, 2, {}, {}, "", wrong("unrecognized option '--hel'")},
    {"no operand", &kOneFile, {}, 2, {}, {}, "", wrong("missing file operand")},
    {"too many operands", &kOneFile, {"a.json", "b.json", "c.json"}, 2, {}, {}, "", wrong("extra operand 'b.json'")},
    {"a flag after the file", &kOneFile, {"a.json", "--simulated"}, -1, {"a.json"}, {{"simulated", ""}}, "", ""},
    {"a flag given a value", &kOneFile, {"--simulated=yes", "a.json"}, 2, {}, {}, "",
     wrong("option '--simulated' doesn't allow an argument")},
    {"double dash then a dash name", &kOneFile, {"--", "-a.json"}, -1, {"-a.json"}, {}, "", ""},
    {"double dash then help", &kOneFile, {"--", "--help"}, -1, {"--help"}, {}, "", ""},
    {"double dash alone", &kOneFile, {"--"}, 2, {}, {}, "", wrong("missing file operand")},
    {"a lone dash is an operand", &kOneFile, {"-"}, -1, {"-"}, {}, "", ""},
    {"an option after the recording's file", &kFileAndCommand, {"s.txt", "-a", "prog", "-a", "--help"}, -1,
     {"s.txt", "prog", "-a", "--help"}, {{"append", ""}}, "", ""},
    {"the command's options stay", &kFileAndCommand, {"s.txt", "prog", "--help", "-x"}, -1,
     {"s.txt", "prog", "--help", "-x"}, {}, "", ""},
    {"a double dash before a dash command", &kFileAndCommand, {"s.txt", "--", "-prog"}, -1, {"s.txt", "-prog"}, {},
     "", ""},
    {"a second double dash stays", &kFileAndCommand, {"--", "s.txt", "--", "x"}, -1, {"s.txt", "--", "x"}, {}, "", ""},
    {"values every way", &kRunner, {"--field=a.json", "-t", "t.txt", "-qfb.json", "prog", "-f", "x"}, -1,
     {"prog", "-f", "x"}, {{"field", "b.json"}, {"trace", "t.txt"}, {"quiet", ""}}, "", ""},
    {"a value in the next word", &kRunner, {"--field", "--odd name"}, -1, {}, {{"field", "--odd name"}}, "", ""},
    {"a long option without its value", &kRunner, {"--field"}, 2, {}, {}, "",
     wrong("option '--field' requires an argument")},
    {"a short option without its value", &kRunner, {"-q", "-f"}, 2, {}, {}, "",
     wrong("option requires an argument -- 'f'")},
    {"options before the command only", &kRunner, {"prog", "--field", "x"}, -1, {"prog", "--field", "x"}, {}, "", ""},
    {"no operand where none is needed", &kOwnH, {}, -1, {}, {}, "", ""},
    {"an operand where none is taken", &kOwnH, {"x"}, 2, {}, {}, "", wrong("extra operand 'x'")},
};

std::string contentOf(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, Parses)
{
    const Case& c = GetParam();
    std::vector<const char*> argv = {"tool"};
    for (const std::string& argument : c.arguments)
        argv.push_back(argument.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    const Parsed parsed = uhf::command_line::parse(*c.command, static_cast<int>(argv.size()), argv.data(), out, err);
    EXPECT_EQ(parsed.exitNow, c.status >= 0);
    if (c.status >= 0) {
        EXPECT_EQ(parsed.status, c.status);
    } else {
        EXPECT_EQ(parsed.operands, c.operands);
        EXPECT_EQ(parsed.options, c.options);
    }
    EXPECT_EQ(contentOf(out), c.out);
    EXPECT_EQ(contentOf(err), c.err);
    std::fclose(out);
    std::fclose(err);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, CommandLine, testing::ValuesIn(kCases), uhf_testing::rowName<Case>);

// --help and --version whose output cannot be written (a full disk) end with status 1.
TEST(CommandLine, AnAnswerThatCannotBeWrittenFails)
{
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    for (const char* asked : {"--help", "--version"}) {
        const char* argv[] = {"tool", asked};
        const Parsed parsed = uhf::command_line::parse(kOneFile, 2, argv, full, stderr);
        EXPECT_TRUE(parsed.exitNow) << asked;
        EXPECT_EQ(parsed.status, 1) << asked;
    }
    std::fclose(full);
}

}  // namespace
