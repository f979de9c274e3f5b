// SPDX-License-Identifier: MIT
// The command line of uhf-field-capture, which the command (capture_front.cpp) and the
// program it starts (field_capture.cpp) read alike.
#ifndef UHF_CAPTURE_COMMAND_H
#define UHF_CAPTURE_COMMAND_H

#include "command_line.h"

inline const char kCaptureUsage[] =
    "Usage: uhf-field-capture [--] FILE\n"
    "       uhf-field-capture --help | --version\n"
    "\n"
    "Captures the tags in front of the reader into FILE, a field file the simulated\n"
    "reader loads (VT310_SIM_FIELD=FILE): the same tags in the same order, each with\n"
    "its EPC and its user memory, access password 00000000 and unlocked.\n"
    "\n"
    "The program opens the reader through whatever libvt310.so.1 the loader finds (the\n"
    "maker's library on the board; put another in front with LD_LIBRARY_PATH), runs one\n"
    "inventory and reads each tag's user memory (bank 3) with access password 0 in\n"
    "steps of 64 bytes, then in smaller steps to find where the memory ends. A read\n"
    "addresses at most 765 bytes (word 255 and 255 bytes from there): a tag with more\n"
    "is captured up to that limit. A tag whose user memory cannot be read is captured\n"
    "with none, and said so on standard error. FILE is written as the simulated reader\n"
    "saves its field, under the field's lock: replaced as a whole or not at all, keeping\n"
    "its owner, group, mode, ACL and attributes; a field the simulated reader would not\n"
    "load (larger than its 1 MiB limit, an EPC that is no whole number of 16-bit words)\n"
    "is not written. FILE must be a regular file or not exist yet.\n"
    "\n"
    "Exit status: 0 captured, 1 the reader or FILE failed, 2 wrong arguments.\n";

inline const uhf::command_line::Command kCaptureCommand = {"uhf-field-capture", kCaptureUsage, 1, 1};

#endif
