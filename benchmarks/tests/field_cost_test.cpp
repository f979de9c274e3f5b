// SPDX-License-Identifier: MIT
// The cost of a field file near the loader's 1 MiB limit, counted rather than timed:
// valgrind's callgrind counts the user-space instructions of the demo's command 1 (list
// the tags: the simulator loads the field) and command 3 (write user memory: it loads
// the field and saves it), and of Python's json module doing the same work on the same
// file, in the same run of this test. A count comes out the same on every machine, so
// the bounds hold wherever this runs.
//
// Each cost is the count on a field of TAGS tags less the count on a field of one tag:
// the start-up of the program (the loader, Qt) and of Python fall out, the work that
// grows with the tags stays. The demo's command must cost at most 1.5 times Python's:
//   command 1: json.load of the file;
//   command 3: json.load, then json.dump with an indent into a temporary file beside
//              it, fsync and rename over it.
// And it grows linearly: the second 1,500 tags cost at most 1.25 times the first.
#include "callgrind_total.h"
#include "file_contents.h"
#include "process.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kTags = 3000;
constexpr int kUserBytes = 90;  // 3,000 such tags are some 1,000,000 bytes indented
constexpr double kMaxOverPython = 1.5;
constexpr double kMaxGrowth = 1.25;

// A field of `tags` tags as the simulator saves it: indented, keys in order.
std::string fieldOf(int tags)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string json = "{\n    \"tags\": [";
    for (int i = 0; i < tags; ++i) {
        std::string epc = "300833B2DDD9";
        for (int shift = 20; shift >= 0; shift -= 4)
            epc += digits[(i >> shift) & 15];
        epc += "000000";
        std::string user;
        for (int b = 0; b < kUserBytes; ++b) {
            user += digits[((i + b) >> 4) & 15];
            user += digits[(i + b) & 15];
        }
        json += std::string(i == 0 ? "" : ",") + "\n        {\n            \"epc\": \"" + epc
                + "\",\n            \"lock\": \"unlocked\",\n            \"password\": \"00000000\",\n"
                  "            \"user\": \""
                + user + "\"\n        }";
    }
    return json + "\n    ]\n}\n";
}

// The scratch folder of this program's fields and profiles, removed when it ends.
const ScratchFolder& scratch()
{
    static const ScratchFolder folder("uhf-field-cost");
    return folder;
}

std::string fieldPath(int tags)
{
    return scratch().path("field-" + std::to_string(tags) + ".json");
}

void writeField(int tags)
{
    writeFile(fieldPath(tags), fieldOf(tags));
}

// The instructions `command` executes under callgrind.
long count(const std::vector<std::string>& command, const ProcessOptions& options)
{
    const std::string profile = scratch().path("callgrind.out");
    std::vector<std::string> argv = {UHF_VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + profile};
    argv.insert(argv.end(), command.begin(), command.end());
    const ProcessResult run = runProcess(argv, options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const long total = callgrindTotal(profile);
    EXPECT_GT(total, 0) << "no instruction count in callgrind's profile\n" << run.err;
    return total;
}

// The demo's command on a fresh copy of the field of `tags` tags; it must have listed
// them (and, for command 3, written the first).
long demoCount(const std::string& selection, int tags)
{
    writeField(tags);
    ProcessOptions options;
    options.input = selection + "\n";
    options.env = {"VT310_SIM_FIELD=" + fieldPath(tags)};
    options.unset = {"VT310_SIM_TRACE", "VT310_SIM_REPLAY"};
    options.timeoutMs = 300000;
    const long instructions = count({UHF_DEMO_PROGRAM}, options);
    const std::string content = contentOf(fieldPath(tags));
    if (selection == "3")
        EXPECT_NE(content.find("\"user\": \"00112233445566778899"), std::string::npos) << "command 3 wrote nothing";
    else
        EXPECT_EQ(content, fieldOf(tags)) << "command 1 changed the field";
    return instructions;
}

const char* const kPythonLoad = R"(
import json, os, sys
path = sys.argv[1]
with open(path) as f:
    field = json.load(f)
if sys.argv[2] == "save":
    field["tags"][0]["user"] = "00112233445566778899" + field["tags"][0]["user"][20:]
    with open(path + ".saving", "w") as f:
        json.dump(field, f, indent=4, sort_keys=True)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    os.rename(path + ".saving", path)
)";

long pythonCount(const std::string& what, int tags)
{
    writeField(tags);
    ProcessOptions options;
    // Python hashes strings with a random seed unless told one: a fixed one, a fixed count.
    options.env = {"PYTHONHASHSEED=0"};
    options.timeoutMs = 600000;
    return count({UHF_PYTHON3, "-c", kPythonLoad, fieldPath(tags), what}, options);
}

struct CommandCase {
    const char* name;
    const char* selection;
    const char* python;  // what Python does: "load", or "save" too
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class FieldCost : public testing::TestWithParam<CommandCase> {};

TEST_P(FieldCost, WithinPythonsAndLinearInTheTags)
{
    const CommandCase& c = GetParam();
    ASSERT_LE(fieldOf(kTags).size(), 1u << 20) << "the field would not load";
    ASSERT_GT(fieldOf(kTags).size(), 900u << 10) << "the field is not near the limit";
    const long oneTag = demoCount(c.selection, 1);
    const long half = demoCount(c.selection, kTags / 2);
    const long all = demoCount(c.selection, kTags);
    const long pythonOneTag = pythonCount(c.python, 1);
    const long pythonAll = pythonCount(c.python, kTags);
    ASSERT_FALSE(HasFailure());
    const long demo = all - oneTag;
    const long python = pythonAll - pythonOneTag;
    std::printf("command %s on %d tags: %ld instructions (%ld a tag); Python's json %s: %ld (%ld a tag); "
                "the first %d tags %ld, the second %ld\n",
                c.selection, kTags, demo, demo / kTags, c.python, python, python / kTags, kTags / 2,
                half - oneTag, all - half);
    EXPECT_LE(static_cast<double>(demo), kMaxOverPython * static_cast<double>(python));
    EXPECT_LE(static_cast<double>(all - half), kMaxGrowth * static_cast<double>(half - oneTag));
    for (const int tags : {1, kTags / 2, kTags})
        std::remove(fieldPath(tags).c_str());
}

INSTANTIATE_TEST_SUITE_P(FieldFile, FieldCost,
                         testing::Values(CommandCase{"ListTheTags", "1", "load"},
                                         CommandCase{"WriteUserMemory", "3", "save"}),
                         [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

}  // namespace
