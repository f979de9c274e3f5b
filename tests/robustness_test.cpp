// Every reader operation of every command failing in turn, and standard input of every
// shape: the program reports, releases what it opened and exits with 0.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const std::string kField = R"({"tags": [{"epc": "3008", "user": "A0A1A2A3A4A5A6A7A8A9"}],
                               "scan": {"readers": [1], "rounds": 1, "pauseMs": 0})";
std::string fieldFailing(const std::string& operation)
{
    return kField + R"(, "inject": {")" + operation + R"(": -10}})";
}

const std::string kList = "EPC: \n3008\n";
const std::string kOpenFail = "Open reader fail,exit\n \n";
const std::string kRead = "read user bank  10 bytes  with password=0\n \n";
const std::string kWrite = "Write user bank 10 byte 1 with password=0,data=00112233445566778899\n \n";
const std::string kChange = "Write EPC to 12345678, only one card exist\n \n";
const std::string kReadDone = kRead + kList + "user bank  10bytes data: \nA0A1A2A3A4A5A6A7A8A9\n";
const std::string kWriteDone = kWrite + kList + "Write user bank  success\n \n";
const std::string kChangeDone = kChange + "Write EPC OK,exit\n \n";
const std::string kListDone = "tag count:1\n" + kList;

struct Fault {
    const char* command;
    const char* operation;  // the operation that fails
    std::string out;        // after the menu
};

// A failing buzzer or release changes nothing the operator sees: their results are
// not looked at.
const Fault kFaults[] = {
    {"1", "open", kOpenFail},
    {"1", "inventory", "Inventory  fail,exit\n \n"},
    {"1", "buzzer", kListDone},
    {"1", "release", kListDone},
    {"2", "open", kRead + kOpenFail},
    {"2", "inventory", kRead + "Inventory fail,exit\n \n"},
    {"2", "read", kRead + kList + "Read user bank Error,exit\n \n"},
    {"2", "buzzer", kReadDone},
    {"2", "release", kReadDone},
    {"3", "open", kWrite + kOpenFail},
    {"3", "inventory", kWrite + "Inventory fail,exit\n \n"},
    {"3", "write", kWrite + kList + "Write user bank Error,exit\n \n"},
    {"3", "buzzer", kWriteDone},
    {"3", "release", kWriteDone},
    {"4", "scan", ""},
    {"4", "inventory", "readerid=1\nInventory fail,exit\n \n"},
    {"5", "open", kChange + kOpenFail},
    {"5", "writeEpc", kChange + "Write EPC Error,exit\n \n"},
    {"5", "buzzer", kChangeDone},
    {"5", "release", kChangeDone},
};

std::string operationOf(const std::string& traceLine)
{
    static const std::map<std::string, std::string> names = {
        {"VT_USBHIDInitial(", "open"}, {"VT_USBHIDFree(", "release"}, {"VT_G2_Inventory(", "inventory"},
        {"VT_G2_Read(", "read"}, {"VT_G2_Write(", "write"}, {"VT_G2_WriteEPC(", "writeEpc"},
        {"VT_Buzzer(", "buzzer"}, {"VT_SCANReader(", "scan"}};
    for (const auto& [prefix, name] : names)
        if (traceLine.rfind(prefix, 0) == 0)
            return name;
    return "";
}

TEST(FaultMatrix, EveryOperationOfEveryCommandFailing)
{
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(std::string("command ") + fault.command + ", " + fault.operation + " fails");
        DemoRun demo;
        demo.setField(fieldFailing(fault.operation));
        const ProcessResult result = demo.run(std::string(fault.command) + "\n");
        EXPECT_EQ(result.out, kMenu + fault.out);
        EXPECT_EQ(result.exitStatus, 0);

        const std::vector<std::string> trace = demo.takeTrace();
        bool failed = false;
        bool opened = false;
        int releases = 0;
        for (const std::string& line : trace) {
            const std::string operation = operationOf(line);
            if (failed && operation == "buzzer")
                ADD_FAILURE() << "the buzzer sounded after a failure: " << line;
            failed |= line.find(" injected") != std::string::npos && operation != "buzzer" && operation != "release";
            opened |= operation == "open" && line.find("-> 1") != std::string::npos;
            releases += operation == "release";
        }
        EXPECT_EQ(releases, opened ? 1 : 0);
        if (opened) {
            EXPECT_EQ(operationOf(trace.back()), "release");
        }
        const bool injectedCalled = std::any_of(trace.begin(), trace.end(), [&](const std::string& line) {
            return operationOf(line) == fault.operation && line.find(" injected") != std::string::npos;
        });
        EXPECT_TRUE(injectedCalled) << "the failing operation was never called";
    }
}

// The matrix covers every operation each command calls when nothing fails.
TEST(FaultMatrix, CoversEveryOperationEachCommandCalls)
{
    for (const char* command : {"1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("command ") + command);
        DemoRun demo;
        demo.setField(kField + "}");
        demo.run(std::string(command) + "\n");
        std::set<std::string> called;
        for (const std::string& line : demo.takeTrace())
            if (!operationOf(line).empty())
                called.insert(operationOf(line));
        std::set<std::string> covered;
        for (const Fault& fault : kFaults)
            if (std::string(fault.command) == command)
                covered.insert(fault.operation);
        EXPECT_EQ(called, covered);
    }
}

struct InputCase {
    const char* name;
    std::string input;
    std::string out;  // after the menu
};

TEST(StandardInput, EveryShapeEndsInAnAnswer)
{
    const InputCase cases[] = {
        {"binary bytes", std::string("\x01\xFF\xFE\x80\n", 5), "Wrong selection\n \n"},
        {"a NUL after the selection", std::string("1\0\n", 3), "Wrong selection\n \n"},
        {"a lone NUL", std::string("\0", 1), "Wrong selection\n \n"},
        {"a line of several megabytes", std::string(5 << 20, '1') + "\n", "Wrong selection\n \n"},
        {"a selection without newline", "1", kListDone},
        {"closed input", "", "Wrong selection\n \n"},
        {"an empty line before the selection", "\n6\n", "Wrong selection\n \n"},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        DemoRun demo;
        demo.setField(kField + "}");
        const ProcessResult result = demo.run(c.input);
        EXPECT_EQ(result.out, kMenu + c.out);
        EXPECT_EQ(result.exitStatus, 0);
    }
}

}  // namespace
