// SPDX-License-Identifier: MIT
// Preloaded in front of a program to take away what a machine may run out of, the same
// way on every run:
//
//   UHF_NO_THREADS=1          pthread_create fails with EAGAIN, as with no memory for a
//                             thread's stack or no thread left under RLIMIT_NPROC;
//   UHF_NO_BLOCKS_FROM=BYTES  operator new throws std::bad_alloc for any request of at
//                             least BYTES, as when the address space (RLIMIT_AS) is full.
//
// Every form of operator new and delete comes from tests/allocation_forms.h.
#include "allocation_forms.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

std::size_t smallestRefused()
{
    static const std::size_t bytes = [] {
        const char* value = std::getenv("UHF_NO_BLOCKS_FROM");
        return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : 0;
    }();
    return bytes;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    const char* refused = std::getenv("UHF_NO_THREADS");
    if (refused != nullptr && *refused != '\0')
        return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next != nullptr ? next(thread, attributes, start, argument) : EAGAIN;
}

void* allocationOrNull(std::size_t size)
{
    const std::size_t refused = smallestRefused();
    if (refused != 0 && size >= refused)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
