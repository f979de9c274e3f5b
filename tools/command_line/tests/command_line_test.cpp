// SPDX-License-Identifier: MIT
// The options every command takes: --help, --version, "--", and the usage on standard
// error with status 2 for anything else.
#include "command_line.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using uhf::command_line::Command;
using uhf::command_line::Parsed;

const char kUsage[] = "Usage: tool FILE [MORE...]\n\nDoes things.\n";
// One operand or more, as uhf-reader-record; a second command with exactly one, as
// uhf-field-capture.
const Command kOneOrMore = {"tool", kUsage, 1, -1};
const Command kExactlyOne = {"tool", kUsage, 1, 1};

struct Case {
    const char* name;
    const Command* command;
    std::vector<std::string> arguments;
    int status;                         // -1: no exit, the operands are run with
    std::vector<std::string> operands;  // when the command runs
    const char* out;                    // what is printed on standard output
    const char* err;                    // and on standard error
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kVersion = std::string("tool ") + UHF_EXPECTED_VERSION + "\n";

const Case kCases[] = {
    {"one operand", &kExactlyOne, {"a.json"}, -1, {"a.json"}, "", ""},
    {"help", &kExactlyOne, {"--help"}, 0, {}, kUsage, ""},
    {"help before an operand", &kOneOrMore, {"--help", "x"}, 0, {}, kUsage, ""},
    {"version", &kExactlyOne, {"--version"}, 0, {}, kVersion.c_str(), ""},
    {"an unknown option", &kExactlyOne, {"-x"}, 2, {}, "", kUsage},
    {"an unknown long option", &kExactlyOne, {"--verbose", "a.json"}, 2, {}, "", kUsage},
    {"help abbreviated", &kExactlyOne, {"--hel"}, 2, {}, "", kUsage},
    {"no operand", &kExactlyOne, {}, 2, {}, "", kUsage},
    {"too many operands", &kExactlyOne, {"a", "b"}, 2, {}, "", kUsage},
    {"double dash then a dash name", &kExactlyOne, {"--", "-a.json"}, -1, {"-a.json"}, "", ""},
    {"double dash then help", &kExactlyOne, {"--", "--help"}, -1, {"--help"}, "", ""},
    {"double dash alone", &kExactlyOne, {"--"}, 2, {}, "", kUsage},
    {"a lone dash is an operand", &kExactlyOne, {"-"}, -1, {"-"}, "", ""},
    {"options after the first operand stay", &kOneOrMore, {"rec.txt", "prog", "--help", "-x"}, -1,
     {"rec.txt", "prog", "--help", "-x"}, "", ""},
    {"a second double dash stays", &kOneOrMore, {"--", "rec.txt", "--", "x"}, -1, {"rec.txt", "--", "x"}, "", ""},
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
    if (c.status >= 0)
        EXPECT_EQ(parsed.status, c.status);
    else
        EXPECT_EQ(parsed.operands, c.operands);
    EXPECT_EQ(contentOf(out), c.out);
    EXPECT_EQ(contentOf(err), c.err);
    std::fclose(out);
    std::fclose(err);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, CommandLine, testing::ValuesIn(kCases), uhf_testing::rowName<Case>);

}  // namespace
