// SPDX-License-Identifier: MIT
// The storage layer (file_claim.h, log_file.h) through the simulated reader: its field file, the
// field's lock and its trace, named the way an adversary (or an unlucky user) would
// name them (odd_files.h).
#include "odd_files.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace {

using namespace oddfiles;
namespace fs = std::filesystem;

class StorageFiles : public OddFiles {};

// An access ACL in its extended attribute's form: the owner, user 4321 and the mask may
// read and write, the owning group and others read.
std::string accessAcl()
{
    // Builds 44 bytes: 4 for the version, then five entries of 8, each a 2-byte tag, a 2-byte
    // permission and a 4-byte id. Permissions add up 4 for read and 2 for write, so 6 is both.
    std::string acl;
    const auto add32 = [&](std::uint32_t value) { acl.append(reinterpret_cast<const char*>(&value), 4); };
    const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        add32(id);
    };
    // The kernel takes the entries only in this order, and asks for a mask once a named user is
    // present. UINT32_MAX fills the id of entries that name nobody.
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

// The caller passes the lock's path because it does not always follow from the field's text: for
// "." the lock would lie beside the working directory, under that folder's own name. `prefix`
// holds words put before the program's command.
void fieldIsNoFile(ScratchFolder& scratch, const std::string& fieldPath, const std::string& lockNotMade,
                   const std::string& kind, const std::vector<std::string>& prefix = {})
{
    (void)scratch;
    // /.lock or /dev/null.lock may already exist on the machine, so the check is that the run
    // changed nothing, not that the file is absent.
    const bool lockWasThere = exists(lockNotMade);
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + fieldPath}, prefix});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "': is " + kind + ", not a regular file");
    EXPECT_EQ(exists(lockNotMade), lockWasThere) << lockNotMade << " was made";
}

void traceNamesTheField(ScratchFolder& scratch, bool lock)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    // Without this run the lock would not exist yet, and the trace setting below would name a new
    // file instead of the lock.
    runDemo({"1\n", {"VT310_SIM_FIELD=" + field}});  // makes the lock
    const std::string trace = lock ? field + ".lock" : field;
    // A refused trace costs one line on standard error and nothing else: the write still has to
    // succeed and be saved.
    const ProcessResult write = runDemo({"3\n", {"VT310_SIM_FIELD=" + field, "VT310_SIM_TRACE=" + trace}});
    EXPECT_EQ(write.out, kMenu + kWriteAnnouncement + epcListing({"3008"}) + kWriteSuccess);
    expectOneLine(write.err, "vt310-sim: trace file '" + trace + "': is the " +
                                 std::string(lock ? "lock file of the field file" : "field file"));
    // Run without a trace, to show the field file still parses and holds the written bytes
    // 0011...99. Trace lines appended to it would have spoiled the JSON.
    const ProcessResult read = runDemo({"2\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(read.out, kMenu + kReadAnnouncement + epcListing({"3008"}) + userData("00112233445566778899"));
    EXPECT_EQ(read.err, "");
    // The lock is still empty, so no trace line went into it either.
    EXPECT_EQ(contentOf(field + ".lock"), "");
}

// A plain open of a FIFO waits for the other end, and nobody opens it here; the program has to
// answer all the same.
TEST_F(StorageFiles, FieldIsAFifo)
{
    makeFifo(scratch.path("field.json"));
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + scratch.path("field.json")}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "field file '" + scratch.path("field.json") + "': is a FIFO, not a regular file");
    EXPECT_FALSE(exists(scratch.path("field.json.lock"))) << "a lock was made for no field";
}

TEST_F(StorageFiles, LockIsAFifo)
{
    writeFile(scratch.path("field.json"), kField);
    makeFifo(scratch.path("field.json.lock"));
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + scratch.path("field.json")}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "lock file '" + scratch.path("field.json.lock") + "' is a FIFO, not a regular file");
    // The FIFO is still in place: it was refused, not replaced by a regular lock file.
    EXPECT_TRUE(S_ISFIFO(modeOf(scratch.path("field.json.lock"))));
}

// The name goes to the system as bytes: the file with the decoded name is a decoy.
TEST_F(StorageFiles, FieldNameIsNotUtf8)
{
    // The byte FF cannot occur in UTF-8. A decoder would put U+FFFD in its place, whose bytes EF
    // BF BD make the decoy's name. Command 5 changes the EPC and saves it, so the file that
    // changed tells which name was opened.
    const std::string field = scratch.path("a\xff.json");
    const std::string decoy = scratch.path("a\xEF\xBF\xBD.json");
    writeFile(field, kField);
    writeFile(decoy, kField);
    const ProcessResult result = runDemo({"5\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(result.out, kMenu + kEpcAnnouncement + kEpcOk);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(contentOf(field).find("12345678"), std::string::npos) << contentOf(field);
    EXPECT_EQ(contentOf(decoy), kField);
    EXPECT_TRUE(exists(field + ".lock"));
    EXPECT_FALSE(exists(decoy + ".lock"));
}

TEST_F(StorageFiles, FirstRunUnderUmask077)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    // Set explicitly, because the mode writeFile leaves depends on the umask of the test itself.
    ASSERT_EQ(chmod(field.c_str(), 0664), 0);
    const ProcessResult first = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}, kUnderUmask077});
    EXPECT_EQ(first.out, kListing);
    // Under umask 077 a file created with 0664 ends up as 0600, so this mode is reached only if
    // the lock is given the field's mode after its creation. It is checked before the part that
    // needs a second user, so it counts even where that part is skipped.
    EXPECT_EQ(modeOf(field + ".lock") & 07777, 0664u);
    // Another user who may read the field takes its lock and lists it.
    OTHER_USER_OR_SKIP(scratch, other);
    const ProcessResult listed = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}, {}, 60000, other.demoCommand()});
    EXPECT_EQ(listed.out, kListing);
    EXPECT_EQ(listed.err, "");
}

TEST_F(StorageFiles, SaveKeepsAclAndAttributes)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    const std::string acl = accessAcl();
    ASSERT_EQ(setxattr(field.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << "this file system keeps no ACL: " << std::strerror(errno);
    // The 7 is the length of "board-7" without its ending NUL, which is why attribute() can be
    // compared with the plain literal below.
    ASSERT_EQ(setxattr(field.c_str(), "user.origin", "board-7", 7, 0), 0) << std::strerror(errno);
    // Mode and ACL are read back after both attributes are set, and the later comparison uses what
    // the system reports, not the bytes handed in. With an ACL present, the group bits of the mode
    // show its mask.
    const mode_t before = modeOf(field);
    const std::string aclBefore = attribute(field, "system.posix_acl_access");

    const ProcessResult result = runDemo({"3\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(result.out, kMenu + kWriteAnnouncement + epcListing({"3008"}) + kWriteSuccess);
    // Guards the checks that follow: had nothing been saved, the attributes would be unchanged for
    // that reason alone. A save that puts a new file in the old one's place loses them unless it
    // copies them.
    EXPECT_NE(contentOf(field), kField) << "the write was not saved";
    EXPECT_EQ(attribute(field, "system.posix_acl_access"), aclBefore);
    EXPECT_EQ(attribute(field, "user.origin"), "board-7");
    EXPECT_EQ(modeOf(field), before);
}

// A lock file left by another user, private to them: said to be there and unopenable,
// not that it cannot be made.
TEST_F(StorageFiles, LockThatCannotBeOpened)
{
    OTHER_USER_OR_SKIP(scratch, other);
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    writeFile(field + ".lock", "");
    // With owner 4321 and mode 0600 only that user and root can open the lock. Root ignores the
    // mode, so the program has to run as the other user.
    ASSERT_EQ(chown((field + ".lock").c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod((field + ".lock").c_str(), 0600), 0);
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}, {}, 60000, other.demoCommand()});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "lock file '" + field + ".lock' exists but cannot be opened: Permission denied");
}

TEST_F(StorageFiles, LockIsADanglingSymlink)
{
    const std::string field = scratch.path("field.json");
    writeFile(field, kField);
    // The folder exists, so only the file at the link's end is absent. An open that creates files
    // and follows links would make it there, which the last check would notice.
    fs::create_directory(scratch.path("elsewhere"));
    const std::string pointedAt = scratch.path("elsewhere/made-through-the-link");
    fs::create_symlink(pointedAt, field + ".lock");
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_FIELD=" + field}});
    EXPECT_EQ(result.out, kMenu + kOpenFail);
    expectOneLine(result.err, "lock file '" + field + ".lock' is a symbolic link");
    EXPECT_FALSE(exists(pointedAt));
}

TEST_F(StorageFiles, FieldIsTheRoot)
{
    // For the root the lock's name would be ".lock" inside it, the suffix added to a path that
    // ends in a slash.
    fieldIsNoFile(scratch, "/", "/.lock", "a directory");
}

TEST_F(StorageFiles, FieldIsDevNull)
{
    fieldIsNoFile(scratch, "/dev/null", "/dev/null.lock", "a character device");
}

TEST_F(StorageFiles, FieldIsTheWorkingDirectory)
{
    // sh receives the folder as $0, changes into it and then replaces itself with the program's
    // command, "$@". The field "." is then that folder, and its lock would be work.lock next to
    // it.
    fs::create_directory(scratch.path("work"));
    fieldIsNoFile(scratch, ".", scratch.path("work.lock"), "a directory",
                  {"sh", "-c", "cd \"$0\" && exec \"$@\"", scratch.path("work")});
}

TEST_F(StorageFiles, TraceNamesTheField)
{
    traceNamesTheField(scratch, false);
}

TEST_F(StorageFiles, TraceNamesTheLock)
{
    // Differs from the test above in the trace's path and in the message, which must name the lock
    // file.
    traceNamesTheField(scratch, true);
}

// A field nobody here may change, in a folder nobody here may write, with no lock file:
// as a user meets one shipped under /usr/share.
TEST_F(StorageFiles, FieldInAReadOnlyPlace)
{
    fs::create_directory(scratch.path("shipped"));
    const std::string field = scratch.path("shipped/field.json");
    // The file has to be written before the modes are taken away: 0444 stops changes to it, and
    // 0555 stops new files in the folder, such as a lock or a temporary copy.
    writeFile(field, kField);
    ASSERT_EQ(chmod(field.c_str(), 0444), 0);
    ASSERT_EQ(chmod(scratch.path("shipped").c_str(), 0555), 0);
    // Root may write anything: the place is read-only to the user who meets it.
    std::vector<std::string> asUser;
    // When the tests do not run as root, `asUser` stays empty and the program runs as the current
    // user, whom these modes bar even as the owner.
    if (isRoot()) {
        OTHER_USER_OR_SKIP(scratch, other);
        asUser = other.demoCommand();
    }
    const std::vector<std::string> env = {"VT310_SIM_FIELD=" + field};

    // Listing and reading must work without a lock and without a word on standard error, although
    // no lock can be made here.
    const ProcessResult list = runDemo({"1\n", env, {}, 60000, asUser});
    EXPECT_EQ(list.out, kListing);
    EXPECT_EQ(list.err, "");
    const ProcessResult read = runDemo({"2\n", env, {}, 60000, asUser});
    EXPECT_EQ(read.out, kMenu + kReadAnnouncement + epcListing({"3008"}) + userData("A0A1A2A3A4A5A6A7A8A9"));
    // Writing gets as far as listing the tag and fails at the save, so the operator sees the write
    // error and standard error gives the cause.
    const ProcessResult write = runDemo({"3\n", env, {}, 60000, asUser});
    EXPECT_EQ(write.out, kMenu + kWriteAnnouncement + epcListing({"3008"}) + kWriteError);
    expectOneLine(write.err, "cannot save");
    EXPECT_EQ(contentOf(field), kField);
    EXPECT_FALSE(exists(field + ".lock"));
}

TEST_F(StorageFiles, TraceIsAFifoWithNoReader)
{
    // Opening a FIFO for writing waits for a reader, or fails at once if opened without blocking.
    // The expected message shows the second, and the listing of the built-in field's two tags
    // shows that the run goes on without a trace.
    makeFifo(scratch.path("trace"));
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_TRACE=" + scratch.path("trace")}});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    expectOneLine(result.err, "vt310-sim: trace file '" + scratch.path("trace") + "': is a FIFO with no reader");
}

// With a reader on the FIFO, the trace goes to it, line by line.
TEST_F(StorageFiles, TraceIntoAFifoWithAReader)
{
    const std::string fifo = scratch.path("trace");
    makeFifo(fifo);
    // Opened before the program starts and kept open while it runs, so the program finds a reader.
    // O_NONBLOCK lets this open return although there is no writer yet.
    vt310storage::UniqueFd reader = vt310storage::openAt(AT_FDCWD, fifo, O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(reader.valid());
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_TRACE=" + fifo}});
    EXPECT_EQ(result.err, "");
    char buffer[65536];
    // The program has ended by now and its lines wait in the pipe's buffer, so one read is enough.
    // Had nothing been written, it would return 0 and the next check would fail.
    const ssize_t got = read(reader.get(), buffer, sizeof buffer);
    reader.reset();
    ASSERT_GT(got, 0);
    // rfind with position 0 looks only at the start, so this asks whether the trace begins with
    // the opening call.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)).rfind("VT_USBHIDInitial() -> 1\n", 0), 0u)
        << std::string(buffer, static_cast<std::size_t>(got));
}

// A trace is for reading: a terminal or /dev/null takes it as before.
TEST_F(StorageFiles, TraceToACharacterDevice)
{
    // The same device is refused as a field in FieldIsDevNull; as a trace it is accepted, since a
    // trace is only written to.
    const ProcessResult result = runDemo({"1\n", {"VT310_SIM_TRACE=/dev/null"}});
    EXPECT_EQ(result.out, kMenu + tagCount(2) + epcListing({"300833B2DDD9014000000000", "300833B2DDD9014000000001"}));
    EXPECT_EQ(result.err, "");
}

}  // namespace
