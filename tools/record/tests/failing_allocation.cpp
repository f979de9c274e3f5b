// SPDX-License-Identifier: MIT
// Preloaded in front of a program to make one allocation fail, the same one on every run,
// so that a test can fail each allocation in turn:
//
//   UHF_FAIL_ALLOCATION=N          the Nth operator new counted (from 1) fails: the
//                                  throwing forms throw std::bad_alloc, the nothrow
//                                  forms return null; every other one succeeds
//   UHF_FAILED_ALLOCATION_NOTE=F   the file F is made when the Nth one failed, so that a
//                                  test sweeping N knows when N is past the last
//
// Allocations are counted only once the program asks, by calling
// uhf_count_allocations_from_here() (looked up with dlsym, so that a program runs
// without this library too): the loader's and the libraries' set-up are not the program's.
// Every form of operator new and delete comes from tests/allocation_forms.h.
#include "allocation_forms.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<unsigned long> g_counted{0};

unsigned long failing()
{
    static const unsigned long number = [] {
        const char* value = std::getenv("UHF_FAIL_ALLOCATION");
        return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : 0UL;
    }();
    return number;
}

// Whether this allocation is the one to fail; the note is made when it is.
bool fails()
{
    if (!g_counting.load() || failing() == 0 || g_counted.fetch_add(1) + 1 != failing())
        return false;
    if (const char* note = std::getenv("UHF_FAILED_ALLOCATION_NOTE"); note != nullptr && *note != '\0') {
        const int fd = ::open(note, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void uhf_count_allocations_from_here()
{
    g_counting.store(true);
}

void* allocationOrNull(std::size_t size)
{
    return fails() ? nullptr : std::malloc(size == 0 ? 1 : size);
}
