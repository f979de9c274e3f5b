// SPDX-License-Identifier: MIT
// What uhf-reader-record hands over to the recorder, in this process: the recording's
// identity as written and read back, the ids that name no file or another one, and the
// descriptor numbers the environment may hold.
#include "recording_handoff.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace uhf::recording_handoff;

// --- the identity as written and read back ---

struct RoundTripCase {
    const char* name;
    dev_t device;
    ino_t inode;
    std::string written;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so a failure shows the row's name and not
// a dump of the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// The expected text is spelled out, not computed, so a change of format fails even when fileIdOf
// and parseFileId still agree with each other. The last row is 2^64 - 1 on both sides: dev_t and
// ino_t are taken to be unsigned 64-bit types.
const RoundTripCase kRoundTrips[] = {
    {"zeros", 0, 0, "0:0"},
    {"a disk's file", 2049, 1234567, "2049:1234567"},
    {"the largest numbers", std::numeric_limits<dev_t>::max(), std::numeric_limits<ino_t>::max(),
     "18446744073709551615:18446744073709551615"},
};

class AFileId : public testing::TestWithParam<RoundTripCase> {};

TEST_P(AFileId, ReadsBackAsWritten)
{
    const RoundTripCase& c = GetParam();
    struct stat status {};
    status.st_dev = c.device;
    status.st_ino = c.inode;
    const std::string id = fileIdOf(status);
    EXPECT_EQ(id, c.written);
    // Both start at 1, a value no row holds, so the zeros row passes only if parseFileId really
    // stores its results.
    dev_t device = 1;
    ino_t inode = 1;
    ASSERT_TRUE(parseFileId(id, device, inode)) << id;
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(inode, c.inode);
}

INSTANTIATE_TEST_SUITE_P(RecordingHandoff, AFileId, testing::ValuesIn(kRoundTrips),
                         uhf_testing::rowName<RoundTripCase>);

// --- ids that are not of fileIdOf's form ---

struct MalformedCase {
    const char* name;
    std::string id;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each row departs from the decimal device:inode form in its own way. The last two hold 2^64, one
// more than the largest number kRoundTrips expects to be read.
const MalformedCase kMalformed[] = {
    {"empty", ""},
    {"no colon", "2049"},
    {"no device", ":1234"},
    {"no inode", "2049:"},
    {"a third part", "2049:1234:0"},
    {"a leading zero", "02049:1234"},
    {"a plus sign", "+2049:1234"},
    {"a minus sign", "2049:-1234"},
    {"a space before", " 2049:1234"},
    {"a space after", "2049:1234 "},
    {"hexadecimal", "0x801:1234"},
    {"a device past 64 bits", "18446744073709551616:1234"},
    {"an inode past 64 bits", "2049:18446744073709551616"},
};

class AMalformedFileId : public testing::TestWithParam<MalformedCase> {};

TEST_P(AMalformedFileId, NamesNoFile)
{
    // A refused id must leave both outputs alone, even when one half is good: in "2049:" the
    // device could be read before the inode is found missing. 7 is in no row, so a partial store
    // shows.
    dev_t device = 7;
    ino_t inode = 7;
    EXPECT_FALSE(parseFileId(GetParam().id, device, inode));
    EXPECT_EQ(device, 7u) << "a refused id changed the device";
    EXPECT_EQ(inode, 7u) << "a refused id changed the inode";
}

INSTANTIATE_TEST_SUITE_P(RecordingHandoff, AMalformedFileId, testing::ValuesIn(kMalformed),
                         uhf_testing::rowName<MalformedCase>);

// --- an id checked against an open descriptor ---

// A file of the test's own, removed at the end.
class TemporaryFile {
public:
    TemporaryFile()
    {
        // mkostemp writes the name it chose over the six X's, so it needs a writable buffer; the
        // pattern then holds the file's real path.
        std::string pattern = temporaryRoot() + "/uhf-recording-handoff-XXXXXX";
        m_fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd >= 0)
            m_path = pattern;
    }
    // A file that could not be made leaves m_fd at -1 and no path, so there is nothing to close or
    // remove.
    ~TemporaryFile()
    {
        if (m_fd >= 0) {
            close(m_fd);
            unlink(m_path.c_str());
        }
    }
    // A copy would close the same descriptor number a second time, by then perhaps another file's.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }
    // Taken from the open descriptor, not the path; empty when fstat fails.
    std::string id() const
    {
        struct stat status {};
        return fstat(m_fd, &status) == 0 ? fileIdOf(status) : std::string();
    }

private:
    int m_fd = -1;
    std::string m_path;
};

struct DescriptorIdCase {
    const char* name;
    std::string id;  // <own>: the file's own id, <other>: another file's; <none>: no id at all
    bool closed;     // the descriptor is closed before the check
    bool isTheFile;
};

void PrintTo(const DescriptorIdCase& c, std::ostream* os)
{
    *os << c.name;
}

// The placeholders are filled in by the test, as the ids are known only once the files exist. With
// an own id of 2049:1234, "0<own>" becomes "02049:1234" and "<own>:0" becomes "2049:1234:0".
const DescriptorIdCase kDescriptorIds[] = {
    {"its own id", "<own>", false, true},
    {"another file's id", "<other>", false, false},
    {"its own id with a leading zero", "0<own>", false, false},
    {"its own id with more after it", "<own>:0", false, false},
    {"no id", "<none>", false, false},
    {"a closed descriptor", "<own>", true, false},
};

class ADescriptor : public testing::TestWithParam<DescriptorIdCase> {};

TEST_P(ADescriptor, IsTheFileOfAnIdOnlyWhenItIs)
{
    const DescriptorIdCase& c = GetParam();
    TemporaryFile file;
    TemporaryFile other;
    ASSERT_GE(file.fd(), 0) << std::strerror(errno);
    ASSERT_GE(other.fd(), 0) << std::strerror(errno);
    // Both files stay open for the whole test, so the system cannot give one's inode number to the
    // other; were the ids equal, the "<other>" row would prove nothing.
    ASSERT_NE(file.id(), other.id());
    std::string id = c.id;
    // Only the placeholder's 5 characters are replaced, so text around it, such as the leading
    // zero, stays.
    if (const std::size_t at = id.find("<own>"); at != std::string::npos)
        id.replace(at, 5, file.id());
    if (const std::size_t at = id.find("<other>"); at != std::string::npos)
        id.replace(at, 7, other.id());
    int fd = file.fd();
    // A duplicate is closed, not the file's own descriptor, which the destructor still has to
    // close. The id remains the right one, so the closed number alone must make the check fail.
    if (c.closed) {
        fd = dup(file.fd());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(close(fd), 0);
    }
    EXPECT_EQ(isFileWithId(fd, c.id == "<none>" ? nullptr : id.c_str()), c.isTheFile) << id;
}

INSTANTIATE_TEST_SUITE_P(RecordingHandoff, ADescriptor, testing::ValuesIn(kDescriptorIds),
                         uhf_testing::rowName<DescriptorIdCase>);

// --- a descriptor's number in the environment ---

// A variable of the test's own, so that nothing the process inherited is read.
const char kVariable[] = "UHF_RECORDING_HANDOFF_TEST_FD";

struct VariableCase {
    const char* name;
    std::optional<std::string> value;  // unset when empty; <open>: an open descriptor's
                                       // number, <closed>: one that is closed
    bool namesTheDescriptor;           // else -1
};

void PrintTo(const VariableCase& c, std::ostream* os)
{
    *os << c.name;
}

// 2147483648 is 2^31, one past the largest 32-bit int; the twenty nines are past a 64-bit long
// too, so the two rows overflow at different widths.
const VariableCase kVariables[] = {
    {"an open descriptor", "<open>", true},
    {"unset", std::nullopt, false},
    {"empty", "", false},
    {"not a number", "recording", false},
    {"text after the number", "<open>x", false},
    {"a negative number", "-1", false},
    {"past the largest int", "2147483648", false},
    {"past the largest long", "99999999999999999999", false},
    {"a closed descriptor", "<closed>", false},
};

class ADescriptorVariable : public testing::TestWithParam<VariableCase> {};

TEST_P(ADescriptorVariable, NamesAnOpenDescriptorOnlyWhenItDoes)
{
    const VariableCase& c = GetParam();
    TemporaryFile file;
    ASSERT_GE(file.fd(), 0) << std::strerror(errno);
    // The number was valid a moment ago and is now free. Nothing may open a descriptor between
    // here and the check, or the number could be in use again.
    const int closed = dup(file.fd());
    ASSERT_GE(closed, 0);
    ASSERT_EQ(close(closed), 0);
    // This asks whether the row has a value, not whether it has text: the "empty" row sets the
    // variable to "", and only std::nullopt leaves it unset.
    if (c.value) {
        std::string value = *c.value;
        // "<open>x" becomes, say, "5x" with descriptor 5: the number is that of an open file, so
        // the text after it is the only ground for refusal.
        if (const std::size_t at = value.find("<open>"); at != std::string::npos)
            value.replace(at, 6, std::to_string(file.fd()));
        if (const std::size_t at = value.find("<closed>"); at != std::string::npos)
            value.replace(at, 8, std::to_string(closed));
        ASSERT_EQ(setenv(kVariable, value.c_str(), 1), 0);
    } else {
        ASSERT_EQ(unsetenv(kVariable), 0);
    }
    EXPECT_EQ(descriptorNamedIn(kVariable), c.namesTheDescriptor ? file.fd() : -1);
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv(kVariable);
}

INSTANTIATE_TEST_SUITE_P(RecordingHandoff, ADescriptorVariable, testing::ValuesIn(kVariables),
                         uhf_testing::rowName<VariableCase>);

}  // namespace
