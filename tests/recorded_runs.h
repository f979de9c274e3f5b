// SPDX-License-Identifier: MIT
// How the recorder's and the replay's tests run a program with the recorder preloaded,
// and the runs of the demo they go through: every
// command on a field of one tag and on a field of two tags, each row of the demo's fault
// matrix (each operation a command calls, failing), and answers of the library's own
// making. The fault rows are not written out here: they are the operations each command
// calls on the one-tag field, as the simulator traces them, so they follow the program
// (the fault matrix's own test holds its rows to the same operations).
#ifndef UHF_TESTS_RECORDED_RUNS_H
#define UHF_TESTS_RECORDED_RUNS_H

#include "console_fixture.h"
#include "field_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// Environment entries for the program itself. Under the emulator the loader's variables
// go through QEMU_SET_ENV: set plainly, the host's loader would take them for the
// emulator.
inline std::vector<std::string> programEnv(const std::vector<std::string>& loaderEntries,
                                           std::vector<std::string> otherEntries = {})
{
    if (UHF_SANITIZED) {
        // The recorder is loaded before the sanitizer's runtime, which asks to be first.
        const char* options = std::getenv("ASAN_OPTIONS");
        otherEntries.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options + std::string(":") : "")
                               + "verify_asan_link_order=0");
    }
    if (!underEmulation()) {
        otherEntries.insert(otherEntries.end(), loaderEntries.begin(), loaderEntries.end());
        return otherEntries;
    }
    std::string joined;
    for (const std::string& entry : loaderEntries)
        joined += (joined.empty() ? "" : ",") + entry;
    if (!joined.empty())
        otherEntries.push_back("QEMU_SET_ENV=" + joined);
    return otherEntries;
}

inline const std::string kPreload = std::string("LD_PRELOAD=") + UHF_RECORDER_LIBRARY;

inline Lines linesOf(const std::string& text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct DemoCase {
    std::string name;
    std::string command;
    std::string field;
    bool detached = false;  // the field has no reader attached, which the simulator says
};

inline void PrintTo(const DemoCase& c, std::ostream* os)
{
    *os << c.name;
}

// A field of one tag with a scan of one callback, to which a case adds its keys.
inline FieldBuilder oneTag()
{
    return FieldBuilder().tag("3008", "A0A1A2A3A4A5A6A7A8A9").scan({1}, 1, 0);
}

inline const std::string kOneTag = oneTag().json();
inline const std::string kTwoTags = FieldBuilder()
                                        .tag("300833B2DDD9014000000000", "000102030405060708090A0B0C0D0E0F")
                                        .tag("E2801105", "F0F1F2F3F4F5F6F7F8F9FAFBFCFD")
                                        .scan({2, 7}, 2, 0)
                                        .json();

inline std::vector<DemoCase> demoCases()
{
    std::vector<DemoCase> cases;
    for (const char* command : {"1", "2", "3", "4", "5", "6"}) {
        cases.push_back({std::string("one tag, command ") + command, command, kOneTag});
        cases.push_back({std::string("two tags, command ") + command, command, kTwoTags});
    }
    // The fault matrix: each operation of the table failing, under each command (one
    // that the command does not call fails nowhere, and the run is the plain one).
    for (const char* command : {"1", "2", "3", "4", "5"}) {
        for (const vt310field::InjectKey& info : vt310field::kInjectKeys) {
            const std::string key(info.key);
            cases.push_back({std::string("command ") + command + ", " + key + " fails", command,
                             oneTag().inject(info.operation, -10).json()});
        }
    }
    // Answers of the library's own making.
    cases.push_back({"no reader", "1", R"({"attached": false})", true});
    cases.push_back({"scan without a reader", "4", R"({"attached": false})", true});
    cases.push_back({"open answers 0", "2", oneTag().inject(vt310common::Operation::Open, 0).json()});
    cases.push_back({"read length 0", "2", oneTag().inject("readLength", 0).json()});
    cases.push_back({"read length -1", "2", oneTag().inject("readLength", -1).json()});
    cases.push_back({"read length 256", "2", oneTag().inject("readLength", 256).json()});
    cases.push_back({"read past the end", "2", R"({"tags": [{"epc": "1234", "user": "0011"}]})"});
    cases.push_back({"write to locked memory", "3",
                     R"({"tags": [{"epc": "1234", "user": "00000000000000000000", "password": "12345678",
                                   "lock": "locked"}]})"});
    cases.push_back({"scan, a failed inventory in the middle", "4",
                     R"({"tags": [{"epc": "1234"}], "scan": {"readers": [1, 2, 3], "rounds": 1, "pauseMs": 0,
                                                             "failInventoryOnCalls": [2]}})"});
    // A field that moves: tags coming and going, a missed read, a drawn order, a failure
    // on a chosen call, an EPC write cut short; a recording of it replays as any other.
    cases.push_back({"a moving field scanned", "4",
                     R"({"seed": 7, "order": "shuffled", "scan": {"readers": [1], "rounds": 5, "pauseMs": 0},
                         "tags": [{"epc": "1111", "present": "1-3", "readRate": 0.6}, {"epc": "2222", "present": "2-"},
                                  {"epc": "3333", "present": "4-"}],
                         "inject": {"inventory": {"result": -10, "calls": "3"}}})"});
    cases.push_back({"a moving field, an EPC write cut short", "5",
                     R"({"tags": [{"epc": "30080000", "present": "1-"}],
                         "inject": {"writeEpc": {"result": -10, "wordsWritten": 1}}})"});
    return cases;
}

#endif
