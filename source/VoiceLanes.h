#pragma once

#include "VoiceStep.h"

// Included only by the instruction sets' own units, after they switch their target on: the
// code here is built once per instruction set, and each copy stays inside its unit.
namespace
{
// Where a grain's chunk reads, in whole positions: the lowest and highest of its lanes, and
// the lowest one's slot in the recording.
struct ReadSpan
{
    double lowest;
    double highest;
    int64_t lowestSlot;
};

TOVI_ALWAYS_INLINE ReadSpan readSpan (const VoiceRun& v, double firstPosition, double lastPosition)
{
    const double lowest = std::floor (lastPosition);
    auto slot = (int64_t) lowest + (v.countIndex - v.count);

    if (slot < 0)
        slot += v.size;

    return { lowest, std::floor (firstPosition), slot };
}

// A voice run several samples at a time, each lane doing exactly the arithmetic of
// stepOneSample, so every output bit is the same.
//
// Why lanes are possible at all: a grain that started at sample s reads positions at or before
// s - 1 (and, at age 0 only, sample s as the upper neighbour of a whole position). So when a
// chunk of consecutive samples holds no grain start after its first sample, everything its
// grains read was recorded before the chunk, or is the chunk's first sample, which is recorded
// first. The samples the chunk records after that depend on its outputs only through the
// feedback, and are recorded afterwards in lanes too. Chunks that meet anything else (a grain
// ending, a window value not yet in the table, a grain going out of reach of the kept history)
// run sample by sample.
//
// `Lanes` supplies the instruction set's operations: the chunk width for a ratio, prefix masks,
// one grain's windowed samples added to a sum, masked stores, the recording of the chunk's later
// samples.
template <typename Lanes>
struct VoiceInLanes
{
    static TOVI_ALWAYS_INLINE void run (VoiceRun& shared, const float* input, float* output, int numSamples, float feedback, double ratio)
    {
        auto v = shared;

        // Reads must move back in time; slots must fit the lanes' 32-bit indices.
        const bool lanesUsable = ratio > 0.0 && v.size < (int64_t { 1 } << 30);
        const int width = lanesUsable ? Lanes::widthFor (ratio) : 1;

        for (int n = 0; n < numSamples;)
        {
            recordAndStartGrain (v, input[n], feedback);

            const int chunk = (int) std::min<int64_t> (std::min (width, numSamples - n), v.grainDue - v.count);

            if (! (lanesUsable && chunk > 1 && playChunk (v, input + n, output + n, chunk, feedback, ratio)))
            {
                output[n] = playGrains (v, ratio);
                advance (v, output[n]);

                for (int j = 1; j < chunk; ++j)
                    output[n + j] = stepOneSample (v, input[n + j], feedback, ratio);
            }

            n += chunk;
        }

        shared = v;
    }

private:
    // The chunk's first sample is recorded and its grain, if any, started. Returns false,
    // having changed nothing, where the chunk must run sample by sample.
    static TOVI_ALWAYS_INLINE bool playChunk (VoiceRun& v, const float* input, float* output, int chunk, float feedback, double ratio)
    {
        const double lastLane = (double) (chunk - 1);
        const double firstReadableAtStart = std::max (0.0, v.countAsDouble - v.keptAsDouble);
        const double firstReadableAtEnd = std::max (0.0, v.countAsDouble + lastLane - v.keptAsDouble);
        ReadSpan spans[2];
        bool sounding[2] = { false, false };

        for (int k = 0; k < 2; ++k)
        {
            if (v.starts[k] < 0)
                continue;

            const int64_t lastAge = v.count - v.starts[k] + chunk - 1;

            if (lastAge >= v.length || lastAge >= v.agesKnown)
                return false;

            // Read positions only fall and the readable bound only rises, so the lanes that
            // read form a prefix: all of them, none, or (rarely) a mix left to the scalar code.
            const double firstAge = v.countAsDouble - v.startsAsDouble[k];
            const double beforeStart = v.startsAsDouble[k] - 1.0;
            const double firstPosition = std::fma (-firstAge, ratio, beforeStart);
            const double lastPosition = std::fma (-(firstAge + lastLane), ratio, beforeStart);

            if (lastPosition >= firstReadableAtEnd)
            {
                sounding[k] = true;
                spans[k] = readSpan (v, firstPosition, lastPosition);
            }
            else if (firstPosition >= firstReadableAtStart)
            {
                return false;
            }
        }

        const auto lanes = Lanes::prefix (chunk);
        auto sum = Lanes::zero();

        for (int k = 0; k < 2; ++k)
            if (sounding[k])
                sum = Lanes::addGrain (sum, v, k, ratio, spans[k], lanes);

        Lanes::store (output, sum, lanes);
        Lanes::recordFollowing (v, input, output, sum, chunk, feedback);

        v.previousOutput = Lanes::lane (sum, chunk - 1);
        v.count += chunk;
        v.countAsDouble += (double) chunk;
        v.countIndex += chunk;

        if (v.countIndex >= v.size)
            v.countIndex -= v.size;

        return true;
    }
};

// The chunk's samples after its first, when the lanes could not record them: near the end of
// the buffer, or where a sum is not finite.
TOVI_ALWAYS_INLINE void recordFollowingSampleBySample (VoiceRun& v, const float* input, const float* output, int chunk, float feedback)
{
    for (int j = 1; j < chunk; ++j)
    {
        auto slot = v.countIndex + j;

        if (slot >= v.size)
            slot -= v.size;

        v.recording[slot] = recordedSample (output[j - 1], feedback, input[j]);
    }
}
} // namespace
