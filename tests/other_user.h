// SPDX-License-Identifier: MIT
// Runs the build tree's demo as another user, nobody, who owns none of the files a test
// makes. That user may not enter the folder of the build tree (a checkout in root's home,
// or in any folder of mode 0700), so the program and the simulated reader it loads are
// copied first into a folder of the test's scratch folder that every user may enter, at
// the same places relative to each other, so that the program's RUNPATH ($ORIGIN/...)
// finds the copy of the simulator.
//
// Where no other user can be switched to (not root, no user nobody, no setpriv), the
// test skips with the reason: OTHER_USER_OR_SKIP(scratch, name) in a test body.
#ifndef UHF_TESTS_OTHER_USER_H
#define UHF_TESTS_OTHER_USER_H

#include "process.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef UHF_SIMULATOR_LIBRARY
#error "UHF_SIMULATOR_LIBRARY names the simulated reader the demo loads"
#endif

class OtherUser {
public:
    // Why no other user can be switched to here, or nothing when one can.
    static std::optional<std::string> unavailable()
    {
        if (geteuid() != 0)
            return "needs the right to switch to another user: run the tests as root";
        if (getpwnam("nobody") == nullptr)
            return "this machine has no user 'nobody' to switch to";
        if (access("/usr/bin/setpriv", X_OK) != 0 && access("/bin/setpriv", X_OK) != 0)
            return "setpriv (util-linux) is missing, which switches to another user";
        return std::nullopt;
    }

    // Copies the demo and the simulator into `scratch`'s folder "as-other-user". A copy
    // that fails ends the test with the cause.
    explicit OtherUser(const ScratchFolder& scratch)
    {
        namespace fs = std::filesystem;
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr)
            throw std::runtime_error("no user 'nobody' to switch to");
        m_prefix = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                    "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};

        const fs::path program = UHF_DEMO_PROGRAM;
        const fs::path simulator = UHF_SIMULATOR_LIBRARY;
        const fs::path place = fs::path(scratch.dir()) / "as-other-user";
        const fs::path simulatorPlace =
            place / fs::relative(simulator.parent_path(), program.parent_path()) / simulator.filename();
        m_program = (place / program.filename()).string();
        fs::create_directories(simulatorPlace.parent_path());
        fs::copy_file(program, m_program);
        fs::copy_file(simulator, simulatorPlace);
        // Every folder from the copies up to the scratch folder may be entered and read.
        const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
        for (fs::path folder = simulatorPlace.parent_path(); folder != place.parent_path();
             folder = folder.parent_path())
            fs::permissions(folder, open);
        fs::permissions(m_program, open);
        fs::permissions(simulatorPlace, open & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    }

    // The words that run the copied demo as the other user (under the emulator when the
    // tests run for another architecture).
    std::vector<std::string> demoCommand() const
    {
        std::vector<std::string> command = m_prefix;
        for (const std::string& word : targetCommand(m_program))
            command.push_back(word);
        return command;
    }

private:
    std::vector<std::string> m_prefix;
    std::string m_program;
};

// Skips the test, saying why, where no other user can be switched to; otherwise defines
// `name`, an OtherUser with its copies in `scratch`.
#define OTHER_USER_OR_SKIP(scratch, name)                            \
    if (const std::optional<std::string> why = OtherUser::unavailable()) \
        GTEST_SKIP() << *why;                                        \
    const OtherUser name(scratch)

#endif
