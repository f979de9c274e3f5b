// SPDX-License-Identifier: MIT
#ifndef SELF_CALLING_READER_H
#define SELF_CALLING_READER_H

// Appends the member's name to the stand-in's log.
void logEntry(const char* member);

#endif
