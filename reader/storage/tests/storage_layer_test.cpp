// SPDX-License-Identifier: MIT
// The storage layer's claim and save, called in this process: what another program does
// to the file while a run holds it, and a save where /proc is not mounted; and a log
// named by a descriptor the process already has.
#include "file_claim.h"
#include "file_contents.h"
#include "scratch_folder.h"
#include "log_file.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace {

using vt310storage::FileClaim;
using vt310storage::PipeEnds;
using vt310storage::UniqueFd;


// Claims `field` and reads it, as a run does when it opens the reader: what went wrong,
// or nothing. For a child process, where no test assertion is reported.
std::string takeAndRead(const std::string& field, std::unique_ptr<FileClaim>& claim)
{
    std::string error;
    std::string content;
    if (FileClaim::take(field, FileClaim::Missing::Refused, claim, error) != FileClaim::Outcome::Held ||
        !claim->read(1 << 20, "a field file", content, error))
        return "no claim: " + error;
    return std::string();
}

class StorageLayer : public testing::Test {
protected:
    void SetUp() override
    {
        field = folder + "/field.json";
        writeFile(field, "{\"tags\": [ ]}\n");
    }

    // Claims the field and reads it, as a run does when it opens the reader.
    std::unique_ptr<FileClaim> claimAndRead()
    {
        std::unique_ptr<FileClaim> claim;
        const std::string failed = takeAndRead(field, claim);
        EXPECT_EQ(failed, "");
        return failed.empty() ? std::move(claim) : nullptr;
    }

    const ScratchFolder scratch {"uhf-storage-layer"};
    const std::string folder = scratch.dir();
    std::string field;
};

// Another program rewrites the file in place, to the same size, and sets its
// modification time back (cp -p, touch -r): the save is refused, the edit kept.
TEST_F(StorageLayer, SeesARewriteThatKeptTheModificationTime)
{
    std::unique_ptr<FileClaim> claim = claimAndRead();
    ASSERT_TRUE(claim);
    struct stat before {};
    ASSERT_EQ(stat(field.c_str(), &before), 0);
    const std::string edited = "{\"tags\": [] }\n";
    ASSERT_EQ(edited.size(), static_cast<std::size_t>(before.st_size));
    {
        std::fstream inPlace(field, std::ios::binary | std::ios::in | std::ios::out);
        inPlace << edited;
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, field.c_str(), times, 0), 0);

    std::string error;
    EXPECT_FALSE(claim->save("{\"tags\": [{\"epc\": \"3008\"}]}\n", error));
    EXPECT_EQ(error, "cannot save: the file was replaced or changed since this run read it");
    EXPECT_EQ(contentOf(field), edited);
}

// With /proc not mounted (a chroot, a small container) a save keeps the file's extended
// attributes: they are read through the file's handle. Run in a child process with a
// mount namespace of its own, where /proc is an empty tmpfs.
TEST_F(StorageLayer, KeepsAttributesWithoutProc)
{
    ASSERT_EQ(setxattr(field.c_str(), "user.origin", "board-7", 7, 0), 0) << std::strerror(errno);
    PipeEnds report;
    ASSERT_TRUE(vt310storage::makePipe(report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        report.read.reset();
        // 2: no mount namespace may be made here; 1: the save failed; 0: saved.
        char outcome = '2';
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("none", "/proc", "tmpfs", 0, nullptr) == 0) {
            std::unique_ptr<FileClaim> claim;
            std::string error;
            const bool saved = takeAndRead(field, claim).empty() && access("/proc/self/fd", F_OK) != 0 &&
                               claim->save("{\"tags\": []}\n", error);
            outcome = saved ? '0' : '1';
        }
        [[maybe_unused]] const ssize_t sent = write(report.write.get(), &outcome, 1);
        _exit(0);
    }
    report.write.reset();
    char outcome = 0;
    ASSERT_EQ(read(report.read.get(), &outcome, 1), 1);
    report.read.reset();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (outcome == '2')
        GTEST_SKIP() << "a mount namespace without /proc needs root";
    ASSERT_EQ(outcome, '0') << "the save without /proc failed";
    EXPECT_EQ(contentOf(field), "{\"tags\": []}\n");
    char value[16] = {};
    EXPECT_EQ(getxattr(field.c_str(), "user.origin", value, sizeof value), 7) << std::strerror(errno);
    EXPECT_STREQ(value, "board-7");
}

// Runs `body` in a child process as user 4321 (group 4321), and gives what it returned.
std::string asAnotherUser(const std::function<std::string()>& body)
{
    PipeEnds report;
    if (!vt310storage::makePipe(report))
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        report.read.reset();
        std::string said = "cannot switch to the other user";
        const gid_t groups[] = {4321};
        if (setgroups(1, groups) == 0 && setresgid(4321, 4321, 4321) == 0 && setresuid(4321, 4321, 4321) == 0)
            said = body();
        [[maybe_unused]] const ssize_t sent = write(report.write.get(), said.data(), said.size());
        _exit(0);
    }
    report.write.reset();
    std::string said;
    char chunk[512];
    for (ssize_t got; (got = read(report.read.get(), chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(got));
    report.read.reset();
    int status = 0;
    waitpid(child, &status, 0);
    return said;
}

// The folder loses its search right while a run holds the reader (its owner's chmod):
// the save fails, naming that, not a lock removed or replaced.
TEST_F(StorageLayer, SaysWhenTheFolderIsOutOfReach)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user whom the folder's rights bind";
    ASSERT_EQ(chown(folder.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chown(field.c_str(), 4321, 4321), 0);
    const std::string said = asAnotherUser([&] {
        std::unique_ptr<FileClaim> claim;
        if (const std::string failed = takeAndRead(field, claim); !failed.empty())
            return failed;
        std::string error;
        chmod(folder.c_str(), 0600);
        const bool saved = claim->save("{\"tags\": []}\n", error);
        chmod(folder.c_str(), 0700);
        return saved ? std::string("saved") : error;
    });
    EXPECT_EQ(said, "cannot save: cannot look at the lock file '" + field + ".lock' any more: Permission denied");
    EXPECT_EQ(contentOf(field), "{\"tags\": [ ]}\n");
}

// A field whose group the saving user is not a member of: the save fails, saying that
// it is the group it cannot keep, and the file stays as it was.
TEST_F(StorageLayer, SaysItIsTheGroupItCannotKeep)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the field a group its user is not a member of";
    ASSERT_EQ(chown(folder.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chown(field.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(field.c_str(), 0664), 0);
    const std::string said = asAnotherUser([&] {
        std::unique_ptr<FileClaim> claim;
        if (const std::string failed = takeAndRead(field, claim); !failed.empty())
            return failed;
        std::string error;
        return claim->save("{\"tags\": []}\n", error) ? std::string("saved") : error;
    });
    EXPECT_EQ(said, "cannot save: cannot give the new file the group of the file it replaces (gid 4322), which is "
                    "not one of this user's: Operation not permitted");
    EXPECT_EQ(contentOf(field), "{\"tags\": [ ]}\n");
    EXPECT_FALSE(std::filesystem::exists(field + ".saving"));
}

// A log descriptor handed over (uhf-reader-record's VT310_RECORD_FD, or one set by hand)
// passes the checks a name does: the field file, its lock, a descriptor open for reading
// only and a device are refused; a log file is taken.
struct AdoptedCase {
    const char* name;
    std::string file;  // <log>, <field> and <lock> stand for the test's files
    int flags;
    std::string refusal;  // empty: accepted
};

void PrintTo(const AdoptedCase& c, std::ostream* os)
{
    *os << c.name;
}

const AdoptedCase kAdoptedCases[] = {
    {"a log file", "<log>", O_WRONLY | O_APPEND, ""},
    {"the field file", "<field>", O_WRONLY | O_APPEND, "is the field file '<field>'; not written"},
    {"the field's lock", "<lock>", O_WRONLY | O_APPEND, "is the lock file of the field file '<field>'; not written"},
    {"a log open for reading", "<log>", O_RDONLY, "is open for reading only"},
    {"a device", "/dev/null", O_WRONLY, "is a character device, not a regular file or a FIFO"},
};

class AnAdoptedLog : public StorageLayer, public testing::WithParamInterface<AdoptedCase> {};

TEST_P(AnAdoptedLog, PassesTheChecksOfAName)
{
    const AdoptedCase& c = GetParam();
    const std::string log = folder + "/session.txt";
    writeFile(log, "");
    writeFile(field + ".lock", "");
    const std::string path = c.file == "<log>"     ? log
                             : c.file == "<field>" ? field
                             : c.file == "<lock>"  ? field + ".lock"
                                                   : c.file;
    const UniqueFd adopted = vt310storage::openAt(AT_FDCWD, path, c.flags);
    ASSERT_TRUE(adopted.valid()) << std::strerror(errno);
    std::string error;
    EXPECT_EQ(vt310storage::adoptedLogAccepted(adopted.get(), {vt310storage::OwnedFile::named("the field file", field)},
                                                     vt310storage::Devices::Refused, error),
              c.refusal.empty());
    std::string refusal = c.refusal;
    if (const std::size_t at = refusal.find("<field>"); at != std::string::npos)
        refusal.replace(at, 7, field);
    EXPECT_EQ(error, refusal);
    EXPECT_EQ(contentOf(field), "{\"tags\": [ ]}\n");
}

INSTANTIATE_TEST_SUITE_P(StorageLayer, AnAdoptedLog, testing::ValuesIn(kAdoptedCases),
                         uhf_testing::rowName<AdoptedCase>);

// A log named as the lock of a field its owner made read-only: the lock has the field's
// rights, so no one may write it, and the refusal says what the file is, not only that
// it cannot be written.
TEST_F(StorageLayer, ALogOnTheLockOfAReadOnlyFieldIsNamedAsTheLock)
{
    ASSERT_EQ(chmod(field.c_str(), 0444), 0);
    ASSERT_TRUE(claimAndRead());
    std::string error;
    const vt310storage::UniqueFd log = vt310storage::openLogForAppend(
        field + ".lock", {vt310storage::OwnedFile::named("the field file", field)},
        vt310storage::Devices::Refused, error);
    EXPECT_FALSE(log.valid());
    EXPECT_EQ(error, "is the lock file of the field file '" + field + "'; not written");
    EXPECT_EQ(contentOf(field + ".lock"), "");
}

// A log named by a descriptor the process already has, as `VT310_SIM_TRACE=/dev/stderr
// 2>log` names it: written through that descriptor, so the program's own lines and the
// log's follow each other and none is written over.
struct NamedDescriptor {
    const char* name;
    int number;
    std::string path;
};

void PrintTo(const NamedDescriptor& c, std::ostream* os)
{
    *os << c.name;
}

const NamedDescriptor kNamedDescriptors[] = {
    {"dev fd", 9, "/dev/fd/9"},
    {"proc self fd", 9, "/proc/self/fd/9"},
    {"dev stdout", 1, "/dev/stdout"},
};

class ALogNamedByADescriptor : public StorageLayer, public testing::WithParamInterface<NamedDescriptor> {};

TEST_P(ALogNamedByADescriptor, IsWrittenThroughIt)
{
    const NamedDescriptor& c = GetParam();
    const std::string path = folder + "/log";
    // As a shell's redirection opens it: no O_APPEND, the offset the descriptor's own.
    UniqueFd opened = vt310storage::openAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(opened.valid());
    // The descriptor the test takes over, kept to be put back (none: it was not open).
    UniqueFd saved(fcntl(c.number, F_DUPFD_CLOEXEC, 0));
    ASSERT_EQ(dup2(opened.get(), c.number), c.number);
    opened.reset();
    ASSERT_EQ(write(c.number, "program\n", 8), 8);
    std::string error;
    vt310storage::UniqueFd log = vt310storage::openLogForAppend(c.path, {}, vt310storage::Devices::Accepted, error);
    const bool logWritten = log.valid() && write(log.get(), "log line\n", 9) == 9;
    const bool programWritten = write(c.number, "program again\n", 14) == 14;
    const bool logOpened = log.valid();
    log.reset();
    if (saved.valid())
        dup2(saved.get(), c.number);
    else
        opened.reset(c.number);  // not open before the test: closed again
    ASSERT_TRUE(logOpened) << error;
    EXPECT_TRUE(logWritten && programWritten);
    EXPECT_EQ(contentOf(path), "program\nlog line\nprogram again\n");
}

INSTANTIATE_TEST_SUITE_P(StorageLayer, ALogNamedByADescriptor, testing::ValuesIn(kNamedDescriptors),
                         uhf_testing::rowName<NamedDescriptor>);

}  // namespace
