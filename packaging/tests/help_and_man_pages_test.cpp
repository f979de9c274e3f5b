// SPDX-License-Identifier: MIT
// Each command's --help and its man page say the same things: the same options, the
// same exit statuses and the same environment variables, the man page's ENVIRONMENT
// describing those --help leaves out (which variables those are, man_page_sections_test
// holds). What --help prints is the command's own text (run here); the man page is the
// one installed, as configured.
#include "process.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

struct Page {
    const char* name;
    const char* command;
    const char* manPage;
};

void PrintTo(const Page& c, std::ostream* os)
{
    *os << c.name;
}

const Page kPages[] = {
    {"uhf-field-capture", UHF_CAPTURE_COMMAND, UHF_MAN_DIR "/uhf-field-capture.1"},
    {"uhf-reader-record", UHF_RECORD_COMMAND, UHF_MAN_DIR "/uhf-reader-record.1"},
    {"uhf-reader-demo-sim", UHF_RUNNER_COMMAND, UHF_MAN_DIR "/uhf-reader-demo-sim.1"},
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The man page's text as it reads: comments left out, the requests' names taken off
// their lines, hyphens and font changes undone.
std::string manText(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "no man page at " << path;
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".\\\"", 0) == 0)
            continue;
        if (line.rfind(".", 0) == 0) {
            const size_t space = line.find(' ');
            line = space == std::string::npos ? "" : line.substr(space + 1);
        }
        text += line + "\n";
    }
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\c", "\\&"})
        text = replaceAll(text, font, "");
    return replaceAll(text, "\\-", "-");
}

// The man page's section `heading`, up to the next one.
std::string manSection(const std::string& path, const std::string& heading)
{
    std::ifstream in(path);
    std::string section;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + heading;
            continue;
        }
        if (inside)
            section += line + "\n";
    }
    EXPECT_FALSE(section.empty()) << "no " << heading << " in " << path;
    return section;
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern, int group = 0)
{
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.insert((*it)[group].str());
    return found;
}

// "--append", "-h": an option, where a word begins.
const std::regex kOption(R"((^|[\s\[(,|"])(--?[A-Za-z][-A-Za-z]*))");
// "LD_PRELOAD", "VT310_SIM_FIELD".
const std::regex kVariable(R"(\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b)");
const std::regex kNumber(R"(\b[0-9]+\b)");

class HelpAndManPage : public testing::TestWithParam<Page> {};

TEST_P(HelpAndManPage, SayTheSame)
{
    const Page& page = GetParam();
    const ProcessResult help = runProcess({page.command, "--help"}, {});
    ASSERT_EQ(help.exitStatus, 0) << help.err;
    const std::string man = manText(page.manPage);

    const std::set<std::string> helpOptions = matches(help.out, kOption, 2);
    EXPECT_FALSE(helpOptions.empty());
    EXPECT_EQ(matches(man, kOption, 2), helpOptions);
    std::set<std::string> helpAndEnvironment = matches(help.out, kVariable);
    const std::set<std::string> environment = matches(manSection(page.manPage, "ENVIRONMENT"), kVariable);
    helpAndEnvironment.insert(environment.begin(), environment.end());
    EXPECT_EQ(matches(man, kVariable), helpAndEnvironment);

    const size_t exitAt = help.out.find("Exit status:");
    ASSERT_NE(exitAt, std::string::npos) << help.out;
    const std::set<std::string> helpStatuses = matches(help.out.substr(exitAt), kNumber);
    EXPECT_TRUE(helpStatuses.count("2")) << "wrong arguments";
    EXPECT_EQ(matches(manSection(page.manPage, "EXIT STATUS"), kNumber), helpStatuses);
}

INSTANTIATE_TEST_SUITE_P(Commands, HelpAndManPage, testing::ValuesIn(kPages), uhf_testing::rowName<Page>);

}  // namespace
