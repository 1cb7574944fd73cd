#include "ReverseEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Decided once, when the module loads, never on the audio thread.
const bool hasFusedMultiplyAdd = []
{
#if TOVI_FMA_DISPATCH
    __builtin_cpu_init();
    return __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}();
} // namespace

bool processorHasFusedMultiplyAdd() noexcept { return hasFusedMultiplyAdd; }

// Every rounding step below is deliberate: the output is reproducible to the last bit, so
// multiply-adds are fused exactly where written (std::fma) and nowhere else.

void ReverseEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto size = (std::size_t) std::ceil (newSampleRate * historySeconds) + historyGuardSamples;
    buffer.assign (size, 0.0f);
    windowTable.assign ((std::size_t) std::ceil (newSampleRate * longestGrainSeconds), 0.0f);
    reset();
}

void ReverseEngine::reset()
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeCount = 0;
    writeIndex = 0;
    nextGrainStart = lengthSamples;
    grainStart = { -1, -1 };
    nextSlot = 0;
    lastOutput = 0.0f;
    windowAgesKnown = 0;
}

void ReverseEngine::setLengthSamples (int newLength)
{
    if (newLength == lengthSamples)
        return;

    lengthSamples = newLength;
    reset();
}

// Hann window sampled at half-sample offsets: never exactly 0 at either end. Kept out of line:
// once the first grain after a reset has played, it is no longer called.
float ReverseEngine::computeWindow (int64_t age) const
{
    const double phase = ((double) age + 0.5) / (double) lengthSamples * 6.283185307179586;
    return (float) std::fma (std::cos (phase), -0.5, 0.5);
}

float ReverseEngine::process (float input, float feedback, double ratio)
{
    float output = 0.0f;
    processBlock (&input, &output, 1, feedback, ratio);
    return output;
}

void ReverseEngine::processBlock (const float* input, float* output, int numSamples, float feedback, double ratio)
{
    if (buffer.empty())
    {
        std::fill (output, output + numSamples, 0.0f);
        return;
    }

    if (processorHasFusedMultiplyAdd())
        processStretchWithFma (input, output, numSamples, feedback, ratio);
    else
        processStretchPortable (input, output, numSamples, feedback, ratio);
}

// The same stretch compiled twice: once for any processor, with the library's exact fma, and
// once with the fused multiply-add instructions. Both give the same bits.
void ReverseEngine::processStretchPortable (const float* input, float* output, int numSamples, float feedback, double ratio)
{
    processStretch (input, output, numSamples, feedback, ratio);
}

TOVI_WITH_FMA void ReverseEngine::processStretchWithFma (const float* input, float* output, int numSamples, float feedback, double ratio)
{
    processStretch (input, output, numSamples, feedback, ratio);
}

// The voice's state lives in locals for the duration of the stretch, so the compiler can keep
// it in registers instead of reloading it around every store into the recording.
TOVI_ALWAYS_INLINE void ReverseEngine::processStretch (const float* input, float* output, int numSamples, float feedback, double ratio)
{
    float* const recording = buffer.data();
    float* const windows = windowTable.data();
    const auto windowCapacity = (int64_t) windowTable.size();
    const auto size = (int64_t) buffer.size();
    const int64_t length = lengthSamples;
    const int64_t hop = std::max (lengthSamples / 2, 1);

    int64_t count = writeCount;
    int64_t countIndex = writeIndex;
    int64_t grainDue = nextGrainStart;
    auto starts = grainStart;
    int32_t slotForNextGrain = nextSlot;
    float previousOutput = lastOutput;
    int64_t agesKnown = windowAgesKnown;

    // Sample numbers stay far below 2^53, so these doubles are exact and save conversions.
    auto countAsDouble = (double) count;
    const auto keptAsDouble = (double) (size - 2);
    double startsAsDouble[2] = { (double) starts[0], (double) starts[1] };

    for (int n = 0; n < numSamples; ++n)
    {
        recording[countIndex] = std::fma (previousOutput, feedback, input[n]);

        if (count >= grainDue)
        {
            starts[(std::size_t) slotForNextGrain] = count;
            startsAsDouble[slotForNextGrain] = countAsDouble;
            slotForNextGrain = 1 - slotForNextGrain;
            grainDue += hop;
        }

        // Grains read nothing before the first recorded sample, nor anything older than the
        // oldest sample still in the history that they may interpolate from.
        const double firstReadable = std::max (0.0, countAsDouble - keptAsDouble);
        float out = 0.0f;

        for (int k = 0; k < 2; ++k)
        {
            auto& start = starts[(std::size_t) k];

            if (start < 0)
                continue;

            const int64_t age = count - start;

            if (age >= length)
            {
                start = -1;
                continue;
            }

            float window;

            if (age < agesKnown)
            {
                window = windows[age];
            }
            else
            {
                // Grains age one sample at a time from 0, so the table fills in order.
                window = computeWindow (age);

                if (age == agesKnown && age < windowCapacity)
                    windows[agesKnown++] = window;
            }
            const double ageAsDouble = countAsDouble - startsAsDouble[k];
            const double position = std::fma (-ageAsDouble, ratio, startsAsDouble[k] - 1.0);

            // Out of reach: silent for this sample, the grain runs on.
            if (position < firstReadable)
                continue;

            const auto index = (int64_t) position;
            const auto frac = (float) (position - (double) index);

            // The same slots as index mod size, found from the write position without a division.
            const int64_t samplesBack = count - index;
            int64_t slot = countIndex - samplesBack;

            if (samplesBack <= 0 || samplesBack >= size)
                slot = index % size;
            else if (slot < 0)
                slot += size;

            const float a = recording[slot];
            const float b = recording[slot + 1 == size ? 0 : slot + 1];
            const float sample = std::fma (frac, b - a, a);

            out = std::fma (window, sample, out);
        }

        previousOutput = out;
        output[n] = out;
        ++count;
        countAsDouble += 1.0;

        if (++countIndex == size)
            countIndex = 0;
    }

    writeCount = count;
    writeIndex = countIndex;
    nextGrainStart = grainDue;
    grainStart = starts;
    nextSlot = slotForNextGrain;
    lastOutput = previousOutput;
    windowAgesKnown = agesKnown;
}
