// SPDX-License-Identifier: MIT
// Each operation of the storage layer on each odd thing a name may reach, called in this
// process: a claim with its read, a save, a plain read and the opening of a log, on a
// FIFO, a device, a socket, a directory, symbolic links, a second hard link, read-only
// places and a name that is not UTF-8. For each: what the caller is told, that nothing
// waits, and that nothing but what the operation may make is made (a lock beside a file
// it claims, the file a save or a log creates). Built and run in every build, the
// board's included.
#include "file_claim.h"
#include "file_contents.h"
#include "scratch_folder.h"
#include "log_file.h"
#include "regular_file.h"
#include "unique_fd.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using vt310storage::FileClaim;

// Builds one odd thing under a name, carries out one storage operation on it, and checks both the
// answer and what is left in the folder. SetUp makes the thing, then records the folder's names
// and the thing's own lstat as the state to compare with. operate turns each outcome, refusal or
// success, into one line of text, which the test compares with the row. The test then takes the
// new names as the difference from the recorded ones, and checks the inode, mode and content. The
// table pairs each kind with each operation, so a new kind needs a case in make and a row per
// operation.
enum class Kind {
    RegularFile,
    Missing,
    FifoWithNoReader,
    FifoWithAReader,
    LinkToADevice,
    Directory,
    Socket,
    LinkToARegularFile,
    DanglingLink,
    SecondHardLink,
    ReadOnlyFile,
    FileInAReadOnlyFolder,
    NameThatIsNotUtf8,
};

enum class Operation { ClaimAndRead, Save, Read, OpenLog };

// One expected result. A failed operation can still leave a name in `made`: a refused save has
// already claimed the file, so its lock stays.
struct Row {
    const char* name;
    Kind kind;
    Operation operation;
    std::string told;  // what the caller is told; <dir> stands for the scratch folder
    std::string made;  // names made in the folder, in order, separated by spaces
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// 13 bytes with the newline, the number the rows expect in "read 13 bytes"; a change here has to
// be made there too.
const char kContent[] = "{\"tags\": []}\n";
const char kSaved[] = "{\"tags\": [{\"epc\": \"3008\"}]}\n";

class StorageOddFiles : public testing::TestWithParam<Row> {
protected:
    // The order matters: make comes first, so the names it creates (target, real, other-name)
    // count as there before, and the operation's own names alone come out as new. An ASSERT that
    // fails in make leaves just make, but GoogleTest then skips the test's body.
    void SetUp() override
    {
        target = folder + (GetParam().kind == Kind::NameThatIsNotUtf8 ? "/t\xff\xfe" : "/target");
        make(GetParam().kind);
        before = names();
        // lstat, so that a symbolic link is recorded itself and not the file it leads to. For a
        // missing target it fails and `made` stays zero, which the test allows for by passing over
        // that kind.
        lstat(target.c_str(), &made);
    }
    // Both descriptors stay open through the test's body: the FIFO has a reader just as long as
    // fifoReader is held.
    void TearDown() override
    {
        fifoReader.reset();
        socketFd.reset();
    }

    void make(Kind kind)
    {
        switch (kind) {
        case Kind::RegularFile:
        case Kind::NameThatIsNotUtf8:
            writeFile(target, kContent);
            break;
        case Kind::Missing:
            break;
        case Kind::FifoWithNoReader:
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
            break;
        case Kind::FifoWithAReader:
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
            // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is given, and no
            // writer exists yet. With this end open, a log can open the FIFO for writing, and its
            // line fits in the pipe without being read.
            fifoReader = vt310storage::openAt(AT_FDCWD, target, O_RDONLY | O_NONBLOCK);
            ASSERT_TRUE(fifoReader.valid());
            break;
        case Kind::LinkToADevice:
            ASSERT_EQ(symlink("/dev/null", target.c_str()), 0);
            break;
        case Kind::Directory:
            ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
            break;
        case Kind::Socket: {
            socketFd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_TRUE(socketFd.valid());
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // Strictly less, which leaves room for the closing nul that strcpy writes into the
            // fixed-size sun_path.
            ASSERT_LT(target.size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, target.c_str());
            // bind is what creates the socket's name in the folder; nothing listens on it.
            ASSERT_EQ(bind(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            break;
        }
        case Kind::LinkToARegularFile:
            writeFile(folder + "/real", kContent);
            // The relative text is resolved from the link's own folder, so it reaches folder/real.
            // The lock goes beside the file reached, hence real.lock in the rows and not
            // target.lock.
            ASSERT_EQ(symlink("real", target.c_str()), 0);
            break;
        case Kind::DanglingLink:
            ASSERT_EQ(symlink("nowhere", target.c_str()), 0);
            break;
        case Kind::SecondHardLink:
            writeFile(target, kContent);
            // Raises the link count to 2, the number the refused save names. other-name is there
            // before the operation, so it is not counted as made.
            ASSERT_EQ(link(target.c_str(), (folder + "/other-name").c_str()), 0);
            break;
        case Kind::ReadOnlyFile:
            writeFile(target, kContent);
            ASSERT_EQ(chmod(target.c_str(), 0444), 0);
            break;
        case Kind::FileInAReadOnlyFolder:
            writeFile(target, kContent);
            // Comes after the file is written, since a user bound by the folder's rights could not
            // create it any more. The file itself stays writable, so a log can still be appended
            // to it while no lock can be made beside it.
            ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
            break;
        }
    }

    // The set keeps the names sorted whatever order the folder lists them in, so that a row can
    // expect "target target.lock". Links are listed by their own name, dangling ones too.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    // Carries out the row's operation; what the caller was told.
    std::string operate(Operation operation)
    {
        std::string error;
        std::string content;
        std::unique_ptr<FileClaim> claim;
        // The claim is a local of this method, so it is released on return, before the test looks
        // at the folder. The lock file outlives it, as the rows' target.lock shows.
        switch (operation) {
        case Operation::ClaimAndRead:
        case Operation::Save: {
            const bool save = operation == Operation::Save;
            // A save may start from a missing file, which it then creates; a claim to read has
            // nothing to read there and must be refused.
            switch (FileClaim::take(target, save ? FileClaim::Missing::Allowed : FileClaim::Missing::Refused, claim,
                                    error)) {
            case FileClaim::Outcome::Held:
                break;
            // A read-only outcome still hands over a claim, which can be read and asked for its
            // reason. Reading therefore goes on, while a save ends here with that reason.
            case FileClaim::Outcome::ReadOnly:
                if (!save)
                    break;
                return "read only: " + claim->readOnlyReason();
            case FileClaim::Outcome::Busy:
                return "busy: " + error;
            case FileClaim::Outcome::Failed:
                return "not claimed: " + error;
            }
            // symlink_status does not follow a link, so a dangling one counts as there. A file
            // that is there is read before the save, as a run does; a missing one is saved without
            // a read, and a claim to read is read in either case.
            const bool there = fs::exists(fs::symlink_status(target));
            if ((there || !save) && !claim->read(1 << 20, "a field file", content, error))
                return "not read: " + error;
            // Both a held and a read-only claim get here, and locked() tells them apart: "held,
            // read 13 bytes" against "read only: ..., read 13 bytes".
            if (!save)
                return std::string(claim->locked() ? "held" : "read only: " + claim->readOnlyReason()) +
                       ", read " + std::to_string(content.size()) + " bytes";
            if (!claim->save(kSaved, error))
                return "not saved: " + error;
            return "saved";
        }
        case Operation::Read:
            if (!vt310storage::readRegularFile(target, 1 << 20, "a field file", content, error))
                return "not read: " + error;
            return "read " + std::to_string(content.size()) + " bytes";
        case Operation::OpenLog: {
            // Devices are refused here, so the link to /dev/null ends in a refusal and not in a
            // written line. The list of owned files is empty: no name is refused for belonging to
            // a field.
            const vt310storage::UniqueFd log =
                vt310storage::openLogForAppend(target, {}, vt310storage::Devices::Refused, error);
            if (!log.valid())
                return "not opened: " + error;
            // A short write counts as not written: all 5 bytes must go out in one call.
            const bool written = write(log.get(), "line\n", 5) == 5;
            return written ? "written" : "not written";
        }
        }
        // Each operation returns inside the switch, so just a value outside the enumeration would
        // come here.
        return "?";
    }

    // Declared before `folder`, which is initialised from it; members are set up in the order of
    // their declaration.
    const ScratchFolder scratch {"uhf-storage-odd"};
    const std::string folder = scratch.dir();
    std::string target;
    std::set<std::string> before;
    struct stat made {};
    vt310storage::UniqueFd fifoReader;
    vt310storage::UniqueFd socketFd;
};

// Replaces each placeholder, as the read-only folder rows hold two. The search starts again from
// the front each time, so the folder's path must not contain the placeholder itself.
std::string withFolder(std::string text, const std::string& folder)
{
    for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;)
        text.replace(at, 5, folder);
    return text;
}

TEST_P(StorageOddFiles, TellsWhatItDidAndMakesNothingElse)
{
    const Row& row = GetParam();
    const std::string told = operate(row.operation);
    EXPECT_EQ(told, withFolder(row.told, folder));

    // A temporary file left behind by a save would show up here as an extra name and fail the row.
    std::string madeNames;
    for (const std::string& name : names())
        if (before.count(name) == 0)
            madeNames += (madeNames.empty() ? "" : " ") + name;
    EXPECT_EQ(madeNames, row.made);
    // The odd thing is still what it was, unless the operation wrote the file it may write.
    struct stat now {};
    // A save that succeeded may have put another file, with another inode, under the name, and a
    // log line changes the content, so these are checked further down. A missing target has no
    // earlier state to compare with.
    if (row.kind != Kind::Missing && told != "saved" && told != "written") {
        ASSERT_EQ(lstat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, made.st_mode);
        // The same inode shows that the thing was not replaced by a lookalike. For a link, this
        // and the mode are those of the link itself, so the content check below is passed over.
        EXPECT_EQ(now.st_ino, made.st_ino);
        if (S_ISREG(now.st_mode)) {
            EXPECT_EQ(contentOf(target), kContent);
        }
    }
    if (told == "saved") {
        // Reads through a link, so the row that saves by way of one checks that the new content is
        // what the link reaches.
        EXPECT_EQ(contentOf(target), kSaved);
    }
    // A log's line lands at the end of the file the name reaches.
    if (told == "written" && stat(target.c_str(), &now) == 0 && S_ISREG(now.st_mode)) {
        // stat follows a link to the file behind it, and a FIFO is left out as it has no content
        // to read back. A missing file ends up with the 5 bytes of the line alone, an existing one
        // with 13 + 5 = 18, which shows that nothing was cut off or overwritten.
        EXPECT_EQ(contentOf(target), std::string(row.kind == Kind::Missing ? "" : kContent) + "line\n");
    }
}

// 13 kinds by 4 operations, 52 rows. The save through a dangling link is refused although a
// missing file is allowed: the name is there, but what it leads to is not.
const Row kRows[] = {
    {"a regular file claimed and read", Kind::RegularFile, Operation::ClaimAndRead,
     "held, read 13 bytes", "target.lock"},
    {"a regular file saved", Kind::RegularFile, Operation::Save,
     "saved", "target.lock"},
    {"a regular file read", Kind::RegularFile, Operation::Read,
     "read 13 bytes", ""},
    {"a regular file opened as a log", Kind::RegularFile, Operation::OpenLog,
     "written", ""},
    {"a missing file claimed and read", Kind::Missing, Operation::ClaimAndRead,
     "not claimed: cannot read: No such file or directory", ""},
    {"a missing file saved", Kind::Missing, Operation::Save,
     "saved", "target target.lock"},
    {"a missing file read", Kind::Missing, Operation::Read,
     "not read: cannot read: No such file or directory", ""},
    {"a missing file opened as a log", Kind::Missing, Operation::OpenLog,
     "written", "target"},
    {"a FIFO with no reader claimed and read", Kind::FifoWithNoReader, Operation::ClaimAndRead,
     "not claimed: is a FIFO, not a regular file", ""},
    {"a FIFO with no reader saved", Kind::FifoWithNoReader, Operation::Save,
     "not claimed: is a FIFO, not a regular file", ""},
    {"a FIFO with no reader read", Kind::FifoWithNoReader, Operation::Read,
     "not read: is a FIFO, not a regular file", ""},
    {"a FIFO with no reader opened as a log", Kind::FifoWithNoReader, Operation::OpenLog,
     "not opened: is a FIFO with no reader", ""},
    {"a FIFO with a reader claimed and read", Kind::FifoWithAReader, Operation::ClaimAndRead,
     "not claimed: is a FIFO, not a regular file", ""},
    {"a FIFO with a reader saved", Kind::FifoWithAReader, Operation::Save,
     "not claimed: is a FIFO, not a regular file", ""},
    {"a FIFO with a reader read", Kind::FifoWithAReader, Operation::Read,
     "not read: is a FIFO, not a regular file", ""},
    {"a FIFO with a reader opened as a log", Kind::FifoWithAReader, Operation::OpenLog,
     "written", ""},
    {"a link to a device claimed and read", Kind::LinkToADevice, Operation::ClaimAndRead,
     "not claimed: is a character device, not a regular file", ""},
    {"a link to a device saved", Kind::LinkToADevice, Operation::Save,
     "not claimed: is a character device, not a regular file", ""},
    {"a link to a device read", Kind::LinkToADevice, Operation::Read,
     "not read: is a character device, not a regular file", ""},
    {"a link to a device opened as a log", Kind::LinkToADevice, Operation::OpenLog,
     "not opened: is a character device, not a regular file or a FIFO", ""},
    {"a directory claimed and read", Kind::Directory, Operation::ClaimAndRead,
     "not claimed: is a directory, not a regular file", ""},
    {"a directory saved", Kind::Directory, Operation::Save,
     "not claimed: is a directory, not a regular file", ""},
    {"a directory read", Kind::Directory, Operation::Read,
     "not read: is a directory, not a regular file", ""},
    {"a directory opened as a log", Kind::Directory, Operation::OpenLog,
     "not opened: is a directory, not a regular file or a FIFO", ""},
    {"a socket claimed and read", Kind::Socket, Operation::ClaimAndRead,
     "not claimed: is a socket, not a regular file", ""},
    {"a socket saved", Kind::Socket, Operation::Save,
     "not claimed: is a socket, not a regular file", ""},
    {"a socket read", Kind::Socket, Operation::Read,
     "not read: is a socket, not a regular file", ""},
    {"a socket opened as a log", Kind::Socket, Operation::OpenLog,
     "not opened: is a socket, not a regular file or a FIFO", ""},
    {"a link to a regular file claimed and read", Kind::LinkToARegularFile, Operation::ClaimAndRead,
     "held, read 13 bytes", "real.lock"},
    {"a link to a regular file saved", Kind::LinkToARegularFile, Operation::Save,
     "saved", "real.lock"},
    {"a link to a regular file read", Kind::LinkToARegularFile, Operation::Read,
     "read 13 bytes", ""},
    {"a link to a regular file opened as a log", Kind::LinkToARegularFile, Operation::OpenLog,
     "written", ""},
    {"a dangling link claimed and read", Kind::DanglingLink, Operation::ClaimAndRead,
     "not claimed: cannot read: No such file or directory", ""},
    {"a dangling link saved", Kind::DanglingLink, Operation::Save,
     "not claimed: cannot save: No such file or directory", ""},
    {"a dangling link read", Kind::DanglingLink, Operation::Read,
     "not read: cannot read: No such file or directory", ""},
    {"a dangling link opened as a log", Kind::DanglingLink, Operation::OpenLog,
     "not opened: is a symbolic link to a file that is not there; no log is made through one", ""},
    {"a file with a second hard link claimed and read", Kind::SecondHardLink, Operation::ClaimAndRead,
     "held, read 13 bytes", "target.lock"},
    {"a file with a second hard link saved", Kind::SecondHardLink, Operation::Save,
     "not saved: cannot save: the file has 2 names (hard links); replacing it would split them", "target.lock"},
    {"a file with a second hard link read", Kind::SecondHardLink, Operation::Read,
     "read 13 bytes", ""},
    {"a file with a second hard link opened as a log", Kind::SecondHardLink, Operation::OpenLog,
     "written", ""},
    {"a read-only file claimed and read", Kind::ReadOnlyFile, Operation::ClaimAndRead,
     "held, read 13 bytes", "target.lock"},
    {"a read-only file saved", Kind::ReadOnlyFile, Operation::Save,
     "not saved: cannot save: the file is read-only (mode 0444)", "target.lock"},
    {"a read-only file read", Kind::ReadOnlyFile, Operation::Read,
     "read 13 bytes", ""},
    {"a read-only file opened as a log", Kind::ReadOnlyFile, Operation::OpenLog,
     "not opened: is read-only (mode 0444)", ""},
    {"a file in a read-only folder claimed and read", Kind::FileInAReadOnlyFolder, Operation::ClaimAndRead,
     "read only: cannot create lock file '<dir>/target.lock': the folder '<dir>' is read-only (mode 0555), "
     "read 13 bytes",
     ""},
    {"a file in a read-only folder saved", Kind::FileInAReadOnlyFolder, Operation::Save,
     "read only: cannot create lock file '<dir>/target.lock': the folder '<dir>' is read-only (mode 0555)", ""},
    {"a file in a read-only folder read", Kind::FileInAReadOnlyFolder, Operation::Read,
     "read 13 bytes", ""},
    {"a file in a read-only folder opened as a log", Kind::FileInAReadOnlyFolder, Operation::OpenLog,
     "written", ""},
    {"a name that is not UTF-8 claimed and read", Kind::NameThatIsNotUtf8, Operation::ClaimAndRead,
     "held, read 13 bytes", "t\xff" "\xfe" ".lock"},
    {"a name that is not UTF-8 saved", Kind::NameThatIsNotUtf8, Operation::Save,
     "saved", "t\xff" "\xfe" ".lock"},
    {"a name that is not UTF-8 read", Kind::NameThatIsNotUtf8, Operation::Read,
     "read 13 bytes", ""},
    {"a name that is not UTF-8 opened as a log", Kind::NameThatIsNotUtf8, Operation::OpenLog,
     "written", ""},
};

// One test per row; GoogleTest needs the names that rowName gives to differ from one another.
INSTANTIATE_TEST_SUITE_P(StorageLayer, StorageOddFiles, testing::ValuesIn(kRows), uhf_testing::rowName<Row>);

}  // namespace
