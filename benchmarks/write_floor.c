// SPDX-License-Identifier: MIT
// The floor of scan mode's cost: the bare write(2) calls the program must make, and
// nothing else. For each of CALLBACKS callbacks it writes "readerid=9\n", then for each
// of TAGS tags "EPC: \n" and a line of 24 hex digits, one call a line, to standard
// output.
//
// usage: write-floor TAGS CALLBACKS
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void write_line(const char* line, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, line, length);
        if (written <= 0)
            exit(1);
        line += written;
        length -= (size_t)written;
    }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s TAGS CALLBACKS\n", argv[0]);
        return 2;
    }
    const long tags = strtol(argv[1], NULL, 10);
    const long callbacks = strtol(argv[2], NULL, 10);
    static const char reader[] = "readerid=9\n";
    static const char label[] = "EPC: \n";
    static const char hex[] = "0123456789ABCDEF0123456F\n";
    for (long c = 0; c < callbacks; ++c) {
        write_line(reader, strlen(reader));
        for (long t = 0; t < tags; ++t) {
            write_line(label, strlen(label));
            write_line(hex, strlen(hex));
        }
    }
    return 0;
}
