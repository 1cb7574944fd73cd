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
// s - 1 (and, at age 0 only, sample s as the upper neighbour of a whole position). So in a
// stretch of samples with no grain start after its first sample, everything its grains read was
// recorded before the stretch, or is its first sample, which is recorded first. The samples the
// stretch records after that depend on its outputs only through the feedback, and are recorded
// in lanes too, each chunk of lanes after its own reads. Where a stretch would meet anything
// else (a grain ending, a window value not yet in the table, a grain going out of reach of the
// kept history) it ends there, and the next few samples run one at a time.
//
// `Lanes` supplies the instruction set's operations: the chunk width for a ratio, prefix masks,
// one grain's windowed samples added to a sum, masked stores, the recording of the samples
// after a chunk's first.
template <typename Lanes>
struct VoiceInLanes
{
    // The run is worked on where it is. A local copy, loaded whole right after the engine wrote it
    // field by field and stored back whole after updates field by field, stalled the processor's
    // store forwarding twice a call: a quarter of a short block's time.
    static TOVI_ALWAYS_INLINE void run (VoiceRun& v, const float* input, float* output, int numSamples, float feedback, double ratio)
    {

        // Reads must move back in time; slots must fit the lanes' 32-bit indices.
        const bool lanesUsable = ratio > 0.0 && v.size < (int64_t { 1 } << 30);
        const int width = lanesUsable ? Lanes::widthFor (ratio) : 1;

        for (int n = 0; n < numSamples;)
        {
            recordAndStartGrain (v, input[n], feedback);

            // Nothing in a stretch may read a sample recorded after its first: it ends before
            // the next grain start.
            const int limit = (int) std::min<int64_t> (numSamples - n, v.grainDue - v.count);
            bool sounding[2] = { false, false };
            const auto stretch = lanesUsable ? steadyStretch (v, limit, ratio, sounding) : Stretch { std::min (width, limit), false };

            if (stretch.inLanes)
            {
                playSteadily (v, input + n, output + n, stretch.samples, feedback, ratio, width, sounding);
            }
            else
            {
                output[n] = playGrains (v, ratio);
                advance (v, output[n]);

                // Long stretches (a window table filling) go to the scalar code of its own: built
                // here, with the vector target, it runs slower.
                if (stretch.samples > width)
                    runVoiceWithFma (v, input + n + 1, output + n + 1, stretch.samples - 1, feedback, ratio);
                else
                    for (int j = 1; j < stretch.samples; ++j)
                        output[n + j] = stepOneSample (v, input[n + j], feedback, ratio);
            }

            n += stretch.samples;
        }
    }

private:
    struct Stretch
    {
        int samples;
        bool inLanes;
    };

    // How many samples from here (at most `limit`) the grains can play in lanes with no further
    // check: none of them ends, every window value they need is in the table, and each one reads
    // throughout or not at all. Read positions only fall and the readable bound only rises, so
    // the samples at which a grain reads form a prefix.
    static TOVI_ALWAYS_INLINE Stretch steadyStretch (const VoiceRun& v, int limit, double ratio, bool (&sounding)[2])
    {
        int64_t samples = limit;

        for (int k = 0; k < 2; ++k)
        {
            if (v.starts[k] < 0)
                continue;

            const auto age = v.count - v.starts[k];

            // The first grain after a restart fills the window table as it goes: one sample at a
            // time until the next grain start, when it ends with the table full.
            if (age + 1 >= v.agesKnown)
                return { limit, false };

            samples = std::min (samples, std::min (v.length, v.agesKnown) - age);
        }

        if (samples < 2)
            return { limit, false };

        for (int k = 0; k < 2; ++k)
        {
            if (v.starts[k] < 0)
                continue;

            const double firstAge = v.countAsDouble - v.startsAsDouble[k];
            const double beforeStart = v.startsAsDouble[k] - 1.0;
            const auto reads = [&] (int64_t lane)
            {
                const double position = std::fma (-(firstAge + (double) lane), ratio, beforeStart);
                return position >= std::max (0.0, v.countAsDouble + (double) lane - v.keptAsDouble);
            };

            if (! reads (0))
                continue;

            sounding[k] = true;

            // Going out of reach of the kept history on the way: stop where it does.
            if (! reads (samples - 1))
            {
                int64_t lastReading = 0;
                int64_t firstSilent = samples - 1;

                while (firstSilent - lastReading > 1)
                {
                    const auto middle = (lastReading + firstSilent) / 2;
                    (reads (middle) ? lastReading : firstSilent) = middle;
                }

                samples = lastReading + 1;
            }
        }

        return { (int) samples, samples > 1 };
    }

    // The stretch in chunks of lanes. Its first sample is recorded; each chunk records its later
    // samples, and the next chunk's first, once its own reads are done.
    static TOVI_ALWAYS_INLINE void playSteadily (VoiceRun& v, const float* input, float* output, int samples, float feedback, double ratio, int width, const bool (&sounding)[2])
    {
        for (int first = 0; first < samples; first += width)
        {
            const int chunk = std::min (width, samples - first);
            const auto lanes = Lanes::prefix (chunk);
            auto sum = Lanes::zero();

            for (int k = 0; k < 2; ++k)
            {
                if (! sounding[k])
                    continue;

                const double firstAge = v.countAsDouble - v.startsAsDouble[k];
                const double beforeStart = v.startsAsDouble[k] - 1.0;
                const auto span = readSpan (v, std::fma (-firstAge, ratio, beforeStart), std::fma (-(firstAge + (double) (chunk - 1)), ratio, beforeStart));
                sum = Lanes::addGrain (sum, v, k, ratio, span, lanes);
            }

            Lanes::store (output + first, sum, lanes);

            const int toRecord = first + chunk < samples ? chunk : chunk - 1;

            if (toRecord > 0)
                Lanes::recordFollowing (v, input + first, output + first, sum, toRecord, feedback);

            v.previousOutput = Lanes::lane (sum, chunk - 1);
            v.count += chunk;
            v.countAsDouble += (double) chunk;
            v.countIndex += chunk;

            if (v.countIndex >= v.size)
                v.countIndex -= v.size;
        }
    }
};

// Samples 1 … count after the chunk's first, when the lanes could not record them: near the
// end of the buffer, or where a sum is not finite.
TOVI_ALWAYS_INLINE void recordFollowingSampleBySample (VoiceRun& v, const float* input, const float* output, int count, float feedback)
{
    for (int j = 1; j <= count; ++j)
    {
        auto slot = v.countIndex + j;

        if (slot >= v.size)
            slot -= v.size;

        v.recording[slot] = recordedSample (output[j - 1], feedback, input[j]);
    }
}
} // namespace
