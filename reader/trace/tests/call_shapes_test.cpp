// SPDX-License-Identifier: MIT
// The call shapes against the operations: every operation of vt310common::kOperations
// has its row, in its place, and the line the writer makes of each call is read back as
// that operation's, with as many arguments as its row has.
#include "call_shapes.h"
#include "trace_format.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ostream>
#include <string>

namespace {

using vt310common::Operation;
namespace trace = vt310trace;

TEST(CallShapes, EveryOperationHasItsRowInItsPlace)
{
    const std::size_t rows = std::size(trace::kCallShapes);
    ASSERT_EQ(rows, std::size(vt310common::kOperations));
    for (std::size_t i = 0; i < rows; ++i) {
        const Operation operation = vt310common::kOperations[i].operation;
        const auto isItsRow = [&](const trace::CallShape& shape) { return shape.operation == operation; };
        EXPECT_EQ(std::count_if(std::begin(trace::kCallShapes), std::end(trace::kCallShapes), isItsRow), 1)
            << vt310common::kOperations[i].traceName;
        EXPECT_EQ(trace::kCallShapes[i].operation, operation) << vt310common::kOperations[i].traceName;
        EXPECT_EQ(&trace::callShape(operation), &trace::kCallShapes[i]) << vt310common::kOperations[i].traceName;
        EXPECT_LE(trace::kCallShapes[i].argumentCount, trace::kMostArguments);
        EXPECT_LE(trace::kCallShapes[i].outputCount, trace::kMostOutputs);
    }
}

struct WrittenCall {
    const char* name;
    Operation operation;
    std::string call;
};

void PrintTo(const WrittenCall& c, std::ostream* os)
{
    *os << c.name;
}

const unsigned char kEpc[] = {0x30, 0x08, 0x33, 0xB2};
const unsigned char kData[] = {0xAB, 0xCD};

const WrittenCall kWrittenCalls[] = {
    {"an open", Operation::Open, trace::openCall()},
    {"a release", Operation::Release, trace::releaseCall()},
    {"an inventory", Operation::Inventory, trace::inventoryCall(1, false, 0, 0)},
    {"a read", Operation::Read, trace::readCall(1, 4, kEpc, 3, 0, 2, 7)},
    {"a write", Operation::Write, trace::writeCall(1, 4, kEpc, 1, 2, 0, 2, kData)},
    {"an EPC write", Operation::WriteEpc, trace::writeEpcCall(1, 4, kEpc, 0)},
    {"a buzzer", Operation::Buzzer, trace::buzzerCall(1, 5, 5, 1)},
    {"a scan", Operation::Scan, trace::scanCall()},
};

// The arguments between the call's brackets, counted by the ", " between them.
std::size_t argumentsOf(const std::string& call)
{
    const std::size_t open = call.find('(');
    if (open + 2 == call.size())
        return 0;
    std::size_t count = 1;
    for (std::size_t at = open; (at = call.find(", ", at)) != std::string::npos; at += 2)
        ++count;
    return count;
}

class TheWriter : public testing::TestWithParam<WrittenCall> {};

TEST_P(TheWriter, WritesACallAsItsRowShapesIt)
{
    const WrittenCall& c = GetParam();
    const std::string line = trace::callLine(c.call, trace::bareResultText(0), "");
    trace::ParsedLine parsed;
    std::string error;
    ASSERT_TRUE(trace::parseLine(line, parsed, error)) << line << ": " << error;
    ASSERT_NE(parsed.operation, nullptr);
    EXPECT_EQ(parsed.operation->operation, c.operation);
    EXPECT_EQ(argumentsOf(c.call), trace::callShape(c.operation).argumentCount) << c.call;
}

INSTANTIATE_TEST_SUITE_P(CallShapes, TheWriter, testing::ValuesIn(kWrittenCalls), uhf_testing::rowName<WrittenCall>);

// Every operation has its row here too: the table above is the writer's whole interface.
TEST(CallShapes, TheWrittenCallsCoverEveryOperation)
{
    for (const vt310common::OperationInfo& info : vt310common::kOperations) {
        const auto written = [&](const WrittenCall& c) { return c.operation == info.operation; };
        EXPECT_TRUE(std::any_of(std::begin(kWrittenCalls), std::end(kWrittenCalls), written)) << info.traceName;
    }
}

}  // namespace
