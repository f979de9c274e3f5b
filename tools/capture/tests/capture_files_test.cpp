// SPDX-License-Identifier: MIT
// The capture program's target named the way an adversary (or an unlucky user) would
// name it (odd_files.h): a device, a FIFO, another user's file, a name that is not
// UTF-8; and captures the simulator would refuse to load.
#include "odd_files.h"
#include "on_simulator.h"
#include "recorded_runs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

namespace {

using namespace oddfiles;
namespace fs = std::filesystem;

class CaptureFiles : public OddFiles {};

ProcessResult runCapture(const std::string& target, const std::vector<std::string>& env,
                         const std::vector<std::string>& prefix = {})
{
    ProcessOptions options;
    // On the simulator unless a library of the test's own is put in front.
    options.env = env;
    if (std::none_of(env.begin(), env.end(), [](const std::string& entry) {
            return entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("QEMU_SET_ENV=", 0) == 0;
        }))
        options.env = onTheSimulator(env);
    options.unset = {"VT310_SIM_TRACE", "VT310_SIM_REPLAY", "VT310_RECORD"};
    std::vector<std::string> command = prefix;
    for (const std::string& word : targetCommand(UHF_CAPTURE_PROGRAM))
        command.push_back(word);
    command.push_back(target);
    options.timeoutMs = 300000;  // a capture of thousands of tags, emulated
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut) << "the capture waited on a file";
    return result;
}

std::string sourceField(ScratchFolder& scratch)
{
    const std::string source = scratch.path("source.json");
    writeFile(source, kField);
    return "VT310_SIM_FIELD=" + source;
}

void expectCaptureRefused(const ProcessResult& result, const std::string& part)
{
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
}

// What a capture into out.json leaves beside it, sorted.
std::vector<std::string> leftBeside(const ScratchFolder& scratch)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.dir()))
        if (entry.path().filename().string().rfind("out.json.", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CaptureFiles, OntoADevice)
{
    if (!isRoot())
        GTEST_SKIP() << "only root makes device nodes";
    const std::string node = scratch.path("null");
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const ProcessResult result = runCapture(node, {sourceField(scratch)});
    expectCaptureRefused(result, "cannot write '" + node + "': is a character device, not a regular file");
    EXPECT_TRUE(S_ISCHR(modeOf(node)));
}

TEST_F(CaptureFiles, OntoAFifo)
{
    const std::string fifo = scratch.path("out.json");
    makeFifo(fifo);
    const ProcessResult result = runCapture(fifo, {sourceField(scratch)});
    expectCaptureRefused(result, "cannot write '" + fifo + "': is a FIFO, not a regular file");
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
}

TEST_F(CaptureFiles, OverAnotherUsersFile)
{
    if (!isRoot())
        GTEST_SKIP() << "only root can write another user's private file";
    const std::string target = scratch.path("theirs.json");
    writeFile(target, "{}");
    ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const ProcessResult result = runCapture(target, {sourceField(scratch)});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_NE(contentOf(target).find("3008"), std::string::npos);
}

// 670 tags with 764 bytes of user memory each (near the 765 a read can address): the
// source, with no password or lock keys, stays within the loader's 1 MiB; the capture,
// which writes both for every tag, would not, even compact.
TEST_F(CaptureFiles, LargerThanTheLoaderTakes)
{
    FieldBuilder builder;
    char epc[5];
    for (int tag = 0; tag < 670; ++tag) {
        std::snprintf(epc, sizeof epc, "%04X", tag);
        builder.tag(epc, std::string(2 * 764, 'A'));
    }
    const std::string source = scratch.path("source.json");
    writeFile(source, builder.json());
    ASSERT_LE(fs::file_size(source), 1u << 20) << "the source itself would not load";
    const std::string target = scratch.path("out.json");
    ProcessResult result = runCapture(target, {"VT310_SIM_FIELD=" + source});
    expectCaptureRefused(result, "a field file is at most 1048576");
    EXPECT_FALSE(exists(target)) << "a field the simulator refuses was written";
    EXPECT_FALSE(exists(target + ".saving"));
}

// A tag whose EPC is three bytes, no whole number of 16-bit words (what a reader may
// report), and which has no user memory.
TEST_F(CaptureFiles, OfAnOddEpc)
{
    const std::string target = scratch.path("out.json");
    const ProcessResult result =
        runCapture(target, programEnv({std::string("LD_LIBRARY_PATH=") + UHF_STAND_IN_LIBRARY_DIR},
                                      {"VT310_SIM_FIELD=", "VT310_STAND_IN_EPC=ABCDEF",
                                       "VT310_STAND_IN_USER_MEMORY=none"}));
    expectCaptureRefused(result, "an EPC is whole 16-bit words");
    EXPECT_FALSE(exists(target)) << "a field the simulator refuses was written";
}

TEST_F(CaptureFiles, IntoANameThatIsNotUtf8)
{
    const std::string target = scratch.path("cap\xff.json");
    const ProcessResult result = runCapture(target, {sourceField(scratch)});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("1 tag captured into " + target + "\n"), std::string::npos) << result.out;
    EXPECT_NE(contentOf(target).find("3008"), std::string::npos);
    EXPECT_FALSE(exists(scratch.path("cap\xEF\xBF\xBD.json")));
}

TEST_F(CaptureFiles, KilledBeforeItsRename)
{
    const std::string strace = UHF_STRACE_PROGRAM;
    if (strace.empty())
        GTEST_SKIP() << "strace follows native processes only";
    const std::string target = scratch.path("out.json");
    const std::vector<std::string> killedMidway = {"out.json.lock", "out.json.saving"};
    for (int kill = 0; kill < 3; ++kill) {
        const ProcessResult killed =
            runCapture(target, {sourceField(scratch)}, {strace, "-o", "/dev/null", "-e", "inject=renameat,renameat2:signal=KILL"});
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        EXPECT_EQ(leftBeside(scratch), killedMidway);
        EXPECT_FALSE(exists(target));
    }
    const ProcessResult result = runCapture(target, {sourceField(scratch)});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(leftBeside(scratch), std::vector<std::string>{"out.json.lock"});
    EXPECT_NE(contentOf(target).find("3008"), std::string::npos);
}

}  // namespace
