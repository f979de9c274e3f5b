// SPDX-License-Identifier: MIT
// A library that must never be loaded: built under the names of libraries the program
// needs (libQt5Core.so.5, libvt310.so.1) and left in the working directory, it says so
// on standard error the moment the loader maps it.
#include <unistd.h>

namespace {

__attribute__((constructor)) void sayLoaded()
{
    static const char message[] = "decoy library loaded from the working directory\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
}

}  // namespace
