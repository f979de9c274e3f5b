// SPDX-License-Identifier: MIT
// Every file the simulator, the recorder and the capture program touch, named the way an
// adversary (or an unlucky user) would name it: a FIFO, a device, a directory, a symbolic
// link, a name that is not UTF-8, another user's file, a read-only place, the field file
// itself. Each row runs the real programs and checks that nothing hangs, nothing but the
// named file is touched, and standard error says what is wrong in one line.
#include "console_fixture.h"
#include "field_builder.h"
#include "recorded_runs.h"
#include "replay.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

const std::string kField = FieldBuilder().tag("3008", "A0A1A2A3A4A5A6A7A8A9").json();
const std::string kListing = kMenu + tagCount(1) + epcListing({"3008"});

bool isRoot()
{
    return geteuid() == 0;
}

// A scratch folder of this test's own.
class Scratch : public ScratchFolder {
public:
    Scratch() : ScratchFolder("uhf-hostile") {}
};

struct Run {
    std::string input;
    std::vector<std::string> env;
    std::vector<std::string> prefix = {};  // words in front of the program (and its emulator)
    int timeoutMs = 60000;
};

ProcessResult runDemo(const Run& run)
{
    ProcessOptions options;
    options.input = run.input;
    options.env = run.env;
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE", "VT310_SIM_REPLAY", "VT310_RECORD"};
    std::vector<std::string> command = run.prefix;
    for (const std::string& word : targetCommand(UHF_DEMO_PROGRAM))
        command.push_back(word);
    options.timeoutMs = run.timeoutMs;
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut) << "the run waited on a file";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result;
}

ProcessResult runCapture(const std::string& target, const std::vector<std::string>& env,
                         const std::vector<std::string>& prefix = {})
{
    ProcessOptions options;
    options.env = env;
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

// The words that run a program as another user, nobody, who owns none of the files here.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
const std::vector<std::string> kUnderUmask077 = {"sh", "-c", "umask 077; exec \"$@\"", "sh"};

void expectOneLine(const std::string& err, const std::string& part)
{
    EXPECT_NE(err.find(part), std::string::npos) << err;
    EXPECT_TRUE(!err.empty() && err.find('\n') == err.size() - 1) << "not one line: " << err;
}

bool exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

void makeFifo(const std::string& path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

// --- the rows ---

void fieldIsAFifo(Scratch& scratch)
{
    makeFifo(scratch.path("field.json"));
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + scratch.path("field.json")}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "field file '" + scratch.path("field.json") + "': is a FIFO, not a regular file");
    EXPECT_FALSE(exists(scratch.path("field.json.lock"))) << "a lock was made for no field";
}

void lockIsAFifo(Scratch& scratch)
{
    writeFile(scratch.path("field.json"), kField);
    makeFifo(scratch.path("field.json.lock"));
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + scratch.path("field.json")}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "lock file '" + scratch.path("field.json.lock") + "' is a FIFO, not a regular file");
    EXPECT_TRUE(S_ISFIFO(modeOf(scratch.path("field.json.lock"))));
}

// The name goes to the system as bytes: the file with the decoded name is a decoy.
void fieldNameIsNotUtf8(Scratch& scratch)
{
    const std::string field = scratch.path("a\xff.json");
    const std::string decoy = scratch.path("a\xEF\xBF\xBD.json");
    writeFile(field, kField);
    writeFile(decoy, kField);
    const ProcessResult result = runDemo({"5\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(result.out, kMenu + kEpcAnnouncement + kEpcOk);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(readFile(field).find("12345678"), std::string::npos) << readFile(field);
    EXPECT_EQ(readFile(decoy), kField);
    EXPECT_TRUE(exists(field + ".lock"));
    EXPECT_FALSE(exists(decoy + ".lock"));
}

std::string sourceField(Scratch& scratch)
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

void captureOntoADevice(Scratch& scratch)
{
    if (!isRoot())
        GTEST_SKIP() << "only root makes device nodes";
    const std::string node = scratch.path("null");
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const ProcessResult result = runCapture(node, {sourceField(scratch)});
    expectCaptureRefused(result, "cannot write '" + node + "': is a character device, not a regular file");
    EXPECT_TRUE(S_ISCHR(modeOf(node)));
}

void captureOntoAFifo(Scratch& scratch)
{
    const std::string fifo = scratch.path("out.json");
    makeFifo(fifo);
    const ProcessResult result = runCapture(fifo, {sourceField(scratch)});
    expectCaptureRefused(result, "cannot write '" + fifo + "': is a FIFO, not a regular file");
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
}

void captureOverAnotherUsersFile(Scratch& scratch)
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
    EXPECT_NE(readFile(target).find("3008"), std::string::npos);
}

// 670 tags with 764 bytes of user memory each (near the 765 a read can address): the
// source, with no password or lock keys, stays within the loader's 1 MiB; the capture,
// which writes both for every tag, would not, even compact.
void captureLargerThanTheLoaderTakes(Scratch& scratch)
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
void captureOfAnOddEpc(Scratch& scratch)
{
    const std::string target = scratch.path("out.json");
    const ProcessResult result =
        runCapture(target, programEnv({std::string("LD_LIBRARY_PATH=") + UHF_STAND_IN_LIBRARY_DIR},
                                      {"VT310_SIM_FIELD=", "VT310_STAND_IN_EPC=ABCDEF",
                                       "VT310_STAND_IN_USER_MEMORY=none"}));
    expectCaptureRefused(result, "an EPC is whole 16-bit words");
    EXPECT_FALSE(exists(target)) << "a field the simulator refuses was written";
}

void captureIntoANameThatIsNotUtf8(Scratch& scratch)
{
    const std::string target = scratch.path("cap\xff.json");
    const ProcessResult result = runCapture(target, {sourceField(scratch)});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("1 tag captured into " + target + "\n"), std::string::npos) << result.out;
    EXPECT_NE(readFile(target).find("3008"), std::string::npos);
    EXPECT_FALSE(exists(scratch.path("cap\xEF\xBF\xBD.json")));
}

// What a capture into out.json leaves beside it, sorted.
std::vector<std::string> leftBeside(const Scratch& scratch)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.dir()))
        if (entry.path().filename().string().rfind("out.json.", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void captureKilledBeforeItsRename(Scratch& scratch)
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
    EXPECT_NE(readFile(target).find("3008"), std::string::npos);
}

void replayOf(Scratch&, const std::string& recording, const std::string& part)
{
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_REPLAY=" + recording}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "vt310-sim: replay '" + recording + "': " + part);
}

void replayOfDevZero(Scratch& scratch)
{
    replayOf(scratch, "/dev/zero", "is a character device, not a regular file");
}

void replayOfADirectory(Scratch& scratch)
{
    replayOf(scratch, scratch.dir(), "is a directory, not a regular file");
}

void replayOfAFifo(Scratch& scratch)
{
    makeFifo(scratch.path("recording"));
    replayOf(scratch, scratch.path("recording"), "is a FIFO, not a regular file");
}

void replayOfARecordingTooLarge(Scratch& scratch)
{
    const std::string recording = scratch.path("recording");
    writeFile(recording, "");
    ASSERT_EQ(truncate(recording.c_str(), static_cast<off_t>(vt310sim::kMaxRecordingBytes + 1)), 0);
    replayOf(scratch, recording,
             std::to_string(vt310sim::kMaxRecordingBytes + 1) + " bytes; a recording is at most " +
                 std::to_string(vt310sim::kMaxRecordingBytes));
}

// Writes a scan recording of `callbacks` callbacks, each listing one tag, a line at a
// time, so that this process never holds the recording whole.
void writeScanRecording(const std::string& path, int callbacks)
{
    std::ofstream recording(path);
    for (int call = 0; call < callbacks; ++call)
        recording << "callback(1)\nVT_G2_Inventory(1, true, 0, 0) -> 0 count=1 second=3 buffer=023008\n";
    recording << "VT_SCANReader(callback) -> 0\n";
    ASSERT_TRUE(recording.good()) << path;
}

// Memory while replaying does not grow with the recording: it is read a line at a time.
// Two replays that differ only in the length of the recording, one ten times the other:
// a replay that held the recording, or anything a line adds, would grow its peak by at
// least the bytes the longer one adds (14 MB). A flat one grows by what the machine and
// the sanitizer decide, a constant that the shorter recording has reached already (the
// allocator's caches, AddressSanitizer's quarantine and shadow); a quarter of the linear
// growth leaves room for that and still fails any growth with the recording.
void replayMemoryStaysFlat(Scratch& scratch)
{
    const auto peakKiB = [&](int callbacks, std::uintmax_t& bytes) {
        const std::string recording = scratch.path("scan-" + std::to_string(callbacks));
        writeScanRecording(recording, callbacks);
        bytes = fs::file_size(recording);
        // AddressSanitizer keeps freed memory from reuse up to a quarantine of 256 MB by
        // default: memory of the sanitizer's that grows with the work until it is full.
        const char* asanOptions = std::getenv("ASAN_OPTIONS");
        const std::string quarantine = std::string("ASAN_OPTIONS=") +
                                       (asanOptions != nullptr ? asanOptions + std::string(":") : "") +
                                       "quarantine_size_mb=1";
        // Measured by GNU time, whose child is the program alone: the peak that wait4 gives
        // for a child this process starts would also hold this process's own peak, which
        // the program's address space shares until it starts.
        const std::string peakFile = recording + ".peak";
        const ProcessResult result = runDemo({"4\n",
                                              {"VT310_SIM_REPLAY=" + recording, quarantine},
                                              {UHF_GNU_TIME, "--format=%M", "--output=" + peakFile},
                                              300000});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.size(), kMenu.size() + callbacks * (readerId(1) + epcListing({"3008"})).size());
        long peak = -1;
        std::ifstream(peakFile) >> peak;
        EXPECT_GT(peak, 0) << "no peak in " << peakFile;
        return peak;
    };
    std::uintmax_t shortBytes = 0;
    std::uintmax_t longBytes = 0;
    const long shortPeak = peakKiB(20000, shortBytes);
    const long longPeak = peakKiB(200000, longBytes);
    const long linearGrowthKiB = static_cast<long>((longBytes - shortBytes) / 1024);
    ASSERT_GT(linearGrowthKiB, 13 * 1024);
    std::printf("peak %ld KiB replaying %ju bytes, %ld KiB replaying %ju: grew %ld KiB, at most %ld\n", longPeak,
                longBytes, shortPeak, shortBytes, longPeak - shortPeak, linearGrowthKiB / 4);
    EXPECT_LT(longPeak - shortPeak, linearGrowthKiB / 4);
}

void firstRunUnderUmask077(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    ASSERT_EQ(chmod(field.c_str(), 0664), 0);
    const ProcessResult first = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}, kUnderUmask077});
    EXPECT_EQ(first.out, kListing);
    EXPECT_EQ(modeOf(field + ".lock") & 07777, 0664u);
    if (!isRoot())
        return;
    // Another user who may read the field takes its lock and lists it.
    const ProcessResult other = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}, kAsNobody});
    EXPECT_EQ(other.out, kListing);
    EXPECT_EQ(other.err, "");
}

// An access ACL in its extended attribute's form: the owner, user 4321 and the mask may
// read and write, the owning group and others read.
std::string accessAcl()
{
    std::string acl;
    const auto add32 = [&](std::uint32_t value) { acl.append(reinterpret_cast<const char*>(&value), 4); };
    const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        add32(id);
    };
    add32(2);  // the format's version
    entry(0x01, 6, UINT32_MAX);  // owner
    entry(0x02, 6, 4321);        // user 4321
    entry(0x04, 4, UINT32_MAX);  // owning group
    entry(0x10, 6, UINT32_MAX);  // mask
    entry(0x20, 4, UINT32_MAX);  // others
    return acl;
}

std::string attribute(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(size));
}

void saveKeepsAclAndAttributes(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string acl = accessAcl();
    ASSERT_EQ(setxattr(field.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << "this file system keeps no ACL: " << std::strerror(errno);
    ASSERT_EQ(setxattr(field.c_str(), "user.origin", "board-7", 7, 0), 0) << std::strerror(errno);
    const mode_t before = modeOf(field);
    const std::string aclBefore = attribute(field, "system.posix_acl_access");

    const ProcessResult result = runDemo({"3\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(result.out, kMenu + kWriteAnnouncement + epcListing({"3008"}) + kWriteSuccess);
    EXPECT_NE(readFile(field), kField) << "the write was not saved";
    EXPECT_EQ(attribute(field, "system.posix_acl_access"), aclBefore);
    EXPECT_EQ(attribute(field, "user.origin"), "board-7");
    EXPECT_EQ(modeOf(field), before);
}

// A lock file left by another user, private to them: said to be there and unopenable,
// not that it cannot be made.
void lockThatCannotBeOpened(Scratch& scratch)
{
    if (!isRoot())
        GTEST_SKIP() << "needs a second user: run as root";
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    writeFile(field + ".lock", "");
    ASSERT_EQ(chown((field + ".lock").c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod((field + ".lock").c_str(), 0600), 0);
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}, kAsNobody});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "lock file '" + field + ".lock' exists but cannot be opened: Permission denied");
}

void lockIsADanglingSymlink(Scratch& scratch)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    fs::create_directory(scratch.path("elsewhere"));
    const std::string pointedAt = scratch.path("elsewhere/made-through-the-link");
    fs::create_symlink(pointedAt, field + ".lock");
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "lock file '" + field + ".lock' is a symbolic link");
    EXPECT_FALSE(exists(pointedAt));
}

void fieldIsNoFile(Scratch& scratch, const std::string& fieldPath, const std::string& lockNotMade,
                   const std::string& kind, const std::vector<std::string>& prefix = {})
{
    (void)scratch;
    const bool lockWasThere = exists(lockNotMade);
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + fieldPath}, prefix});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "': is " + kind + ", not a regular file");
    EXPECT_EQ(exists(lockNotMade), lockWasThere) << lockNotMade << " was made";
}

void fieldIsTheRoot(Scratch& scratch)
{
    fieldIsNoFile(scratch, "/", "/.lock", "a directory");
}

void fieldIsDevNull(Scratch& scratch)
{
    fieldIsNoFile(scratch, "/dev/null", "/dev/null.lock", "a character device");
}

void fieldIsTheWorkingDirectory(Scratch& scratch)
{
    fs::create_directory(scratch.path("work"));
    fieldIsNoFile(scratch, ".", scratch.path("work.lock"), "a directory",
                  {"sh", "-c", "cd \"$0\" && exec \"$@\"", scratch.path("work")});
}

void traceNamesTheField(Scratch& scratch, bool lock)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    runDemo({"1\n", {"VT310_SIM_FIELD=" + field}});  // makes the lock
    const std::string trace = lock ? field + ".lock" : field;
    const ProcessResult write = runDemo({"3\n", {"VT310_SIM_FIELD=" + field, "VT310_SIM_TRACE=" + trace}});
    EXPECT_EQ(write.out, kMenu + kWriteAnnouncement + epcListing({"3008"}) + kWriteSuccess);
    expectOneLine(write.err, "vt310-sim: trace file '" + trace + "': is the " +
                                 std::string(lock ? "lock file of the field file" : "field file"));
    const ProcessResult read = runDemo({"2\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(read.out, kMenu + kReadAnnouncement + epcListing({"3008"}) + userData("00112233445566778899"));
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(readFile(field + ".lock"), "");
}

// A field nobody here may change, in a folder nobody here may write, with no lock file:
// as a user meets one shipped under /usr/share.
void fieldInAReadOnlyPlace(Scratch& scratch)
{
    fs::create_directory(scratch.path("shipped"));
    const std::string field = scratch.path("shipped/field.json");
    writeFile(field, kField);
    ASSERT_EQ(chmod(field.c_str(), 0444), 0);
    ASSERT_EQ(chmod(scratch.path("shipped").c_str(), 0555), 0);
    const std::vector<std::string> asUser = isRoot() ? kAsNobody : std::vector<std::string>{};
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};

    const ProcessResult list = runDemo({"1\n", env, asUser});
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult read = runDemo({"2\n", env, asUser});
    EXPECT_EQ(read.out, kMenu + kReadAnnouncement + epcListing({"3008"}) + userData("A0A1A2A3A4A5A6A7A8A9"));
    const ProcessResult write = runDemo({"3\n", env, asUser});
    EXPECT_EQ(write.out, kMenu + kWriteAnnouncement + epcListing({"3008"}) + kWriteError);
    expectOneLine(write.err, "cannot save");
    EXPECT_EQ(readFile(field), kField);
    EXPECT_FALSE(exists(field + ".lock"));
}

void traceIsAFifoWithNoReader(Scratch& scratch)
{
    makeFifo(scratch.path("trace"));
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_TRACE=" + scratch.path("trace")}});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    expectOneLine(result.err, "vt310-sim: trace file '" + scratch.path("trace") + "': is a FIFO with no reader");
}

void recordingIsAFifoWithNoReader(Scratch& scratch)
{
    makeFifo(scratch.path("recording"));
    const ProcessResult result =
        runDemo({"1\n", programEnv({kPreload}, {"VT310_RECORD=" + scratch.path("recording")})});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    expectOneLine(result.err,
                  "vt310-record: recording '" + scratch.path("recording") + "': is a FIFO with no reader");
}

// With a reader on the FIFO, the trace goes to it, line by line.
void traceIntoAFifoWithAReader(Scratch& scratch)
{
    const std::string fifo = scratch.path("trace");
    makeFifo(fifo);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_TRACE=" + fifo}});
    EXPECT_EQ(result.err, "");
    char buffer[65536];
    const ssize_t got = read(reader, buffer, sizeof buffer);
    close(reader);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)).rfind("VT_USBHIDInitial() -> 1\n", 0), 0u)
        << std::string(buffer, static_cast<std::size_t>(got));
}

// A recording is for replaying: a device in its place is refused, and left as it is.
void recordingIsADevice(Scratch&)
{
    const ProcessResult result = runDemo({"1\n", programEnv({kPreload}, {"VT310_RECORD=/dev/null"})});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    expectOneLine(result.err, "vt310-record: recording '/dev/null': is a character device, not a regular file or a FIFO");
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
}

// A trace is for reading: a terminal or /dev/null takes it as before.
void traceToACharacterDevice(Scratch&)
{
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_TRACE=/dev/null"}});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    EXPECT_EQ(result.err, "");
}

struct HostileCase {
    const char* name;
    std::function<void(Scratch&)> check;
};

const HostileCase kCases[] = {
    {"FieldIsAFifo", fieldIsAFifo},
    {"LockIsAFifo", lockIsAFifo},
    {"FieldNameIsNotUtf8", fieldNameIsNotUtf8},
    {"CaptureOntoADevice", captureOntoADevice},
    {"CaptureOntoAFifo", captureOntoAFifo},
    {"CaptureOverAnotherUsersFile", captureOverAnotherUsersFile},
    {"CaptureLargerThanTheLoaderTakes", captureLargerThanTheLoaderTakes},
    {"CaptureOfAnOddEpc", captureOfAnOddEpc},
    {"CaptureIntoANameThatIsNotUtf8", captureIntoANameThatIsNotUtf8},
    {"CaptureKilledBeforeItsRename", captureKilledBeforeItsRename},
    {"ReplayOfDevZero", replayOfDevZero},
    {"ReplayOfADirectory", replayOfADirectory},
    {"ReplayOfAFifo", replayOfAFifo},
    {"ReplayOfARecordingTooLarge", replayOfARecordingTooLarge},
    {"ReplayMemoryStaysFlat", replayMemoryStaysFlat},
    {"FirstRunUnderUmask077", firstRunUnderUmask077},
    {"SaveKeepsAclAndAttributes", saveKeepsAclAndAttributes},
    {"LockThatCannotBeOpened", lockThatCannotBeOpened},
    {"LockIsADanglingSymlink", lockIsADanglingSymlink},
    {"FieldIsTheRoot", fieldIsTheRoot},
    {"FieldIsDevNull", fieldIsDevNull},
    {"FieldIsTheWorkingDirectory", fieldIsTheWorkingDirectory},
    {"TraceNamesTheField", [](Scratch& scratch) { traceNamesTheField(scratch, false); }},
    {"TraceNamesTheLock", [](Scratch& scratch) { traceNamesTheField(scratch, true); }},
    {"FieldInAReadOnlyPlace", fieldInAReadOnlyPlace},
    {"TraceIsAFifoWithNoReader", traceIsAFifoWithNoReader},
    {"RecordingIsAFifoWithNoReader", recordingIsAFifoWithNoReader},
    {"TraceIntoAFifoWithAReader", traceIntoAFifoWithAReader},
    {"RecordingIsADevice", recordingIsADevice},
    {"TraceToACharacterDevice", traceToACharacterDevice},
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileFiles : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, AreRefusedOrKeptWhole)
{
    Scratch scratch;
    GetParam().check(scratch);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
