#pragma once

// Replaces the global allocator to count the allocations of one thread while it asks for them.
// Include in exactly one source file of a program: it defines operator new and delete. A loaded
// bundle imports operator new, so its allocations are counted too.

#include <atomic>
#include <cstdlib>
#include <new>

namespace testing_helpers
{
inline thread_local bool countingOnThisThread = false;
inline std::atomic<long> allocationsCounted { 0 };

inline void* allocate (std::size_t size) noexcept
{
    if (countingOnThisThread)
        ++allocationsCounted;

    return std::malloc (size == 0 ? 1 : size);
}

inline void* allocateOrThrow (std::size_t size)
{
    if (auto* memory = allocate (size))
        return memory;

    throw std::bad_alloc();
}

// Counts this thread's allocations for as long as it lives.
struct CountAllocationsOnThisThread
{
    CountAllocationsOnThisThread() { countingOnThisThread = true; }
    ~CountAllocationsOnThisThread() { countingOnThisThread = false; }
    CountAllocationsOnThisThread (const CountAllocationsOnThisThread&) = delete;
    CountAllocationsOnThisThread& operator= (const CountAllocationsOnThisThread&) = delete;
};
} // namespace testing_helpers

void* operator new (std::size_t size) { return testing_helpers::allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return testing_helpers::allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return testing_helpers::allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return testing_helpers::allocate (size); }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
