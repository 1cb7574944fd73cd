/*
 * Runs both voices over a block in place: each stretch of up to 512 samples is summed to mono, run
 * through the left engine and then the right, and mixed back with each channel's dry input. The
 * whole stretch loop is compiled once per instruction set and picked through stretchesFor on every
 * block, from the set StereoVoices last accepted. Lengths reach the engines before any samples, so
 * a changed length restarts its voice at the start of the block.
 */
#include "StereoVoices.h"

#include "VectorTarget.h"
#include "VoiceStep.h"

#include <algorithm>
#include <cmath>

namespace
{
using VoiceControls = StereoVoices::VoiceControls;

// Both voices hear the same mono sum and never touch each other, so each can run a stretch of
// samples on its own: the result is the same as interleaving them sample by sample.
TOVI_ALWAYS_INLINE void processStretches (float* left,
                                          float* right,
                                          int numSamples,
                                          ReverseEngine& leftEngine,
                                          VoiceControls leftControls,
                                          ReverseEngine& rightEngine,
                                          VoiceControls rightControls,
                                          ControlMapping::MixGains gains)
{
    // Fixed-size stack buffers keep the audio path free of allocation; a block of 1200 samples
    // runs as stretches of 512, 512 and 176.
    constexpr int stretch = 512;
    float mono[stretch];
    float outLeft[stretch];
    float outRight[stretch];

    for (int first = 0; first < numSamples; first += stretch)
    {
        const int count = std::min (stretch, numSamples - first);
        float* blockLeft = left + first;
        float* blockRight = right + first;

        for (int n = 0; n < count; ++n)
            mono[n] = flushedAsInThePlugin (flushedAsInThePlugin (blockLeft[n] + blockRight[n]) * 0.5f);

        // Both engines read the same mono stretch; each carries its own state from stretch to
        // stretch and block to block.
        leftEngine.processBlock (mono, outLeft, count, leftControls.feedback, leftControls.ratio);
        rightEngine.processBlock (mono, outRight, count, rightControls.feedback, rightControls.ratio);

        for (int n = 0; n < count; ++n)
        {
            const float wetLeft = flushedAsInThePlugin (gains.wet * outLeft[n]);
            const float wetRight = flushedAsInThePlugin (gains.wet * outRight[n]);
            // The wet product is rounded first, then the dry term is added in one fused rounding;
            // fusing or splitting the steps any other way would change the bits.
            blockLeft[n] = flushedAsInThePlugin (std::fma (gains.dry, blockLeft[n], wetLeft));
            blockRight[n] = flushedAsInThePlugin (std::fma (gains.dry, blockRight[n], wetRight));
        }
    }
}

// The mono sum and the mix compiled once per instruction set, so the compiler vectorises them
// with the widest registers the voices use.
using StretchesFunction = void (*) (float*, float*, int, ReverseEngine&, VoiceControls, ReverseEngine&, VoiceControls, ControlMapping::MixGains);

// Each wrapper gives the always-inline body its own copy, built with that wrapper's target.
void processStretchesPortable (float* l, float* r, int n, ReverseEngine& le, VoiceControls lc, ReverseEngine& re, VoiceControls rc, ControlMapping::MixGains g)
{
    processStretches (l, r, n, le, lc, re, rc, g);
}

#if TOVI_HAS_VECTOR_UNITS
__attribute__ ((target ("fma"))) void processStretchesWithFma (float* l, float* r, int n, ReverseEngine& le, VoiceControls lc, ReverseEngine& re, VoiceControls rc, ControlMapping::MixGains g)
{
    processStretches (l, r, n, le, lc, re, rc, g);
}

__attribute__ ((target ("avx2,fma"))) void processStretchesAvx2 (float* l, float* r, int n, ReverseEngine& le, VoiceControls lc, ReverseEngine& re, VoiceControls rc, ControlMapping::MixGains g)
{
    processStretches (l, r, n, le, lc, re, rc, g);
}

__attribute__ ((target ("avx512f,avx512dq,avx2,fma"))) void processStretchesAvx512 (float* l, float* r, int n, ReverseEngine& le, VoiceControls lc, ReverseEngine& re, VoiceControls rc, ControlMapping::MixGains g)
{
    processStretches (l, r, n, le, lc, re, rc, g);
}
#else
// Without vector units every entry falls back to the portable copy, so stretchesFor reads the same
// on every build.
constexpr StretchesFunction processStretchesWithFma = processStretchesPortable;
constexpr StretchesFunction processStretchesAvx2 = processStretchesPortable;
constexpr StretchesFunction processStretchesAvx512 = processStretchesPortable;
#endif

StretchesFunction stretchesFor (InstructionSet set)
{
    switch (set)
    {
        case InstructionSet::portable: return processStretchesPortable;
        case InstructionSet::fusedMultiplyAdd: return processStretchesWithFma;
        case InstructionSet::avx2: return processStretchesAvx2;
        case InstructionSet::avx512: return processStretchesAvx512;
    }

    // Reached only for a value outside the enumeration.
    return processStretchesPortable;
}
} // namespace

void StereoVoices::prepare (double sampleRate)
{
    leftEngine.prepare (sampleRate);
    rightEngine.prepare (sampleRate);
}

bool StereoVoices::useInstructionSet (InstructionSet set) noexcept
{
    // Checking here first means the engines' own checks pass too, so all three choices change
    // together or not at all.
    if (! isAvailable (set))
        return false;

    instructionSet = set;
    leftEngine.useInstructionSet (set);
    rightEngine.useInstructionSet (set);
    return true;
}

void StereoVoices::process (float* left, float* right, int numSamples, VoiceControls leftControls, VoiceControls rightControls, ControlMapping::MixGains gains)
{
    leftEngine.setLengthSamples (leftControls.lengthSamples);
    rightEngine.setLengthSamples (rightControls.lengthSamples);

    // A count of zero or less runs nothing, though any changed length has already restarted its
    // voice.
    if (numSamples > 0)
        stretchesFor (instructionSet) (left, right, numSamples, leftEngine, leftControls, rightEngine, rightControls, gains);
}
