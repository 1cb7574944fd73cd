#pragma once

// Counts the allocations and mutex locks one thread asks for while it counts. Include in exactly
// one source file of a program: it defines the C library's allocation functions, every form of
// operator new and delete, and pthread_mutex_lock, each passing on to the definition that would
// have run without it (the C library's, or a sanitizer's). The framework's buffers and arrays
// allocate with malloc, calloc and realloc, and a loaded bundle imports all of these from the
// program (each is exported with default visibility, whatever the program's own default), so
// nothing that allocates or locks escapes the count. free and delete allocate nothing and are not
// counted.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <pthread.h>

// The functions below may run before a sanitizer's runtime has set itself up (it allocates while
// it looks up what it intercepts), so they are never instrumented.
// Exported as well, so that a loaded library binds to them and not to the C library's.
#if defined(__GNUC__) || defined(__clang__)
 #define TOVI_UNINSTRUMENTED __attribute__ ((no_sanitize ("address", "undefined", "thread"), visibility ("default")))
#else
 #define TOVI_UNINSTRUMENTED
#endif

namespace testing_helpers
{
inline thread_local bool countingOnThisThread = false;
inline std::atomic<long> allocationsCounted { 0 };
inline std::atomic<long> locksCounted { 0 };

// Counts this thread's allocations and locks for as long as it lives.
struct CountAllocationsOnThisThread
{
    CountAllocationsOnThisThread() { countingOnThisThread = true; }
    ~CountAllocationsOnThisThread() { countingOnThisThread = false; }
    CountAllocationsOnThisThread (const CountAllocationsOnThisThread&) = delete;
    CountAllocationsOnThisThread& operator= (const CountAllocationsOnThisThread&) = delete;
};

namespace allocation_counter
{
    // The definitions this program's own replace, found once, on first use.
    struct Next
    {
        void* (*malloc) (std::size_t) = nullptr;
        void* (*calloc) (std::size_t, std::size_t) = nullptr;
        void* (*realloc) (void*, std::size_t) = nullptr;
        void (*free) (void*) = nullptr;
        void* (*aligned_alloc) (std::size_t, std::size_t) = nullptr;
        void* (*memalign) (std::size_t, std::size_t) = nullptr;
        void* (*valloc) (std::size_t) = nullptr;
        int (*posix_memalign) (void**, std::size_t, std::size_t) = nullptr;
        int (*pthread_mutex_lock) (pthread_mutex_t*) = nullptr;
    };

    // Looking them up may itself allocate: those few allocations come from here and are never
    // given back.
    alignas (std::max_align_t) inline char bootstrapArena[16384];
    inline std::size_t bootstrapUsed = 0;
    inline thread_local bool lookingUp = false;

    TOVI_UNINSTRUMENTED inline bool isFromBootstrap (const void* memory)
    {
        const auto* bytes = static_cast<const char*> (memory);
        return bytes >= bootstrapArena && bytes < bootstrapArena + sizeof (bootstrapArena);
    }

    TOVI_UNINSTRUMENTED inline void* bootstrapAllocate (std::size_t size)
    {
        const auto aligned = (size + alignof (std::max_align_t) - 1) & ~(alignof (std::max_align_t) - 1);

        if (bootstrapUsed + aligned > sizeof (bootstrapArena))
            return nullptr;

        auto* memory = bootstrapArena + bootstrapUsed;
        bootstrapUsed += aligned;
        std::memset (memory, 0, aligned);
        return memory;
    }

    template <typename Function>
    TOVI_UNINSTRUMENTED void find (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    TOVI_UNINSTRUMENTED inline Next findAll()
    {
        lookingUp = true;
        Next n;
        find (n.malloc, "malloc");
        find (n.calloc, "calloc");
        find (n.realloc, "realloc");
        find (n.free, "free");
        find (n.aligned_alloc, "aligned_alloc");
        find (n.memalign, "memalign");
        find (n.valloc, "valloc");
        find (n.posix_memalign, "posix_memalign");
        find (n.pthread_mutex_lock, "pthread_mutex_lock");
        lookingUp = false;
        return n;
    }

    TOVI_UNINSTRUMENTED inline const Next& next()
    {
        static const Next found = findAll();
        return found;
    }

    TOVI_UNINSTRUMENTED inline void count()
    {
        if (countingOnThisThread)
            ++allocationsCounted;
    }
} // namespace allocation_counter
} // namespace testing_helpers

extern "C"
{
    TOVI_UNINSTRUMENTED void* malloc (std::size_t size) noexcept
    {
        using namespace testing_helpers::allocation_counter;

        if (lookingUp)
            return bootstrapAllocate (size);

        count();
        return next().malloc (size);
    }

    TOVI_UNINSTRUMENTED void* calloc (std::size_t count, std::size_t size) noexcept
    {
        using namespace testing_helpers::allocation_counter;

        if (lookingUp)
            return bootstrapAllocate (count * size);

        testing_helpers::allocation_counter::count();
        return next().calloc (count, size);
    }

    TOVI_UNINSTRUMENTED void* realloc (void* memory, std::size_t size) noexcept
    {
        using namespace testing_helpers::allocation_counter;

        // realloc (nullptr, size) is malloc (size), which allocates even for a size of 0.
        if (memory == nullptr || size > 0)
            count();

        // Only the look-up's own allocations come from the arena; moved out of it, they are
        // never given back either.
        if (isFromBootstrap (memory))
        {
            auto* moved = next().malloc (size);
            const auto available = (std::size_t) (bootstrapArena + sizeof (bootstrapArena) - static_cast<char*> (memory));
            std::memcpy (moved, memory, std::min (size, available));
            return moved;
        }

        return next().realloc (memory, size);
    }

    TOVI_UNINSTRUMENTED void free (void* memory) noexcept
    {
        using namespace testing_helpers::allocation_counter;

        if (memory != nullptr && ! isFromBootstrap (memory))
            next().free (memory);
    }

    TOVI_UNINSTRUMENTED void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        using namespace testing_helpers::allocation_counter;
        count();
        return next().aligned_alloc (alignment, size);
    }

    TOVI_UNINSTRUMENTED void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        using namespace testing_helpers::allocation_counter;
        count();
        return next().memalign (alignment, size);
    }

    TOVI_UNINSTRUMENTED void* valloc (std::size_t size) noexcept
    {
        using namespace testing_helpers::allocation_counter;
        count();
        return next().valloc (size);
    }

    TOVI_UNINSTRUMENTED int posix_memalign (void** memory, std::size_t alignment, std::size_t size) noexcept
    {
        using namespace testing_helpers::allocation_counter;
        count();
        return next().posix_memalign (memory, alignment, size);
    }

    TOVI_UNINSTRUMENTED int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
    {
        using namespace testing_helpers;

        if (countingOnThisThread)
            ++locksCounted;

        return allocation_counter::next().pthread_mutex_lock (mutex);
    }
}

namespace testing_helpers::allocation_counter
{
inline void* allocateOrThrow (std::size_t size)
{
    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

inline void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    void* memory = nullptr;
    const auto bytes = std::max<std::size_t> ((std::size_t) alignment, sizeof (void*));
    return posix_memalign (&memory, bytes, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

inline void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (auto* memory = allocateAligned (size, alignment))
        return memory;

    throw std::bad_alloc();
}
} // namespace testing_helpers::allocation_counter

#if defined(__GNUC__) || defined(__clang__)
 #define TOVI_EXPORTED __attribute__ ((visibility ("default")))
#else
 #define TOVI_EXPORTED
#endif

// clang-format off
TOVI_EXPORTED void* operator new (std::size_t size) { return testing_helpers::allocation_counter::allocateOrThrow (size); }
TOVI_EXPORTED void* operator new[] (std::size_t size) { return testing_helpers::allocation_counter::allocateOrThrow (size); }
TOVI_EXPORTED void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
TOVI_EXPORTED void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
TOVI_EXPORTED void* operator new (std::size_t size, std::align_val_t alignment) { return testing_helpers::allocation_counter::allocateAlignedOrThrow (size, alignment); }
TOVI_EXPORTED void* operator new[] (std::size_t size, std::align_val_t alignment) { return testing_helpers::allocation_counter::allocateAlignedOrThrow (size, alignment); }
TOVI_EXPORTED void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return testing_helpers::allocation_counter::allocateAligned (size, alignment); }
TOVI_EXPORTED void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return testing_helpers::allocation_counter::allocateAligned (size, alignment); }
TOVI_EXPORTED void operator delete (void* memory) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete[] (void* memory) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete[] (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free (memory); }
TOVI_EXPORTED void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free (memory); }
// clang-format on
