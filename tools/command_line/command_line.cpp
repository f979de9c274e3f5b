// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cstdio>
#include <cstring>

namespace uhf::command_line {

namespace {

Parsed exitWith(int status)
{
    Parsed parsed;
    parsed.exitNow = true;
    parsed.status = status;
    return parsed;
}

Parsed usageError(const Command& command, std::FILE* err)
{
    std::fputs(command.usage, err);
    return exitWith(2);
}

}  // namespace

const char* projectVersion()
{
    return UHF_PROJECT_VERSION;
}

std::string versionText(const Command& command)
{
    return std::string(command.name) + " " + projectVersion() + "\n";
}

Parsed parse(const Command& command, int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    Parsed parsed;
    int index = 1;
    for (; index < argc; ++index) {
        const char* word = argv[index];
        if (std::strcmp(word, "--") == 0) {
            ++index;
            break;
        }
        if (word[0] != '-' || word[1] == '\0')
            break;
        if (std::strcmp(word, "--help") == 0) {
            std::fputs(command.usage, out);
            return exitWith(std::fflush(out) == 0 ? 0 : 1);
        }
        if (std::strcmp(word, "--version") == 0) {
            std::fputs(versionText(command).c_str(), out);
            return exitWith(std::fflush(out) == 0 ? 0 : 1);
        }
        return usageError(command, err);
    }
    parsed.operands.assign(argv + index, argv + argc);
    const int count = static_cast<int>(parsed.operands.size());
    if (count < command.minOperands || (command.maxOperands >= 0 && count > command.maxOperands))
        return usageError(command, err);
    return parsed;
}

}  // namespace uhf::command_line

#include "self_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace uhf::command_line {

std::string ownFolder()
{
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0)
        return std::string();
    if (static_cast<std::size_t>(length) >= path.size()) {
        errno = ENAMETOOLONG;
        return std::string();
    }
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

}  // namespace uhf::command_line
