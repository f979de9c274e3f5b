// SPDX-License-Identifier: MIT
#include "command_line.h"

#include "printable.h"

#include <cstdio>
#include <string_view>

namespace uhf::command_line {

namespace {

// Reads a command's argument words in one pass from left to right, giving either operands and
// options to run with or an exit status. Each early end goes through a helper that prints its text
// first and then returns a result with exitNow set. Operand counts are checked only after the last
// word, so a help request or a bad option is answered before a missing operand is. Nothing is kept
// between calls; the folder lookup at the end stands apart and tells its failures through errno.
Parsed exitWith(int status)
{
    Parsed parsed;
    parsed.exitNow = true;
    parsed.status = status;
    return parsed;
}

// The two lines of a wrong command line, and status 2.
Parsed wrong(const Command& command, std::FILE* err, const std::string& what)
{
    std::fprintf(err, "%s: %s\n%s", command.name, what.c_str(), tryHelpText(command).c_str());
    return exitWith(2);
}

// The text printed for --help or --version, and status 0 (1 when it could not be written).
Parsed answer(std::FILE* out, const std::string& text)
{
    std::fputs(text.c_str(), out);
    // Buffered text may meet a full disk only at the flush, while an error from the fputs itself
    // stays in the stream's error flag, so both are checked.
    return exitWith(std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1);
}

// Escaping keeps a message on its line: a word with a newline in it is shown with \n spelled out.
std::string quoted(std::string_view text)
{
    return "'" + vt310common::printable(text) + "'";
}

// The result points into command.options, so it is good only while that vector lives unchanged.
const Option* longOption(const Command& command, std::string_view name)
{
    for (const Option& option : command.options)
        if (name == option.longName)
            return &option;
    return nullptr;
}

const Option* shortOption(const Command& command, char name)
{
    for (const Option& option : command.options)
        if (option.shortName != '\0' && option.shortName == name)
            return &option;
    return nullptr;
}

}  // namespace

const char* projectVersion()
{
    return UHF_PROJECT_VERSION;
}

std::string versionText(const Command& command)
{
    return std::string(command.name) + " (" UHF_PACKAGE_NAME ") " + projectVersion() +
           "\n"
           "Copyright (C) " UHF_COPYRIGHT "\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string tryHelpText(const Command& command)
{
    return std::string("Try '") + command.name + " --help' for more information.\n";
}

Parsed parse(const Command& command, int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    Parsed parsed;
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view word = argv[index];
        // Tested before the word is classified. With a limit of 2, "s.txt -a prog -a" has one
        // operand at the first -a, an option, and two at the second, an operand.
        if (command.optionsUntilOperand > 0 && static_cast<int>(parsed.operands.size()) >= command.optionsUntilOperand)
            optionsEnded = true;
        // The size test takes in the empty word and the lone "-", and makes word[1] below valid.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.operands.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            const std::string_view body = word.substr(2);
            const std::size_t equals = body.find('=');
            // Without '=' equals is npos and the whole body is the name; otherwise the first '='
            // splits, so "--field=a=b" has the value "a=b".
            const std::string_view name = body.substr(0, equals);
            if (name == "help" || name == "version") {
                if (equals != std::string_view::npos)
                    return wrong(command, err, "option '--" + std::string(name) + "' doesn't allow an argument");
                return answer(out, name == "help" ? std::string(command.usage) : versionText(command));
            }
            const Option* option = longOption(command, name);
            if (option == nullptr)
                return wrong(command, err, "unrecognized option " + quoted(word));
            // "--field=" gives an empty value, not an error. A value in the next word is taken
            // even if it begins with a dash, and ++index keeps the loop from reading it again.
            std::string value;
            if (option->takesValue) {
                if (equals != std::string_view::npos)
                    value = body.substr(equals + 1);
                else if (index + 1 < argc)
                    value = argv[++index];
                else
                    return wrong(command, err, "option '--" + std::string(name) + "' requires an argument");
            } else if (equals != std::string_view::npos) {
                return wrong(command, err, "option '--" + std::string(name) + "' doesn't allow an argument");
            }
            parsed.options[option->longName] = value;
            continue;
        }
        // One or more short options in one word.
        for (std::size_t at = 1; at < word.size(); ++at) {
            const char name = word[at];
            const Option* option = shortOption(command, name);
            // Looked up after the command's own options, so a command that defines 'h' keeps it.
            if (option == nullptr && name == 'h')
                return answer(out, command.usage);
            if (option == nullptr)
                return wrong(command, err, "invalid option -- " + quoted(std::string_view(&word[at], 1)));
            std::string value;
            if (option->takesValue) {
                if (at + 1 < word.size())
                    value = word.substr(at + 1);
                else if (index + 1 < argc)
                    value = argv[++index];
                else
                    return wrong(command, err, "option requires an argument -- " + quoted(std::string_view(&word[at], 1)));
                parsed.options[option->longName] = value;
                // The value used up the word: "-qfb.json" sets q, then gives f "b.json", whose
                // letters are not options.
                break;
            }
            parsed.options[option->longName] = value;
        }
    }
    const int count = static_cast<int>(parsed.operands.size());
    if (count < command.minOperands)
        return wrong(command, err, "missing file operand");
    // Operands count from 0, so index maxOperands is the first one too many: "b.json" of three
    // when one is allowed.
    if (command.maxOperands >= 0 && count > command.maxOperands)
        return wrong(command, err, "extra operand " + quoted(parsed.operands[static_cast<std::size_t>(command.maxOperands)]));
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
    // readlink cuts a long path without an error, so a filled buffer counts as too long.
    if (static_cast<std::size_t>(length) >= path.size()) {
        errno = ENAMETOOLONG;
        return std::string();
    }
    path.resize(static_cast<std::size_t>(length));
    // No slash is left at the end: "/opt/bin/tool" gives "/opt/bin".
    return path.substr(0, path.rfind('/'));
}

}  // namespace uhf::command_line
