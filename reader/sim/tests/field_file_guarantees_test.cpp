// SPDX-License-Identifier: MIT
// What the simulated reader promises about its field file, through the library itself:
// a process killed at any system call of a claim or a save leaves the file with its old
// or its new content and the reader free for the next run, which clears what the killed
// save left; and a save keeps the file's owner and mode.
#include "VT310.h"
#include "field_file.h"
#include "file_contents.h"
#include "file_names.h"
#include "process.h"
#include "results.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace vt310common;

namespace {

namespace fs = std::filesystem;

const std::string kOldField = R"({"tags": [{"epc": "3008", "user": "0000000000000000"}]})";

std::set<std::string> namesIn(const fs::path& directory)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// The library reads its settings once per process, so every test here shares one field
// file path in a scratch folder of this process.
class FieldFileGuarantees : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch = new ScratchFolder("vt310-sim-guarantees");
        directory = new fs::path(scratch->dir());
        setenv("VT310_SIM_FIELD", fieldPath().c_str(), 1);
        unsetenv("VT310_SIM_TRACE");
    }
    static void TearDownTestSuite()
    {
        delete directory;
        directory = nullptr;
        delete scratch;
        scratch = nullptr;
    }
    static std::string fieldPath() { return (*directory / "field.json").string(); }

    // The next run: the reader opens, and only the field file and its lock file remain.
    static void expectTheNextRunOpensTheReader()
    {
        VT310 reader;
        ASSERT_GT(reader.VT_USBHIDInitial(), 0) << "the reader was left unusable";
        EXPECT_EQ(namesIn(*directory), (std::set<std::string>{"field.json", "field.json.lock"}));
        reader.VT_USBHIDFree();
    }

    static ScratchFolder* scratch;
    static fs::path* directory;
};

ScratchFolder* FieldFileGuarantees::scratch = nullptr;
fs::path* FieldFileGuarantees::directory = nullptr;

// A run traced by `strace -o`, split at the first getppid(): how often each system call
// came before it, and the calls from it to the second getppid() (both included), or to
// the call at which the process was killed.
struct TracedRun {
    std::map<std::string, int> before;
    std::vector<std::string> window;
    bool killed = false;
};

TracedRun parseStraceLog(const std::string& log)
{
    TracedRun run;
    int markers = 0;
    bool closed = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("+++ killed by SIGKILL", 0) == 0)
            run.killed = true;
        const size_t open = line.find('(');
        if (open == std::string::npos || open == 0 || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        const std::string name = line.substr(0, open);
        if (name == "getppid")
            ++markers;
        if (markers == 0) {
            ++run.before[name];
        } else if (!closed) {
            run.window.push_back(name);
            closed = markers == 2;
        }
    }
    return run;
}

// strace's fault injection kills the process as it enters each system call of the claim
// and of the save in turn, which is also right after the one before it returned. Its
// counter (when=N) counts from the start of the process, whose start-up (a sanitizer's
// runtime, say) may make a varying number of calls: a kill that lands elsewhere than
// meant is tried again with the counts of that run.
struct KillCase {
    const char* name;
    bool lockToBeMade;  // the claim makes the lock file; else it is there already
};

class AKillAtAnySystemCall : public FieldFileGuarantees, public testing::WithParamInterface<KillCase> {
protected:
    // Sets up the field file (and the lock file, or its absence) a run starts from.
    void prepare() const
    {
        writeFile(fieldPath(), kOldField);
        if (GetParam().lockToBeMade)
            fs::remove(fieldPath() + ".lock");
        else
            makeTheLock();
    }

    static void makeTheLock()
    {
        VT310 reader;
        ASSERT_GT(reader.VT_USBHIDInitial(), 0);
        reader.VT_USBHIDFree();
        ASSERT_TRUE(fs::exists(fieldPath() + ".lock"));
    }

    // A lock file, once there, has the rights of the field file: its read and write
    // bits, read wherever it may be written, whatever the umask of the process made it.
    static void expectTheLockHasTheFieldsRights()
    {
        struct stat field {};
        struct stat lock {};
        ASSERT_EQ(stat(fieldPath().c_str(), &field), 0);
        if (stat((fieldPath() + ".lock").c_str(), &lock) != 0)
            return;
        const mode_t readWrite = field.st_mode & 0666;
        EXPECT_EQ(lock.st_mode & 07777, readWrite | ((readWrite & 0222) << 1));
    }
};

INSTANTIATE_TEST_SUITE_P(FieldFileGuarantees, AKillAtAnySystemCall,
                         testing::Values(KillCase{"LockFileThere", false}, KillCase{"LockFileToBeMade", true}),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

TEST_P(AKillAtAnySystemCall, OfAClaimOrASaveLosesNothing)
{
    const std::string strace = UHF_STRACE_PROGRAM;
    ASSERT_FALSE(strace.empty()) << "strace was not found when the build was configured; "
                                    "scripts/packages.sh installs it";
    ProcessOptions options;
    options.env = {"VT310_SIM_FIELD=" + fieldPath()};
    options.unset = {"VT310_SIM_TRACE"};
    // LeakSanitizer cannot run under ptrace; the other checks of a sanitized build can.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    options.env.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? std::string(asanOptions) + ":" : "")
                          + "detect_leaks=0");
    const std::string log = (*directory / "strace.log").string();

    prepare();
    const ProcessResult dryRun = runProcess({strace, "-o", log, UHF_CLAIM_AND_SAVE_PROGRAM}, options);
    ASSERT_EQ(dryRun.exitStatus, 0) << "strace could not run the claim and save: " << dryRun.err;
    const std::string newField = contentOf(fieldPath());
    ASSERT_NE(newField, kOldField) << "the save changed nothing";
    const TracedRun reference = parseStraceLog(contentOf(log));
    const std::vector<std::string>& window = reference.window;
    ASSERT_TRUE(window.size() >= 2 && window.back() == "getppid") << "the second marker is missing";
    std::vector<const char*> expectedCalls = {"flock", "openat", "write", "fsync", "renameat2"};
    if (GetParam().lockToBeMade)
        expectedCalls.push_back("linkat");
    for (const char* expected : expectedCalls)
        ASSERT_NE(std::find(window.begin(), window.end(), expected), window.end())
            << expected << " is not between the markers: the trace was misread";

    std::map<std::string, int> before = reference.before;
    std::map<std::string, int> inWindow;
    int keptOld = 0;
    int keptNew = 0;
    for (size_t index = 0; index < window.size(); ++index) {
        const std::string& name = window[index];
        ++inWindow[name];
        SCOPED_TRACE("killed at " + name + " number " + std::to_string(inWindow[name]) + " after the marker");
        bool landed = false;
        for (int attempt = 0; attempt < 3 && !landed; ++attempt) {
            prepare();
            const std::string injection =
                "inject=" + name + ":signal=KILL:when=" + std::to_string(before[name] + inWindow[name]);
            const ProcessResult killed =
                runProcess({strace, "-o", log, "-e", injection, UHF_CLAIM_AND_SAVE_PROGRAM}, options);
            ASSERT_EQ(killed.signal, SIGKILL) << "exit status " << killed.exitStatus << ": " << killed.err;
            const TracedRun run = parseStraceLog(contentOf(log));
            ASSERT_TRUE(run.killed);
            landed = run.window.size() == index + 1 && run.window.back() == name;
            if (!landed) {
                ASSERT_NE(run.before, before) << "the kill landed elsewhere, and not for a varying start-up";
                before = run.before;
            }
            const std::string content = contentOf(fieldPath());
            EXPECT_TRUE(content == kOldField || content == newField) << content;
            expectTheLockHasTheFieldsRights();
            if (landed) {
                keptOld += content == kOldField;
                keptNew += content == newField;
            }
            fs::remove(log);
            expectTheNextRunOpensTheReader();
        }
        ASSERT_TRUE(landed) << "the kill never landed on its system call";
    }
    // Kills before the rename keep the old content, kills after it the new.
    EXPECT_GT(keptOld, 0);
    EXPECT_GT(keptNew, 0);
}

TEST_F(FieldFileGuarantees, ASaveKeepsTheFilesOwnerAndMode)
{
    writeFile(fieldPath(), kOldField);
    ASSERT_EQ(chmod(fieldPath().c_str(), 0640), 0);
    // Only root can give the file to another user; elsewhere the owner is this user's.
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 4321 : geteuid();
    const gid_t group = root ? 4322 : getegid();
    ASSERT_EQ(chown(fieldPath().c_str(), owner, group), 0);

    VT310 reader;
    ASSERT_GT(reader.VT_USBHIDInitial(), 0);
    unsigned char epc[] = {0x30, 0x08};
    unsigned char data[] = {0xAB, 0xCD};
    EXPECT_EQ(reader.VT_G2_Write(1, 2, epc, 3, 0, 0, 2, data), 0);
    reader.VT_USBHIDFree();

    EXPECT_NE(contentOf(fieldPath()), kOldField);
    struct stat status {};
    ASSERT_EQ(stat(fieldPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, owner);
    EXPECT_EQ(status.st_gid, group);
}

// The temporary file a killed save leaves is removed by whoever holds the reader next.
TEST_F(FieldFileGuarantees, TheNextClaimRemovesATemporaryFileLeftByAKilledSave)
{
    writeFile(fieldPath(), kOldField);
    writeFile(vt310storage::temporaryPathOf(fieldPath()), "{\"tags\": [");
    expectTheNextRunOpensTheReader();
    EXPECT_EQ(contentOf(fieldPath()), kOldField);
}

}  // namespace
