// SPDX-License-Identifier: MIT
// The instructions a run executed, as callgrind's profile of it totals them: what the
// cost tests compare, the same on every machine for the same build and input.
#ifndef UHF_BENCHMARKS_CALLGRIND_TOTAL_H
#define UHF_BENCHMARKS_CALLGRIND_TOTAL_H

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// The "totals:" line of the profile at `profile`, which is then removed; -1 when it has
// none (callgrind did not run, or the program failed before its end).
inline long callgrindTotal(const std::string& profile)
{
    std::ifstream file(profile);
    long total = -1;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("totals:", 0) == 0)
            std::istringstream(line.substr(7)) >> total;
    }
    std::remove(profile.c_str());
    return total;
}

#endif
