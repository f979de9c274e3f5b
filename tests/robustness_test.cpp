// SPDX-License-Identifier: MIT
// Every reader operation of every command failing in turn, and standard input of every
// shape: the program reports, releases what it opened and exits with 0.
#include "console_fixture.h"
#include "field_builder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <ostream>
#include <set>
#include <string>

namespace {

using vt310common::Operation;

// Each call returns a fresh builder by value, so a test can add a fault to its own copy. The EPC
// 3008 and the ten user memory bytes are repeated in kList and kReadDone below; change them
// together.
FieldBuilder field()
{
    return FieldBuilder().tag("3008", "A0A1A2A3A4A5A6A7A8A9").scan({1}, 1, 0);
}

const std::string kList = epcListing({"3008"});
const std::string kReadDone = kReadAnnouncement + kList + userData("A0A1A2A3A4A5A6A7A8A9");
const std::string kWriteDone = kWriteAnnouncement + kList + kWriteSuccess;
const std::string kChangeDone = kEpcAnnouncement + kEpcOk;
const std::string kListDone = tagCount(1) + kList;

// One row of the matrix: the selection typed, the one operation made to fail in that run, and the
// exact text expected after the menu.
struct Fault {
    const char* command;
    Operation operation;  // the operation that fails
    std::string out;      // after the menu
};

// A failing buzzer or release changes nothing the operator sees: their results are
// not looked at.
const Fault kFaults[] = {
    {"1", Operation::Open, kOpenFail},
    {"1", Operation::Inventory, kListInventoryFail},
    {"1", Operation::Buzzer, kListDone},
    {"1", Operation::Release, kListDone},
    {"2", Operation::Open, kReadAnnouncement + kOpenFail},
    {"2", Operation::Inventory, kReadAnnouncement + kInventoryFail},
    {"2", Operation::Read, kReadAnnouncement + kList + kReadError},
    {"2", Operation::Buzzer, kReadDone},
    {"2", Operation::Release, kReadDone},
    {"3", Operation::Open, kWriteAnnouncement + kOpenFail},
    {"3", Operation::Inventory, kWriteAnnouncement + kInventoryFail},
    {"3", Operation::Write, kWriteAnnouncement + kList + kWriteError},
    {"3", Operation::Buzzer, kWriteDone},
    {"3", Operation::Release, kWriteDone},
    {"4", Operation::Scan, ""},
    {"4", Operation::Inventory, readerId(1) + kInventoryFail},
    {"5", Operation::Open, kEpcAnnouncement + kOpenFail},
    {"5", Operation::WriteEpc, kEpcAnnouncement + kEpcError},
    {"5", Operation::Buzzer, kChangeDone},
    {"5", Operation::Release, kChangeDone},
};

// The word under which the field's JSON injects a fault; messages and test names use it too, so a
// failing test can be matched to its injection.
std::string nameOf(Operation operation)
{
    return std::string(vt310field::injectKeyOf(operation));
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fault;
// otherwise a failing row is printed as raw bytes.
void PrintTo(const Fault& fault, std::ostream* os)
{
    *os << "command " << fault.command << ", " << nameOf(fault.operation) << " fails";
}

// A trace line may carry no operation, its pointer being null; such a line matches nothing, and
// the null test has to come before the dereference.
bool is(const TraceCall& call, Operation operation)
{
    return call.operation != nullptr && call.operation->operation == operation;
}

class EveryOperationOfEveryCommand : public testing::TestWithParam<Fault> {};

// The exit status and the reader's release are the fixture's to check on every run.
TEST_P(EveryOperationOfEveryCommand, Failing)
{
    const Fault& fault = GetParam();
    DemoRun demo;
    // The fault travels inside the field description, so it has to be set before run() starts the
    // program. Each row injects the same result, -10, whatever the operation.
    demo.setField(field().inject(fault.operation, -10).json());
    const DemoResult result = demo.run(std::string(fault.command) + "\n");
    EXPECT_EQ(result.out, kMenu + fault.out);

    // The buzzer check comes before `failed` is updated, so a call is judged only by those before
    // it. With command 2 and a failing read, the read sets `failed` and a later buzzer call is
    // reported, while a later release is allowed. A failing buzzer or release does not set it,
    // since those runs still count as successes.
    bool failed = false;
    bool injectedCalled = false;
    for (const TraceCall& call : result.trace) {
        if (failed && is(call, Operation::Buzzer))
            ADD_FAILURE() << "the buzzer sounded after a failure: " << call.line;
        failed |= call.injected && !is(call, Operation::Buzzer) && !is(call, Operation::Release);
        injectedCalled |= call.injected && is(call, fault.operation);
    }
    // Keeps a row from passing for nothing: an injection into an operation the command does not
    // call would leave the output of an ordinary run.
    EXPECT_TRUE(injectedCalled) << "the failing operation was never called";
}

// Command2_ReadFails: command 2 with its read failing.
INSTANTIATE_TEST_SUITE_P(FaultMatrix, EveryOperationOfEveryCommand, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) {
                             // GoogleTest wants unique names within a suite, so a command and
                             // operation pair may appear in only one row of kFaults.
                             return "Command" + std::string(info.param.command) + "_"
                                    + uhf_testing::testName(nameOf(info.param.operation)) + "Fails";
                         });

class CoversEveryOperation : public testing::TestWithParam<std::string> {};

// The matrix covers every operation each command calls when nothing fails.
TEST_P(CoversEveryOperation, EachCommandCalls)
{
    const std::string& command = GetParam();
    DemoRun demo;
    demo.setField(field().json());
    // Sets, because a command may call an operation more than once. They are compared for
    // equality, so it fails both ways: an operation called without a row, and a row whose
    // operation is not called. Command 4, for example, must call exactly Scan and Inventory.
    std::set<Operation> called;
    for (const TraceCall& call : demo.run(command + "\n").trace)
        if (call.operation != nullptr)
            called.insert(call.operation->operation);
    std::set<Operation> covered;
    for (const Fault& fault : kFaults)
        if (std::string(fault.command) == command)
            covered.insert(fault.operation);
    EXPECT_EQ(called, covered);
}

// The commands are listed by hand: one added to kFaults needs its digit here too, or its rows are
// not checked for completeness.
INSTANTIATE_TEST_SUITE_P(FaultMatrix, CoversEveryOperation, testing::Values("1", "2", "3", "4", "5"),
                         [](const testing::TestParamInfo<std::string>& info) { return "Command" + info.param; });

struct InputCase {
    const char* name;
    std::string input;
    std::string out;  // after the menu
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

// Inputs with a NUL give their length, as a string made from the bare literal ends at the first
// NUL: "1\0\n" would become "1", a valid selection that lists the tags. The long line is 5 << 20,
// or 5242880, digits and a newline.
const InputCase kInputCases[] = {
    {"binary bytes", std::string("\x01\xFF\xFE\x80\n", 5), kWrongSelection},
    {"a NUL after the selection", std::string("1\0\n", 3), kWrongSelection},
    {"a lone NUL", std::string("\0", 1), kWrongSelection},
    {"a line of several megabytes", std::string(5 << 20, '1') + "\n", kWrongSelection},
    {"a selection without newline", "1", kListDone},
    {"closed input", "", kWrongSelection},
    {"an empty line before the selection", "\n6\n", kWrongSelection},
};

class EveryShape : public testing::TestWithParam<InputCase> {};

TEST_P(EveryShape, EndsInAnAnswer)
{
    const InputCase& c = GetParam();
    DemoRun demo;
    demo.setField(field().json());
    // The input goes in exactly as the row has it, with no newline added, so that unterminated and
    // empty input are really tried.
    EXPECT_EQ(demo.run(c.input).out, kMenu + c.out);
}

INSTANTIATE_TEST_SUITE_P(StandardInput, EveryShape, testing::ValuesIn(kInputCases),
                         uhf_testing::rowName<InputCase>);

}  // namespace
