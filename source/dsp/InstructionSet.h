#pragma once

// The instruction sets the voices have code for. Every one of them gives the same bits; they
// differ only in speed. The fastest one the processor has is chosen once, when the module
// loads; tests may pick any available one.
enum class InstructionSet
{
    portable,          // any processor: the library's exact fma
    fusedMultiplyAdd,  // scalar code with the fused multiply-add instructions
    avx2,              // 8 samples at a time
    avx512             // 16 samples at a time
};

InstructionSet fastestInstructionSet() noexcept;
bool isAvailable (InstructionSet) noexcept;
const char* nameOf (InstructionSet) noexcept;
