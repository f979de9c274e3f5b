// SPDX-License-Identifier: MIT
// examples/tag-check, the program a reader user copies to start their own, compiled from
// the build tree with AddressSanitizer and run on the simulator with a field that makes
// every successful read report a length of its own ("inject": {"readLength": N}): each
// length is held to the buffer it describes, a length past it fails the step with one
// line, and no byte past a buffer is read (AddressSanitizer would end the run with a
// report on standard error).
#include "process.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace {

const std::string kFirstEpc = "E2801105200074A5B0C1D2E3";

struct LengthCase {
    const char* name;
    std::optional<int> readLength;  // what every successful read reports, when injected
    int exitStatus;
    std::string out;                // standard output, whole
    std::string err;                // standard error, whole
};

void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.name;
}

// The example's TID buffer holds 12 bytes, its user memory buffer 4. The second tag has
// no TID of its own in the field: the simulator's, 12 bytes here too.
std::string tidLines(const std::string& firstTid, const std::string& secondTid)
{
    return "EPC " + kFirstEpc + " TID " + firstTid + "\nEPC 3008 TID " + secondTid + "\n";
}

std::string unreadable(int length, int bufferBytes)
{
    return "unreadable: the library reported " + std::to_string(length) + " bytes for a buffer of " +
           std::to_string(bufferBytes);
}

std::string userMemoryError(int length)
{
    return "tag-check: the read of user memory: the library reported " + std::to_string(length) +
           " bytes for a buffer of 4\n";
}

const std::string kWrittenAndReadBack = "user memory of " + kFirstEpc + ": CAFEF00D written and read back\n";

const LengthCase kLengthCases[] = {
    {"no length injected", std::nullopt, 0, tidLines(kFirstEpc, "{SECOND_TID}") + kWrittenAndReadBack, ""},
    {"a read reports as many bytes as the user memory buffer holds", 4, 0,
     tidLines(kFirstEpc.substr(0, 8), "{SECOND_TID_4}") + kWrittenAndReadBack, ""},
    {"a read reports as many bytes as the TID buffer holds", 12, 1, tidLines(kFirstEpc, "{SECOND_TID}"),
     userMemoryError(12)},
    {"a read reports one byte past the TID buffer", 13, 1, tidLines(unreadable(13, 12), unreadable(13, 12)),
     userMemoryError(13)},
    {"a read reports 200 bytes", 200, 1, tidLines(unreadable(200, 12), unreadable(200, 12)), userMemoryError(200)},
    {"a read reports a negative length", -1, 1, tidLines(unreadable(-1, 12), unreadable(-1, 12)),
     userMemoryError(-1)},
};

class ALengthTheLibraryReports : public testing::TestWithParam<LengthCase> {
protected:
    // The example's own field, with the case's injected read length.
    std::string fieldOf(const LengthCase& c) const
    {
        QFile example(UHF_TAG_CHECK_FIELD);
        EXPECT_TRUE(example.open(QIODevice::ReadOnly)) << UHF_TAG_CHECK_FIELD;
        QJsonObject field = QJsonDocument::fromJson(example.readAll()).object();
        EXPECT_TRUE(field.contains("tags")) << "no field in " << UHF_TAG_CHECK_FIELD;
        if (c.readLength)
            field["inject"] = QJsonObject{{"readLength", *c.readLength}};
        const std::string path = folder.path("field.json");
        std::ofstream(path) << QJsonDocument(field).toJson().toStdString();
        return path;
    }

    ProcessResult runTagCheck(const std::string& field) const
    {
        ProcessOptions options;
        // The simulator by its folder, as docs/simulator.md has a user run a program built
        // from the build tree; a sanitizer report ends the run with a status of its own.
        options.env = {"LD_LIBRARY_PATH=" UHF_SIMULATOR_DIR, "VT310_SIM_FIELD=" + field,
                       "ASAN_OPTIONS=exitcode=86:abort_on_error=0:detect_leaks=1",
                       "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"};
        options.unset = {"VT310_SIM_TRACE", "VT310_SIM_REPLAY", "LD_PRELOAD"};
        return runProcess({UHF_TAG_CHECK_PROGRAM}, options);
    }

    const ScratchFolder folder{"uhf-tag-check"};
};

// The simulator's own TID of the field's second tag, as the run without injection lists
// it, and its first bytes.
std::string secondTagsTid(const std::string& out)
{
    const std::string marker = "EPC 3008 TID ";
    const std::size_t at = out.find(marker);
    if (at == std::string::npos)
        return std::string();
    return out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
}

TEST_P(ALengthTheLibraryReports, StaysWithinItsBuffer)
{
    const LengthCase& c = GetParam();
    ProcessResult plain;
    std::string expectedOut = c.out;
    if (expectedOut.find("{SECOND_TID") != std::string::npos) {
        plain = runTagCheck(fieldOf(LengthCase{"", std::nullopt, 0, "", ""}));
        const std::string tid = secondTagsTid(plain.out);
        ASSERT_EQ(tid.size(), 24u) << "the second tag's TID, as the run without injection lists it:\n" << plain.out;
        const std::size_t at = expectedOut.find("{SECOND_TID");
        const bool firstBytes = expectedOut.compare(at, 14, "{SECOND_TID_4}") == 0;
        expectedOut.replace(at, firstBytes ? 14 : 12, firstBytes ? tid.substr(0, 8) : tid);
    }

    const ProcessResult run = runTagCheck(fieldOf(c));
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(ExampleTagCheck, ALengthTheLibraryReports, testing::ValuesIn(kLengthCases),
                         uhf_testing::rowName<LengthCase>);

}  // namespace
