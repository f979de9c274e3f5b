// SPDX-License-Identifier: MIT
// A library a user might preload already: it says on standard error which program loaded
// it, "preload marker loaded in <program>".
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

__attribute__((constructor)) void sayLoaded()
{
    char program[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    const char* slash = length > 0 ? std::strrchr(program, '/') : nullptr;
    const std::string message = std::string("preload marker loaded in ") + (slash != nullptr ? slash + 1 : "?") + "\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
}

}  // namespace
