/*
 * Runs one voice by copying its state into a VoiceRun, handing that to the kernel for the chosen
 * instruction set, and copying the advanced state back. prepare must come first: until then the
 * buffer is empty and blocks come out silent with no state changed. Lengths and instruction sets
 * can change between blocks, and a changed length restarts the voice through reset, as prepare
 * does.
 */
#include "ReverseEngine.h"

#include "VectorTarget.h"
#include "VoiceStep.h"

#include <algorithm>
#include <cmath>

// Every rounding step is deliberate: the output is reproducible to the last bit, so
// multiply-adds are fused exactly where written (std::fma) and nowhere else.

void ReverseEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // At 48000 Hz this is 206400 + 16 = 206416 samples, and the window table below gets 67200
    // entries, one per age of a 1.4 second grain.
    const auto size = (std::size_t) std::ceil (newSampleRate * historySeconds) + historyGuardSamples;
    buffer.assign (size, 0.0f);
    windowTable.assign ((std::size_t) std::ceil (newSampleRate * longestGrainSeconds), 0.0f);
    // Reset only after resizing, so the counters start on the new, zeroed recording.
    reset();
}

void ReverseEngine::reset()
{
    writeCount = 0;
    writeIndex = 0;
    // No grain is due until a full length has been recorded, which is what keeps the voice silent
    // for that long.
    nextGrainStart = lengthSamples;
    // -1 marks both grain slots as not yet started.
    grainStart = { -1, -1 };
    nextSlot = 0;
    lastOutput = 0.0f;
    // Every cached window value is forgotten, because they depend on the length; the table refills
    // as the first grain ages.
    windowAgesKnown = 0;
}

void ReverseEngine::setLengthSamples (int newLength)
{
    // The comparison matters because StereoVoices sets the length on every block; resetting each
    // time would keep the voice silent.
    if (newLength == lengthSamples)
        return;

    lengthSamples = newLength;
    reset();
}

bool ReverseEngine::useInstructionSet (InstructionSet set) noexcept
{
    if (! isAvailable (set))
        return false;

    instructionSet = set;
    return true;
}

float ReverseEngine::process (float input, float feedback, double ratio)
{
    float output = 0.0f;
    // A block of one, so single samples take exactly the path blocks take and give the same bits.
    processBlock (&input, &output, 1, feedback, ratio);
    return output;
}

void ReverseEngine::processBlock (const float* input, float* output, int numSamples, float feedback, double ratio)
{
    // Only before the first prepare: the output is still written so callers never read stale
    // samples.
    if (buffer.empty())
    {
        std::fill (output, output + numSamples, 0.0f);
        return;
    }

    // beginRun and endRun must bracket the kernel: the kernel advances only the copy in the run,
    // and the engine's fields stay stale until endRun stores it back.
    auto run = beginRun();

    // useInstructionSet admits only available sets and the default comes from
    // fastestInstructionSet, so the case taken here can run on this processor.
    switch (instructionSet)
    {
        case InstructionSet::portable: runVoicePortable (run, input, output, numSamples, feedback, ratio); break;
        case InstructionSet::fusedMultiplyAdd: runVoiceWithFma (run, input, output, numSamples, feedback, ratio); break;
        case InstructionSet::avx2: runVoiceAvx2 (run, input, output, numSamples, feedback, ratio); break;
        case InstructionSet::avx512: runVoiceAvx512 (run, input, output, numSamples, feedback, ratio); break;
    }

    endRun (run);
}

VoiceRun ReverseEngine::beginRun()
{
    // The second length value is half the grain length, kept at least 1 so a length of 1 gives 1,
    // not 0. The count, the grain starts and the buffer size less 2 are also handed over as
    // doubles for the kernels' position arithmetic.
    return { buffer.data(),
             (int64_t) buffer.size(),
             windowTable.data(),
             (int64_t) windowTable.size(),
             lengthSamples,
             std::max (lengthSamples / 2, 1),
             writeCount,
             writeIndex,
             nextGrainStart,
             { grainStart[0], grainStart[1] },
             nextSlot,
             lastOutput,
             windowAgesKnown,
             (double) writeCount,
             (double) (buffer.size() - 2),
             { (double) grainStart[0], (double) grainStart[1] } };
}

void ReverseEngine::endRun (const VoiceRun& run)
{
    writeCount = run.count;
    writeIndex = run.countIndex;
    nextGrainStart = run.grainDue;
    grainStart = { run.starts[0], run.starts[1] };
    nextSlot = run.slotForNextGrain;
    lastOutput = run.previousOutput;
    windowAgesKnown = run.agesKnown;
}

// The sample-by-sample code compiled twice: once for any processor, with the library's exact
// fma, and once with the fused multiply-add instructions. Both give the same bits.
void runVoicePortable (VoiceRun& run, const float* input, float* output, int numSamples, float feedback, double ratio)
{
    runVoiceSampleBySample (run, input, output, numSamples, feedback, ratio);
}

#if TOVI_HAS_VECTOR_UNITS
// Only builds with vector units give this copy the fma target; elsewhere both copies are compiled
// alike.
__attribute__ ((target ("fma")))
#endif
void runVoiceWithFma (VoiceRun& run, const float* input, float* output, int numSamples, float feedback, double ratio)
{
    runVoiceSampleBySample (run, input, output, numSamples, feedback, ratio);
}

#if ! TOVI_HAS_VECTOR_UNITS
// Never chosen where there are no vector units; defined so the dispatch reads the same everywhere.
void runVoiceAvx2 (VoiceRun& run, const float* input, float* output, int numSamples, float feedback, double ratio)
{
    runVoicePortable (run, input, output, numSamples, feedback, ratio);
}

void runVoiceAvx512 (VoiceRun& run, const float* input, float* output, int numSamples, float feedback, double ratio)
{
    runVoicePortable (run, input, output, numSamples, feedback, ratio);
}
#endif
