// SPDX-License-Identifier: MIT
// Every man page's sections come in the order man-pages(7) gives, with the sections of
// their own where common use puts them (SIGNALS after EXIT STATUS, as bash(1) has it;
// DIAGNOSTICS after ENVIRONMENT and FILES, before EXAMPLES, as mdoc(7) and most pages
// have it). A page whose command reads a setting of the environment's table, or finds
// libvt310.so.1 through LD_LIBRARY_PATH, describes each in ENVIRONMENT, and describes
// nothing there that its command does not read.
#include "settings.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vt310common::nameOf;
using vt310common::Setting;

const std::vector<std::string> kSectionOrder = {
    "NAME",    "SYNOPSIS", "DESCRIPTION", "OPTIONS",  "EXIT STATUS", "SIGNALS",
    "ENVIRONMENT", "FILES", "DIAGNOSTICS", "EXAMPLES", "SEE ALSO",
};
// Every page of a command has these.
const std::vector<std::string> kRequiredSections = {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"};

struct Page {
    const char* name;
    const char* manPage;
    // What the command reads from the environment: settings of the table, and variables
    // of the system's (the loader's LD_LIBRARY_PATH first).
    std::vector<Setting> settings;
    std::vector<std::string> variables;
};

void PrintTo(const Page& c, std::ostream* os)
{
    *os << c.name;
}

const Page kPages[] = {
    // The program loads libvt310.so.1 through the loader, and reads nothing else.
    {"uhf-reader-demo", UHF_MAN_DIR "/uhf-reader-demo.1", {}, {"LD_LIBRARY_PATH"}},
    // field_capture.cpp: on the simulated reader, the field or the recording it captures.
    {"uhf-field-capture", UHF_MAN_DIR "/uhf-field-capture.1", {Setting::SimField, Setting::SimReplay},
     {"LD_LIBRARY_PATH"}},
    // record_command.cpp: the simulator's files FILE may not be; the hand-over to the
    // recorder it sets for COMMAND; the library it finds, the preload it keeps and the
    // folder of a new recording.
    {"uhf-reader-record",
     UHF_MAN_DIR "/uhf-reader-record.1",
     {Setting::SimField, Setting::SimReplay, Setting::SimTrace, Setting::Record, Setting::RecordFd,
      Setting::RecordFileId, Setting::RecordStatusFd},
     {"LD_LIBRARY_PATH", "LD_PRELOAD", "TMPDIR"}},
    // sim_runner.cpp: the user's field, trace and replay, taken where no option names them.
    {"uhf-reader-demo-sim",
     UHF_MAN_DIR "/uhf-reader-demo-sim.1",
     {Setting::SimField, Setting::SimTrace, Setting::SimReplay},
     {"LD_LIBRARY_PATH", "TMPDIR", "XDG_DATA_HOME", "UHF_READER_DEMO_EMULATOR"}},
};

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "no man page at " << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The page's section headings, in order, without the quotes a heading may have.
std::vector<std::string> headingsOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> headings;
    for (const std::string& line : lines)
        if (line.rfind(".SH ", 0) == 0) {
            std::string heading = line.substr(4);
            heading.erase(std::remove(heading.begin(), heading.end(), '"'), heading.end());
            headings.push_back(heading);
        }
    return headings;
}

// The names that the tags of the ENVIRONMENT section's list describe: the line after
// each .TP ("VT310_SIM_FIELD", or several on one tag, "VT310_RECORD, VT310_RECORD_FD").
std::set<std::string> describedVariables(const std::vector<std::string>& lines)
{
    static const std::regex kName(R"(\b[A-Z][A-Z0-9_]*[A-Z0-9]\b)");
    std::set<std::string> names;
    bool inside = false;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at].rfind(".SH ", 0) == 0)
            inside = lines[at] == ".SH ENVIRONMENT";
        else if (inside && lines[at] == ".TP" && at + 1 < lines.size()) {
            const std::string tag = lines[at + 1].substr(lines[at + 1].find(' ') + 1);
            for (std::sregex_iterator it(tag.begin(), tag.end(), kName), end; it != end; ++it)
                names.insert(it->str());
        }
    }
    return names;
}

class ManPage : public testing::TestWithParam<Page> {};

TEST_P(ManPage, SectionsComeInTheUsualOrder)
{
    const std::vector<std::string> headings = headingsOf(linesOf(GetParam().manPage));
    std::size_t previous = 0;
    for (const std::string& heading : headings) {
        const auto found = std::find(kSectionOrder.begin(), kSectionOrder.end(), heading);
        ASSERT_NE(found, kSectionOrder.end()) << "a section with no place in the order: " << heading;
        const auto at = static_cast<std::size_t>(std::distance(kSectionOrder.begin(), found)) + 1;
        EXPECT_GT(at, previous) << heading << " comes too late, or twice";
        previous = at;
    }
    for (const std::string& required : kRequiredSections)
        EXPECT_NE(std::find(headings.begin(), headings.end(), required), headings.end()) << "no " << required;
}

TEST_P(ManPage, EnvironmentDescribesWhatTheCommandReads)
{
    std::set<std::string> read(GetParam().variables.begin(), GetParam().variables.end());
    for (const Setting setting : GetParam().settings)
        read.insert(nameOf(setting));
    EXPECT_EQ(describedVariables(linesOf(GetParam().manPage)), read);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, testing::ValuesIn(kPages), uhf_testing::rowName<Page>);

}  // namespace
