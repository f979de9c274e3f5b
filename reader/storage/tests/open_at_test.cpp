// SPDX-License-Identifier: MIT
// The one way the storage layer opens a file (openAt, unique_fd.h): every descriptor
// close-on-exec and never a controlling terminal, an open a signal interrupts tried
// again, any other failure given back at once with its cause.
//
// This program has its own openat, which openAt calls instead of the C library's: it
// sees the flags each open is given, and can fail the next opens with EINTR as a signal
// would, so that every row interrupts exactly the opens it plans.
#include "file_contents.h"
#include "scratch_folder.h"
#include "unique_fd.h"

#include <gtest/gtest.h>
#include <row_name.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ostream>
#include <string>

namespace {

bool g_watching = false;   // the opens below are counted while a row runs
int g_opens = 0;           // openat calls seen while watching
int g_lastFlags = 0;       // the flags of the last of them
int g_interruptions = 0;   // so many of the next opens fail with EINTR

}  // namespace

extern "C" int openat(int folder, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list more;
        va_start(more, flags);
        mode = va_arg(more, mode_t);
        va_end(more);
    }
    if (g_watching) {
        ++g_opens;
        g_lastFlags = flags;
        if (g_interruptions > 0) {
            --g_interruptions;
            errno = EINTR;
            return -1;
        }
    }
    using Open = int (*)(int, const char*, int, ...);
    static const auto library = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "openat"));
    if (library == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return library(folder, name, flags, mode);
}

namespace {

using vt310storage::UniqueFd;

enum class Target { File, Missing, Folder };

struct OpenCase {
    const char* name;
    Target target;
    int flags;
    mode_t mode;
    int interruptions;   // opens failed with EINTR before the real one
    int failsWith;       // 0: opened
    mode_t madeWith;     // the permission bits a file this open makes has (0: none made)
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

const OpenCase kOpenCases[] = {
    {"a file read", Target::File, O_RDONLY, 0, 0, 0, 0},
    {"a file read after an interruption", Target::File, O_RDONLY, 0, 1, 0, 0},
    {"a file read after three interruptions", Target::File, O_RDONLY | O_NONBLOCK, 0, 3, 0, 0},
    {"a file made", Target::Missing, O_WRONLY | O_CREAT | O_EXCL, 0600, 0, 0, 0600},
    {"a file made after an interruption", Target::Missing, O_WRONLY | O_CREAT | O_EXCL, 0640, 1, 0, 0640},
    {"a folder held by its handle", Target::Folder, O_PATH | O_DIRECTORY, 0, 0, 0, 0},
    {"a missing file", Target::Missing, O_RDONLY, 0, 0, ENOENT, 0},
    {"a missing file after an interruption", Target::Missing, O_RDONLY, 0, 1, ENOENT, 0},
    {"a file made where one is", Target::File, O_WRONLY | O_CREAT | O_EXCL, 0600, 0, EEXIST, 0},
    {"a file opened as a folder", Target::File, O_RDONLY | O_DIRECTORY, 0, 0, ENOTDIR, 0},
};

class AnOpen : public testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override
    {
        writeFile(folder + "/file", "content\n");
        previousMask = umask(022);
    }
    void TearDown() override
    {
        g_watching = false;
        g_interruptions = 0;
        umask(previousMask);
    }

    const ScratchFolder scratch {"uhf-storage-open"};
    const std::string folder = scratch.dir();
    mode_t previousMask = 0;
};

TEST_P(AnOpen, IsCloseOnExecAndTriedAgainOnlyWhenInterrupted)
{
    const OpenCase& c = GetParam();
    const UniqueFd held = vt310storage::openAt(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
    ASSERT_TRUE(held.valid()) << std::strerror(errno);
    const std::string name = c.target == Target::File ? "file" : c.target == Target::Missing ? "missing" : ".";

    g_opens = 0;
    g_interruptions = c.interruptions;
    g_watching = true;
    const UniqueFd opened = vt310storage::openAt(held.get(), name, c.flags, c.mode);
    const int cause = errno;
    g_watching = false;

    EXPECT_EQ(g_opens, c.interruptions + 1) << "interrupted opens are tried again, and nothing else is";
    EXPECT_EQ(g_lastFlags, c.flags | O_CLOEXEC | O_NOCTTY);
    if (c.failsWith != 0) {
        EXPECT_FALSE(opened.valid());
        EXPECT_EQ(cause, c.failsWith) << std::strerror(cause);
        return;
    }
    ASSERT_TRUE(opened.valid()) << std::strerror(cause);
    const int descriptorFlags = fcntl(opened.get(), F_GETFD);
    EXPECT_NE(descriptorFlags & FD_CLOEXEC, 0);
    struct stat status {};
    ASSERT_EQ(fstat(opened.get(), &status), 0);
    if (c.madeWith != 0) {
        EXPECT_EQ(status.st_mode & 07777, c.madeWith);
    }
}

INSTANTIATE_TEST_SUITE_P(StorageLayer, AnOpen, testing::ValuesIn(kOpenCases), uhf_testing::rowName<OpenCase>);

}  // namespace
