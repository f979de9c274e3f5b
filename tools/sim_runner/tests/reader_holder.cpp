// SPDX-License-Identifier: MIT
// A program of a user's own that opens the reader and says whether it could: "open ok"
// or "open failed" on standard output. With --hold it keeps the reader until its
// standard input ends, so that a test can run a second program meanwhile.
#include "VT310.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    VT310 reader;
    const bool opened = reader.VT_USBHIDInitial() > 0;
    std::printf("open %s\n", opened ? "ok" : "failed");
    std::fflush(stdout);
    if (!opened)
        return 1;
    if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
        char buffer[64];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    reader.VT_USBHIDFree();
    return 0;
}
