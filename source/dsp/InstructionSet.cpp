#include "InstructionSet.h"

#include "VectorTarget.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
struct Support
{
    bool fusedMultiplyAdd = false;
    bool avx2 = false;
    bool avx512 = false;
};

Support askTheProcessor()
{
    Support s;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    s.fusedMultiplyAdd = __builtin_cpu_supports ("fma") != 0;
    s.avx2 = s.fusedMultiplyAdd && __builtin_cpu_supports ("avx2") != 0;
    s.avx512 = s.avx2 && __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512dq") != 0;
#elif defined(__aarch64__)
    s.fusedMultiplyAdd = true; // part of every arm64 processor
#endif
    return s;
}

// The paths this build has code for, fastest first, the portable one aside. The vector units'
// kernels are built for x86-64 only.
#if TOVI_HAS_VECTOR_UNITS
constexpr InstructionSet fasterPaths[] = { InstructionSet::avx512, InstructionSet::avx2, InstructionSet::fusedMultiplyAdd };
#else
constexpr InstructionSet fasterPaths[] = { InstructionSet::fusedMultiplyAdd };
#endif

// Asked once, the first time anything asks: voices ask when they are made, never on the audio
// thread. Also right for objects made while the module is still loading.
const Support& support()
{
    static const Support answer = askTheProcessor();
    return answer;
}
} // namespace

bool isAvailable (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::portable: return true;
        case InstructionSet::fusedMultiplyAdd: return support().fusedMultiplyAdd;
        case InstructionSet::avx2: return support().avx2;
        case InstructionSet::avx512: return support().avx512;
    }

    return false;
}

// TOVI_INSTRUCTION_SET=portable|fma|avx2 caps the choice at a slower path: the test suite runs
// the whole plug-in, hosted bundle included, on each one. Every path gives the same bits. Only
// the names of paths this build has are accepted (on arm64: portable and fma); any other name
// leaves the portable path.
InstructionSet fastestInstructionSet() noexcept
{
    static const InstructionSet chosen = []
    {
        const char* cap = std::getenv ("TOVI_INSTRUCTION_SET");
        bool allowed = cap == nullptr;

        for (auto set : fasterPaths)
        {
            allowed = allowed || std::strcmp (cap, nameOf (set)) == 0;

            if (allowed && isAvailable (set))
                return set;
        }

        return InstructionSet::portable;
    }();

    return chosen;
}

const char* nameOf (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::portable: return "portable";
        case InstructionSet::fusedMultiplyAdd: return "fma";
        case InstructionSet::avx2: return "avx2";
        case InstructionSet::avx512: return "avx512";
    }

    return "?";
}
