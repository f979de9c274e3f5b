// SPDX-License-Identifier: MIT
// uhf-field-capture on the simulated reader: the field it writes holds the same tags in
// the same order with their user memory, loads in the simulator, and the demo lists and
// reads it exactly as the field it was captured from.
#include "console_fixture.h"
#include "field.h"
#include "field_file.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <QString>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vt310sim::Field;

// The most user memory a read can address: word 255, then 255 bytes.
constexpr int kAddressableBytes = 2 * 255 + 255;

std::string hexOfSize(int bytes, int seed)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        const int value = (i * 7 + seed) & 0xFF;
        text += kDigits[value >> 4];
        text += kDigits[value & 0x0F];
    }
    return text;
}

ProcessResult capture(DemoRun& source, const std::string& output, std::vector<std::string> extraArguments = {})
{
    ProcessOptions options;
    options.env = {"VT310_SIM_FIELD=" + source.fieldPath()};
    options.unset = {"VT310_SIM_TRACE"};
    std::vector<std::string> command = targetCommand(UHF_CAPTURE_PROGRAM);
    if (!output.empty())
        command.push_back(output);
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    return result;
}

Field load(const std::string& path)
{
    Field field;
    std::string error;
    EXPECT_TRUE(vt310sim::loadFieldFile(path, field, error)) << error;
    return field;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

TEST(FieldCapture, CapturesEveryTagWithItsUserMemory)
{
    // User memory of every kind of size: a chunk's worth, odd, none, one that ends after
    // the last addressable word, and more than a read can address.
    DemoRun source;
    source.setField(R"({"tags": [)"
                    R"({"epc": "300833B2DDD9014000000000", "user": ")" + hexOfSize(64, 1) + R"("},)"
                    R"({"epc": "E2801105", "user": ")" + hexOfSize(13, 2) + R"("},)"
                    R"({"epc": "1234", "user": ""},)"
                    R"({"epc": "", "user": ")" + hexOfSize(700, 3) + R"("},)"
                    R"({"epc": "AAAA5555", "user": ")" + hexOfSize(1024, 4) + R"(", "password": "12345678"}]})");
    const std::string output = source.fieldPath() + ".captured.json";
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The tag without user memory and the one beyond the limit are named, nothing else.
    const std::vector<std::string> errors = linesOf(result.err);
    ASSERT_EQ(errors.size(), 2u) << result.err;
    EXPECT_NE(errors[0].find("tag 1234: no user memory"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("tag AAAA5555: user memory captured up to the 765 bytes"), std::string::npos)
        << errors[1];

    const Field original = load(source.fieldPath());
    const Field captured = load(output);
    ASSERT_EQ(captured.tags.size(), original.tags.size());
    for (std::size_t i = 0; i < original.tags.size(); ++i) {
        SCOPED_TRACE("tag " + std::to_string(i));
        const vt310sim::Bytes& user = original.tags[i].user;
        EXPECT_EQ(captured.tags[i].epc(), original.tags[i].epc());
        EXPECT_EQ(captured.tags[i].user,
                  vt310sim::Bytes(user.begin(), user.begin() + std::min<std::size_t>(user.size(), kAddressableBytes)));
        EXPECT_EQ(captured.tags[i].accessPassword, 0u);
        EXPECT_EQ(captured.tags[i].userLock, vt310sim::LockState::Unlocked);
    }

    // The demo sees the captured field as the one it was captured from.
    DemoRun replica;
    replica.setField(readFile(output));
    for (const char* command : {"1\n", "2\n"}) {
        SCOPED_TRACE(command);
        const ProcessResult fromOriginal = source.run(command);
        const ProcessResult fromCaptured = replica.run(command);
        EXPECT_EQ(fromCaptured.out, fromOriginal.out);
        EXPECT_NE(fromOriginal.out.find("300833B2DDD9014000000000"), std::string::npos);
    }
}

// A tag whose reads all fail is captured without user memory, PC word or TID and named on
// standard error; the capture still succeeds.
TEST(FieldCapture, UnreadableTagsAreCapturedWithoutUserMemory)
{
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "1111", "user": "00112233"}, {"epc": "2222", "user": "44556677"}],
                        "inject": {"read": -10}})");
    const std::string output = source.fieldPath() + ".captured.json";
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> errors = linesOf(result.err);
    ASSERT_EQ(errors.size(), 6u) << result.err;
    for (const int tag : {0, 1}) {
        const std::string prefix = std::string("uhf-field-capture: tag ") + (tag == 0 ? "1111" : "2222");
        EXPECT_EQ(errors[3 * tag], prefix + ": no user memory could be read (result -10); captured with none");
        EXPECT_EQ(errors[3 * tag + 1], prefix + ": no PC word could be read (result -10); captured without one");
        EXPECT_EQ(errors[3 * tag + 2],
                  prefix + ": no TID could be read (result -10); captured without one, and the simulator makes its own");
    }
    const Field captured = load(output);
    ASSERT_EQ(captured.tags.size(), 2u);
    EXPECT_EQ(captured.tags[0].epc(), (vt310sim::Bytes{0x11, 0x11}));
    EXPECT_EQ(captured.tags[1].epc(), (vt310sim::Bytes{0x22, 0x22}));
    EXPECT_TRUE(captured.tags[0].user.empty());
    EXPECT_TRUE(captured.tags[1].user.empty());
}

// What the capture says on standard output, each count with its noun in the right number.
struct CountCase {
    const char* name;
    std::string field;
    std::string lines;  // standard output, with <file> for the file written
};

void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.name;
}

const CountCase kCountCases[] = {
    {"no tag", R"({"tags": []})", "0 tags captured into <file>\n"},
    {"one tag of one byte", R"({"tags": [{"epc": "3008", "user": "AB"}]})",
     "tag 3008: 1 byte of user memory\n1 tag captured into <file>\n"},
    {"two tags", R"({"tags": [{"epc": "1111", "user": "0011"}, {"epc": "2222"}]})",
     "tag 1111: 2 bytes of user memory\ntag 2222: 0 bytes of user memory\n2 tags captured into <file>\n"},
};

class FieldCaptureCounts : public testing::TestWithParam<CountCase> {};

TEST_P(FieldCaptureCounts, InTheRightNumber)
{
    DemoRun source;
    source.setField(GetParam().field);
    const std::string output = source.fieldPath() + ".captured.json";
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::string expected = GetParam().lines;
    expected.replace(expected.find("<file>"), 6, output);
    EXPECT_EQ(result.out, expected);
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureCounts, testing::ValuesIn(kCountCases),
                         uhf_testing::rowName<CountCase>);

// A capture that cannot be made writes no file and says why.
struct FailureCase {
    const char* name;
    std::string field;
    bool outputInMissingFolder;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

const FailureCase kFailureCases[] = {
    {"no reader", R"({"attached": false})", false, "uhf-field-capture: cannot open the reader (result -1)\n"},
    {"the inventory fails", R"({"tags": [{"epc": "1111"}], "inject": {"inventory": -10}})", false,
     "uhf-field-capture: the inventory failed (result -10)\n"},
    {"the file cannot be written", R"({"tags": [{"epc": "1111", "user": "00112233"}]})", true,
     "uhf-field-capture: cannot write '"},
};

class AFailedCapture : public testing::TestWithParam<FailureCase> {};

TEST_P(AFailedCapture, LeavesNoFile)
{
    const FailureCase& c = GetParam();
    DemoRun source;
    source.setField(c.field);
    const std::string output =
        source.fieldPath() + (c.outputInMissingFolder ? ".missing/captured.json" : ".captured.json");
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
    EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
    EXPECT_EQ(readFile(output), "");
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, AFailedCapture, testing::ValuesIn(kFailureCases), uhf_testing::rowName<FailureCase>);

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

const UsageCase kWrongArguments[] = {
    {"no file", {}},
    {"two files", {"a.json", "b.json"}},
    {"an unknown option", {"-x"}},
};

class FieldCaptureGiven : public testing::TestWithParam<UsageCase> {};

// Wrong arguments get the usage that --help prints, on standard error, and status 2.
TEST_P(FieldCaptureGiven, WrongArgumentsShowsTheUsage)
{
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "1111"}]})");
    const ProcessResult help = capture(source, "--help");
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: uhf-field-capture [--] FILE\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const ProcessResult result = capture(source, "", GetParam().arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, help.out);
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureGiven, testing::ValuesIn(kWrongArguments),
                         uhf_testing::rowName<UsageCase>);

}  // namespace
