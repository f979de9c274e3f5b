// SPDX-License-Identifier: MIT
// Every form of operator new and delete over malloc and free, for the test preloads that
// take memory away from a program (tests/scarce_resources.cpp,
// tools/record/tests/failing_allocation.cpp): each defines
//
//   void* allocationOrNull(std::size_t size);   // a block of malloc's, or null: refused
//
// and includes this header once, in that one source file. A refused block makes the
// throwing forms throw std::bad_alloc and the nothrow forms return null, as a machine
// out of memory would; every block goes back to the allocator that made it.
#ifndef UHF_TESTS_ALLOCATION_FORMS_H
#define UHF_TESTS_ALLOCATION_FORMS_H

#include <cstdlib>
#include <new>

void* allocationOrNull(std::size_t size);

namespace {

void* allocationOrThrow(std::size_t size)
{
    if (void* block = allocationOrNull(size))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size)
{
    return allocationOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return allocationOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocationOrNull(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocationOrNull(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

#endif
