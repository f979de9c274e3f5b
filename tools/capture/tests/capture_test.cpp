// SPDX-License-Identifier: MIT
// uhf-field-capture on the simulated reader: the field it writes holds the same tags in
// the same order with their user memory, loads in the simulator, and the demo lists and
// reads it exactly as the field it was captured from. It says which libvt310.so.1 it
// runs on, refuses the simulator's built-in field unless asked, never replaces a file
// of another kind, and names what is wrong with its command line.
#include "console_fixture.h"
#include "field.h"
#include "field_file.h"
#include "on_simulator.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vt310field::Field;

// The most user memory a read can address: word 255, then 255 bytes; of it, whole words.
constexpr int kAddressableBytes = 2 * 255 + 255;
constexpr int kAddressableWordBytes = kAddressableBytes - 1;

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

// The first line of a capture on the simulator with the field file `field`.
std::string capturingLine(const std::string& field)
{
    return std::string("capturing through ") + UHF_SIMULATOR_DIR +
           "/libvt310.so.1, the simulated reader on the field file '" + field + "'\n";
}

ProcessResult capture(DemoRun& source, const std::string& output, std::vector<std::string> extraArguments = {})
{
    ProcessOptions options;
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + source.fieldPath()});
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
    EXPECT_TRUE(vt310field::loadFieldFile(path, field, error)) << error;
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
    // User memory of every kind of size: a chunk's worth, less, none, one that ends after
    // the last addressable word, and more than a read can address, of which the read that
    // reaches furthest ends half a word into it.
    DemoRun source;
    source.setField(R"({"tags": [)"
                    R"({"epc": "300833B2DDD9014000000000", "user": ")" + hexOfSize(64, 1) + R"("},)"
                    R"({"epc": "E2801105", "user": ")" + hexOfSize(14, 2) + R"("},)"
                    R"({"epc": "1234", "user": ""},)"
                    R"({"epc": "", "user": ")" + hexOfSize(700, 3) + R"("},)"
                    R"({"epc": "AAAA5555", "user": ")" + hexOfSize(1024, 4) + R"(", "password": "12345678"}]})");
    const std::string output = source.fieldPath() + ".captured.json";
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The tag without user memory and the one beyond the limit are named, nothing else.
    const std::vector<std::string> errors = linesOf(result.err);
    ASSERT_EQ(errors.size(), 3u) << result.err;
    EXPECT_NE(errors[0].find("tag 1234: no user memory"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "uhf-field-capture: tag AAAA5555: user memory read as 765 bytes; captured as the 764 bytes "
                         "of its whole 16-bit words");
    EXPECT_EQ(errors[2], "uhf-field-capture: tag AAAA5555: user memory captured up to the last whole word a read "
                         "can address (764 bytes); the tag may hold more");

    const Field original = load(source.fieldPath());
    const Field captured = load(output);
    ASSERT_EQ(captured.tags.size(), original.tags.size());
    for (std::size_t i = 0; i < original.tags.size(); ++i) {
        SCOPED_TRACE("tag " + std::to_string(i));
        const vt310field::Bytes& user = original.tags[i].user;
        EXPECT_EQ(captured.tags[i].epc(), original.tags[i].epc());
        EXPECT_EQ(captured.tags[i].user, vt310field::Bytes(user.begin(), user.begin() + std::min<std::size_t>(
                                                                                           user.size(), kAddressableWordBytes)));
        EXPECT_EQ(captured.tags[i].accessPassword, 0u);
        EXPECT_EQ(captured.tags[i].userLock, vt310field::LockState::Unlocked);
    }

    // The demo sees the captured field as the one it was captured from.
    DemoRun replica;
    replica.setField(contentOf(output));
    for (const char* command : {"1\n", "2\n"}) {
        SCOPED_TRACE(command);
        const ProcessResult fromOriginal = source.run(command);
        const ProcessResult fromCaptured = replica.run(command);
        EXPECT_EQ(fromCaptured.out, fromOriginal.out);
        EXPECT_NE(fromOriginal.out.find("300833B2DDD9014000000000"), std::string::npos);
    }
}

// A tag whose reads all fail is captured without user memory, EPC memory size, PC word
// or TID and named on standard error; the capture still succeeds.
TEST(FieldCapture, UnreadableTagsAreCapturedWithoutUserMemory)
{
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "1111", "user": "00112233"}, {"epc": "2222", "user": "44556677"}],
                        "inject": {"read": -10}})");
    const std::string output = source.fieldPath() + ".captured.json";
    const ProcessResult result = capture(source, output);
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> errors = linesOf(result.err);
    ASSERT_EQ(errors.size(), 8u) << result.err;
    for (const int tag : {0, 1}) {
        const std::string prefix = std::string("uhf-field-capture: tag ") + (tag == 0 ? "1111" : "2222");
        EXPECT_EQ(errors[4 * tag], prefix + ": no user memory could be read (result -10); captured with none");
        EXPECT_EQ(errors[4 * tag + 1], prefix + ": no EPC bank could be read (result -10); captured with its EPC "
                                                "alone, its EPC memory size unknown");
        EXPECT_EQ(errors[4 * tag + 2], prefix + ": no PC word could be read (result -10); captured without one");
        EXPECT_EQ(errors[4 * tag + 3],
                  prefix + ": no TID could be read (result -10); captured without one, and the simulator makes its own");
    }
    const Field captured = load(output);
    ASSERT_EQ(captured.tags.size(), 2u);
    EXPECT_EQ(captured.tags[0].epc(), (vt310field::Bytes{0x11, 0x11}));
    EXPECT_EQ(captured.tags[1].epc(), (vt310field::Bytes{0x22, 0x22}));
    EXPECT_TRUE(captured.tags[0].user.empty());
    EXPECT_TRUE(captured.tags[1].user.empty());
    EXPECT_EQ(contentOf(output).find("epcMemoryWords"), std::string::npos) << contentOf(output);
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
    {"one tag of one word", R"({"tags": [{"epc": "3008", "user": "ABCD"}]})",
     "tag 3008: 2 bytes of user memory\n1 tag captured into <file>\n"},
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
    EXPECT_EQ(result.out, capturingLine(source.fieldPath()) + expected);
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureCounts, testing::ValuesIn(kCountCases),
                         uhf_testing::rowName<CountCase>);

// A capture that cannot be made writes no file and says why.
struct FailureCase {
    const char* name;
    std::string field;
    bool outputInMissingFolder;
    std::string message;
    bool detached = false;  // the simulator says so in a line of its own, first
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

const FailureCase kFailureCases[] = {
    {"no reader", R"({"attached": false})", false, "uhf-field-capture: cannot open the reader (result -1)\n", true},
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
    const std::string simulatorSaid = c.detached ? detachedLine(source.fieldPath()) : "";
    EXPECT_EQ(result.err.substr(0, simulatorSaid.size() + c.message.size()), simulatorSaid + c.message);
    EXPECT_EQ(linesOf(result.err).size(), c.detached ? 2u : 1u) << result.err;
    EXPECT_EQ(contentOf(output), "");
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, AFailedCapture, testing::ValuesIn(kFailureCases), uhf_testing::rowName<FailureCase>);

// A wrong command line is named on standard error, with where to look, and status 2;
// nothing is captured and no file is made.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;  // <file> for a file in the source's folder
    std::string what;                    // the first line, after "uhf-field-capture: "
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

const UsageCase kWrongArguments[] = {
    {"no file", {}, "missing file operand"},
    {"two files", {"<file>", "b.json"}, "extra operand 'b.json'"},
    {"an unknown option", {"-x", "<file>"}, "invalid option -- 'x'"},
    {"an unknown option after the file", {"<file>", "-o"}, "invalid option -- 'o'"},
    {"an unknown long option after the file", {"<file>", "--verbose"}, "unrecognized option '--verbose'"},
};

class FieldCaptureGiven : public testing::TestWithParam<UsageCase> {};

TEST_P(FieldCaptureGiven, WrongArgumentsNamesWhatIsWrong)
{
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "1111"}]})");
    const std::string output = source.fieldPath() + ".captured.json";
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments)
        if (argument == "<file>")
            argument = output;
    const ProcessResult result = capture(source, "", arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "uhf-field-capture: " + GetParam().what +
                              "\nTry 'uhf-field-capture --help' for more information.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(output));
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureGiven, testing::ValuesIn(kWrongArguments),
                         uhf_testing::rowName<UsageCase>);

// --help, -h and --version answer whatever follows them, and nothing is captured.
class FieldCaptureAsked : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FieldCaptureAsked, AnswersAndCapturesNothing)
{
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "1111"}]})");
    const std::string output = source.fieldPath() + ".captured.json";
    std::vector<std::string> arguments = GetParam();
    const bool version = arguments.front() == "--version" || (arguments.size() > 1 && arguments[1] == "--version");
    for (std::string& argument : arguments)
        if (argument == "<file>")
            argument = output;
    const ProcessResult result = capture(source, "", arguments);
    EXPECT_EQ(result.exitStatus, 0);
    if (version)  // its first line; the whole text is every command's (CommandVersion.PrintsTheWholeText)
        EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
                  std::string("uhf-field-capture (uhf-reader-demo) ") + UHF_EXPECTED_VERSION + "\n");
    else
        EXPECT_EQ(result.out.rfind("Usage: uhf-field-capture [OPTION]... [--] FILE\n", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(output));
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureAsked,
                         testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                                         std::vector<std::string>{"<file>", "--help"},
                                         std::vector<std::string>{"--help", "<file>", "-x"},
                                         std::vector<std::string>{"--version", "<file>"},
                                         std::vector<std::string>{"<file>", "--version", "--help"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                             std::string name;
                             for (const std::string& word : info.param)
                                 name += (name.empty() ? "" : " ") + (word == "<file>" ? "file" : word.substr(word.rfind('-') + 1));
                             return uhf_testing::testName(name);
                         });

// Which libvt310.so.1 the capture runs on, said on its first line; the simulator's
// built-in field, which is no reader's, is captured only when asked for.
struct LibraryCase {
    const char* name;
    std::vector<std::string> env;  // besides the field; <field> is the source's field file
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;  // of standard output, or of standard error when refused
    int tags;               // captured; -1: no file made
};

void PrintTo(const LibraryCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kSimulator = std::string(UHF_SIMULATOR_DIR) + "/libvt310.so.1, the simulated reader";

const LibraryCase kLibraryCases[] = {
    {"the simulator on a field file", onTheSimulator({"VT310_SIM_FIELD=<field>"}), {}, 0,
     "capturing through " + kSimulator + " on the field file '<field>'", 1},
    {"the simulator on its built-in field", onTheSimulator({"VT310_SIM_FIELD="}), {}, 1,
     "uhf-field-capture: " + kSimulator +
         ", answers from its built-in field, which is no reader's: nothing captured (--builtin-field captures it)",
     -1},
    {"the built-in field asked for", onTheSimulator(), {"--builtin-field"}, 0,
     "capturing through " + kSimulator + " on its built-in field", 2},
    {"another library", libraryInFront(UHF_STAND_IN_LIBRARY_DIR), {}, 0,
     std::string("capturing through ") + UHF_STAND_IN_LIBRARY_DIR + "/libvt310.so.1", 1},
};

class FieldCaptureRunsOn : public testing::TestWithParam<LibraryCase> {};

TEST_P(FieldCaptureRunsOn, TheLibraryItNames)
{
    const LibraryCase& c = GetParam();
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "3008", "user": "0011"}]})");
    const std::string output = source.fieldPath() + ".captured.json";
    ProcessOptions options;
    for (std::string entry : c.env) {
        if (const size_t at = entry.find("<field>"); at != std::string::npos)
            entry.replace(at, 7, source.fieldPath());
        options.env.push_back(entry);
    }
    options.unset = {"VT310_SIM_TRACE", "VT310_SIM_REPLAY"};
    if (std::none_of(c.env.begin(), c.env.end(), [](const std::string& e) { return e.rfind("VT310_SIM_FIELD", 0) == 0; }))
        options.unset.push_back("VT310_SIM_FIELD");
    std::vector<std::string> command = targetCommand(UHF_CAPTURE_PROGRAM);
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    command.push_back(output);
    const ProcessResult result = runProcess(command, options);

    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    std::string firstLine = c.firstLine;
    if (const size_t at = firstLine.find("<field>"); at != std::string::npos)
        firstLine.replace(at, 7, source.fieldPath());
    const std::vector<std::string> lines = linesOf(c.status == 0 ? result.out : result.err);
    ASSERT_FALSE(lines.empty()) << result.out << result.err;
    EXPECT_EQ(lines.front(), firstLine);
    if (c.tags < 0) {
        EXPECT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(output));
    } else {
        EXPECT_EQ(load(output).tags.size(), c.tags);
    }
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureRunsOn, testing::ValuesIn(kLibraryCases),
                         uhf_testing::rowName<LibraryCase>);

// Built where the simulator lies, the capture program still takes libvt310.so.1 from
// where the loader looks: with none there, the loader stops it.
TEST(FieldCapture, FindsNoSimulatorByWhereItWasBuilt)
{
    const ProcessResult system = runProcess({"/sbin/ldconfig", "-p"}, {});
    if (system.out.find("libvt310.so.1 ") != std::string::npos)
        GTEST_SKIP() << "this machine has a libvt310.so.1 where the loader looks";
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "3008"}]})");
    const std::string output = source.fieldPath() + ".captured.json";
    ProcessOptions options;
    options.env = {"VT310_SIM_FIELD=" + source.fieldPath()};
    options.unset = {"LD_LIBRARY_PATH", "LD_PRELOAD", "QEMU_SET_ENV"};
    std::vector<std::string> command = targetCommand(UHF_CAPTURE_PROGRAM);
    command.push_back(output);
    const ProcessResult result = runProcess(command, options);
    EXPECT_EQ(result.exitStatus, 127) << result.out << result.err;
    EXPECT_NE(result.err.find("libvt310.so.1: cannot open shared object file"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

// The capture never replaces a file of another kind: it says so on one line, exits 1
// before it opens the reader, and leaves the file as it was. A file that holds nothing,
// or a field file, takes the capture.
struct TargetCase {
    const char* name;
    std::string content;
    std::string refusal;  // the end of the one line; empty: captured into it
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

const TargetCase kTargetCases[] = {
    {"a recording", "VT_USBHIDInitial() -> 1\nVT_G2_Inventory(1, true, 0, 0) -> 0 count=0 second=0 buffer=\n",
     "; not replaced"},
    {"other text", "Dear diary,\n", "; not replaced"},
    {"JSON that is no field", R"({"name": "uhf-reader-demo", "version": 1})", "; not replaced"},
    {"an empty file", "", ""},
    {"a field file", R"({"tags": [{"epc": "AAAA"}, {"epc": "BBBB"}]})", ""},
};

class FieldCaptureInto : public testing::TestWithParam<TargetCase> {};

TEST_P(FieldCaptureInto, AFileOfItsKindOnly)
{
    const TargetCase& c = GetParam();
    DemoRun source;
    source.setField(R"({"tags": [{"epc": "3008", "user": "0011"}]})");
    const std::string output = source.fieldPath() + ".target";
    writeFile(output, c.content);
    ProcessOptions options;
    options.env = onTheSimulator({"VT310_SIM_FIELD=" + source.fieldPath(), "VT310_SIM_TRACE=" + source.tracePath()});
    std::vector<std::string> command = targetCommand(UHF_CAPTURE_PROGRAM);
    command.push_back(output);
    const ProcessResult result = runProcess(command, options);

    if (c.refusal.empty()) {
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        ASSERT_EQ(load(output).tags.size(), 1);
        EXPECT_EQ(load(output).tags[0].epc(), (vt310field::Bytes{0x30, 0x08}));
        return;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    const std::string start = "uhf-field-capture: cannot write '" + output + "': it holds no field file (";
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
    ASSERT_GE(result.err.size(), c.refusal.size() + 1);
    EXPECT_EQ(result.err.substr(result.err.size() - c.refusal.size() - 1), c.refusal + "\n");
    EXPECT_EQ(contentOf(output), c.content);
    EXPECT_EQ(contentOf(source.tracePath()), "") << "the reader was opened";
}

INSTANTIATE_TEST_SUITE_P(FieldCapture, FieldCaptureInto, testing::ValuesIn(kTargetCases),
                         uhf_testing::rowName<TargetCase>);

}  // namespace
