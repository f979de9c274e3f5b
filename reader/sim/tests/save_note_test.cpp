// SPDX-License-Identifier: MIT
// A change the field backend keeps although another program's file came into the save's
// window and could not be put back: the call succeeds, since the field file holds the
// change, and one line says where the other program's file was set aside.
//
// This program has its own renameat2, which the storage layer (linked in statically)
// calls instead of the C library's: at the save's exchange it first renames another
// file over the field file, as an editor saving by rename would; the exchange that puts
// that file back then fails.
#include "field_backend.h"
#include "file_contents.h"
#include "results.h"
#include "scratch_folder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {

using namespace vt310common;
using namespace vt310sim;

std::string g_field;            // the field file whose saves are interfered with
int g_exchanges = 0;            // RENAME_EXCHANGE calls seen
bool g_interfere = false;

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto library = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    if (library == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (g_interfere && (flags & RENAME_EXCHANGE) != 0) {
        ++g_exchanges;
        if (g_exchanges == 1) {
            const std::string editors = g_field + ".editor";
            writeFile(editors, "the editor's content\n");
            std::rename(editors.c_str(), g_field.c_str());
        } else {
            errno = EIO;
            return -1;
        }
    }
    return library(fromFolder, from, toFolder, to, flags);
}

TEST(FieldBackendSave, KeepsAChangeTheFileHoldsAndSaysWhereAnotherProgramsFileWent)
{
    const ScratchFolder scratch("save-note-test");
    g_field = scratch.path("field.json");
    writeFile(g_field, R"({"tags": [{"epc": "300833B2DDD9014000000000", "user": "00010203"}]})");

    FieldBackend backend{g_field};
    Request open;
    open.operation = Operation::Open;
    ASSERT_EQ(backend.answer(open).result, 1);

    const unsigned char epc[] = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00};
    unsigned char data[] = {0xAA, 0xBB};
    Request write;
    write.operation = Operation::Write;
    write.epcLength = sizeof epc;
    write.epc = epc;
    write.bank = 3;
    write.byteCount = sizeof data;
    write.data = data;

    g_interfere = true;
    testing::internal::CaptureStderr();
    const int result = backend.answer(write).result;
    const std::string said = testing::internal::GetCapturedStderr();
    g_interfere = false;

    EXPECT_EQ(result, VT310_OK);
    EXPECT_EQ(g_exchanges, 2);
    // The field file holds the change.
    EXPECT_NE(contentOf(g_field).find("AABB0203"), std::string::npos) << contentOf(g_field);
    // The editor's file is kept under a name of its own, and the line names it.
    std::string kept;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.dir()))
        if (entry.path().filename().string().rfind("field.json.saving-", 0) == 0)
            kept = entry.path().string();
    ASSERT_FALSE(kept.empty()) << said;
    EXPECT_EQ(contentOf(kept), "the editor's content\n");
    EXPECT_EQ(said, "vt310-sim: field file '" + g_field +
                        "': the file was replaced or changed since this run read it and could not be put back "
                        "(Input/output error): this run's content is in '" + g_field +
                        "', the file it displaced is kept as '" + kept + "'; the change is kept\n");

    Request release;
    release.operation = Operation::Release;
    backend.answer(release);
}
