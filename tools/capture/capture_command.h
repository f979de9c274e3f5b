// SPDX-License-Identifier: MIT
// The command line of uhf-field-capture, which the command (capture_front.cpp) and the
// program it starts (field_capture.cpp) read alike. packaging/uhf-field-capture.1.in
// says the same (the help-and-man-page tests compare the two).
#ifndef UHF_CAPTURE_COMMAND_H
#define UHF_CAPTURE_COMMAND_H

#include "command_line.h"

// Keeps the usage text and the parser's description of the command together, so that its users
// share one definition. captureCommand combines the command's name, this text and its option list
// into a single object and hands out a reference to it. The text is written by hand and not built
// from the option list, so a change to one needs the same change in the other. Its limit of 765
// bytes comes from word 255 starting at byte 510, with 255 more bytes readable from there.
inline const char kCaptureUsage[] =
    "Usage: uhf-field-capture [OPTION]... [--] FILE\n"
    "\n"
    "Captures the tags in front of the reader into FILE, a field file the simulated\n"
    "reader loads (VT310_SIM_FIELD=FILE): the same tags in the same order, each with\n"
    "its EPC, its PC word, its TID and its user memory, access password 00000000 and\n"
    "unlocked.\n"
    "\n"
    "It opens the reader through whatever libvt310.so.1 the loader finds (the maker's\n"
    "library on the board; put another in front with LD_LIBRARY_PATH), says which file\n"
    "that is on its first line, and runs one inventory. It reads each tag's user memory\n"
    "(bank 3) with access password 0 in steps of 64 bytes, then in smaller steps to\n"
    "find where the memory ends, then its PC word (bank 1, word 1) and its TID (bank 2,\n"
    "up to 64 bytes). A read addresses at most 765 bytes of user memory (word 255 and\n"
    "255 bytes from there): a tag with more is captured up to that limit. A tag whose\n"
    "user memory, PC word or TID cannot be read is captured without it (the simulator\n"
    "then makes a TID of its own); each is said on standard error.\n"
    "\n"
    "FILE is written as the simulated reader saves its field, under the field's lock:\n"
    "replaced as a whole or not at all, keeping its owner, group, mode, ACL and\n"
    "attributes. FILE must be a regular file or not exist yet; one that holds anything\n"
    "but a field file (a recording, any other text) is not replaced. A field the\n"
    "simulated reader would not load (larger than its 1 MiB limit, an EPC that is no\n"
    "whole number of 16-bit words) is not written. Where libvt310.so.1 is the simulated\n"
    "reader on its built-in field, which is no reader's, nothing is captured unless\n"
    "--builtin-field asks for it.\n"
    "\n"
    "Options:\n"
    "      --builtin-field  capture the simulated reader's built-in field too\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "\n"
    "Exit status: 0 captured, 1 the reader or FILE failed or was refused, 2 wrong\n"
    "arguments, 127 the loader finds no libvt310.so.1.\n";

// Made at its first use rather than before main, where the allocation of its options
// could throw with nothing to catch it.
inline const uhf::command_line::Command& captureCommand()
{
    // Initialisation of a local static runs once even when several threads arrive together, and if
    // it throws, the next call tries again. As the function is inline, all source files of one
    // program share this object. The list names the long option without its dashes; --help and
    // --version appear in the usage text but not here.
    static const uhf::command_line::Command command = {"uhf-field-capture", kCaptureUsage, 1, 1, 0,
                                                       {{"builtin-field"}}};
    return command;
}

#endif
