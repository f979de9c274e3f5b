// SPDX-License-Identifier: MIT
// scripts/demo as a new user meets it: on a copy of the source tree, on a machine that
// lacks a package, it installs it and builds the program and the simulated reader with
// nothing but the program's text on standard output, and the walk through the demo
// field that the README gives comes out as written there.
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The source tree without its build folders, so that the script builds from nothing.
fs::path copyOfSources(const fs::path& into)
{
    fs::create_directories(into);
    for (const fs::directory_entry& entry : fs::directory_iterator(UHF_SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("build", 0) == 0 || name == ".git")
            continue;
        fs::copy(entry.path(), into / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    return into;
}

// Stand-ins for the package tools in `folder`, to put first on PATH: dpkg-query reports
// every package installed but ninja-build, and apt-get and sudo print on standard output
// what the real ones print when they install it (apt-get notes its arguments in
// apt-get.log beside it).
void standInPackageTools(const fs::path& folder)
{
    fs::create_directories(folder);
    const std::pair<const char*, const char*> tools[] = {
        {"dpkg-query", "#!/bin/sh\n"
                       "for package; do :; done\n"
                       "[ \"$package\" = ninja-build ] && exit 1\n"
                       "printf 'install ok installed'\n"},
        {"apt-get", "#!/bin/sh\n"
                    "echo \"$*\" >>\"$(dirname \"$0\")/apt-get.log\"\n"
                    "echo 'Get:1 http://deb.debian.org/debian bookworm/main amd64 ninja-build amd64 1.11.1-1 [136 kB]'\n"
                    "echo 'Setting up ninja-build (1.11.1-1) ...'\n"},
        {"sudo", "#!/bin/sh\n"
                 "echo '[sudo] running as root'\n"
                 "exec \"$@\"\n"},
    };
    for (const auto& [name, script] : tools) {
        writeFile((folder / name).string(), script);
        fs::permissions(folder / name, fs::perms::owner_all);
    }
}

const std::vector<std::string> kDefaultField = {"300833B2DDD9014000000000", "300833B2DDD9014000000001"};

struct Step {
    const char* what;
    const char* selection;
    std::string out;  // after the menu
};

TEST(DemoScript, BuildsAndWalksThroughTheDemoField)
{
    DemoRun demo;
    const fs::path sources = copyOfSources(fs::path(demo.fieldPath()).parent_path() / "sources");
    const std::string script = (sources / "scripts" / "demo").string();

    // The first run, on a machine that lacks ninja-build, installs it, configures and
    // builds: it may take minutes, and says what it does on standard error, with all
    // that the package tools print, never on standard output.
    const fs::path tools = sources.parent_path() / "package-tools";
    standInPackageTools(tools);
    ProcessOptions options;
    options.input = "6\n";
    options.env = {"PATH=" + tools.string() + ":" + std::getenv("PATH")};
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE"};
    options.timeoutMs = 15 * 60 * 1000;
    const ProcessResult built = runProcess({script}, options);
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    EXPECT_EQ(built.out, kMenu + kExit);
    EXPECT_EQ(contentOf((tools / "apt-get.log").string()),
              "update -q\ninstall -y -q --no-install-recommends ninja-build\n");
    for (const char* line : {"Installing ninja-build\n", "Get:1 http://deb.debian.org/", "Setting up ninja-build",
                             "Building"})
        EXPECT_NE(built.err.find(line), std::string::npos) << line << " is not on standard error:\n" << built.err;
    if (geteuid() != 0) {
        EXPECT_NE(built.err.find("[sudo] running as root"), std::string::npos) << built.err;
    }

    const Step walk[] = {
        {"list the tags", "1", tagCount(2) + epcListing(kDefaultField)},
        {"read user memory", "2", kReadAnnouncement + epcListing(kDefaultField) + userData("00010203040506070809")},
        {"write user memory", "3", kWriteAnnouncement + epcListing(kDefaultField) + kWriteSuccess},
        {"read it back", "2", kReadAnnouncement + epcListing(kDefaultField) + userData("00112233445566778899")},
        {"change an EPC among two tags", "5", kEpcAnnouncement + kEpcError},
    };
    demo.setCommand({script});
    for (const Step& step : walk) {
        SCOPED_TRACE(step.what);
        const DemoResult result = demo.run(std::string(step.selection) + "\n");
        EXPECT_EQ(result.out, kMenu + step.out);
        EXPECT_EQ(result.err, "");
    }

    // The README's copy of the one-tag field, then the EPC write and the scan.
    fs::copy_file(sources / "reader" / "sim" / "one-tag-field.json", sources / "build-demo" / "demo-field.json",
                  fs::copy_options::overwrite_existing);
    const std::string scanned = readerId(1) + epcListing({"12345678"});
    const Step oneTag[] = {
        {"change the EPC of the one tag", "5", kEpcAnnouncement + kEpcOk},
        {"list it", "1", tagCount(1) + epcListing({"12345678"})},
        {"scan mode", "4", scanned + scanned + scanned},
    };
    for (const Step& step : oneTag) {
        SCOPED_TRACE(step.what);
        const DemoResult result = demo.run(std::string(step.selection) + "\n");
        EXPECT_EQ(result.out, kMenu + step.out);
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
