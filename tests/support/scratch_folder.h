// SPDX-License-Identifier: MIT
// A scratch folder of a test's own, the one kind every test makes: under the temporary
// root (TMPDIR, or /tmp when it names none), by its canonical name, that other users may
// enter, removed with everything in it, folders whose rights a test took away included.
// A folder that cannot be made fails the test loudly.
#ifndef UHF_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define UHF_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

// Where every scratch folder of the tests is made.
inline std::string temporaryRoot()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "uhf-test")
    {
        const std::string name = temporaryRoot() + "/" + prefix + "-XXXXXX";
        std::string pattern = name;
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder " + name + ": " + std::strerror(errno));
        char* resolved = realpath(pattern.c_str(), nullptr);
        m_dir = resolved != nullptr ? resolved : pattern;
        std::free(resolved);
        chmod(m_dir.c_str(), 0755);
    }
    ~ScratchFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_dir, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
};

#endif
