#pragma once

#include "InstructionSet.h"
#include "VectorTarget.h"

#include <string>

// Why a test that forces an instruction set cannot run it here: the processor lacks it, or the
// build has no code for it at all (the vector paths exist on x86-64 only).
inline std::string whyUnavailable (InstructionSet set)
{
    const bool vectorPath = set == InstructionSet::avx2 || set == InstructionSet::avx512;

    if (vectorPath && ! TOVI_HAS_VECTOR_UNITS)
        return std::string (nameOf (set)) + " is an x86-64 path, not built for this processor's architecture";

    return std::string (nameOf (set)) + " is not available on this processor";
}
