#include "ReverseEngine.h"

#include <algorithm>
#include <cmath>

// Every rounding step below is deliberate: the output is reproducible to the last bit, so
// multiply-adds are fused exactly where written (std::fma) and nowhere else.

void ReverseEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto size = (std::size_t) std::ceil (newSampleRate * historySeconds) + historyGuardSamples;
    buffer.assign (size, 0.0f);
    reset();
}

void ReverseEngine::reset()
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeCount = 0;
    nextGrainStart = lengthSamples;
    grainStart = { -1, -1 };
    nextSlot = 0;
    lastOutput = 0.0f;
}

void ReverseEngine::setLengthSamples (int newLength)
{
    if (newLength == lengthSamples)
        return;

    lengthSamples = newLength;
    reset();
}

float ReverseEngine::process (float input, float feedback, double ratio)
{
    if (buffer.empty())
        return 0.0f;

    const auto size = (int64_t) buffer.size();
    buffer[(std::size_t) (writeCount % size)] = std::fma (lastOutput, feedback, input);

    if (writeCount >= nextGrainStart)
    {
        grainStart[(std::size_t) nextSlot] = writeCount;
        nextSlot = 1 - nextSlot;
        nextGrainStart += std::max (lengthSamples / 2, 1);
    }

    // Oldest sample still in the history that a grain may interpolate from.
    const auto oldestReadable = (double) (writeCount - size + 2);
    float out = 0.0f;

    for (auto& start : grainStart)
    {
        if (start < 0)
            continue;

        const int64_t age = writeCount - start;

        if (age >= lengthSamples)
        {
            start = -1;
            continue;
        }

        const double position = std::fma (-(double) age, ratio, (double) (start - 1));

        // Before the first recorded sample, or already overwritten: silent, the grain runs on.
        if (position < 0.0 || position < oldestReadable)
            continue;

        const auto index = (int64_t) position;
        const auto frac = (float) (position - (double) index);
        const float a = buffer[(std::size_t) (index % size)];
        const float b = buffer[(std::size_t) ((index + 1) % size)];
        const float sample = std::fma (frac, b - a, a);

        const double phase = ((double) age + 0.5) / (double) lengthSamples * 6.283185307179586;
        const auto window = (float) std::fma (std::cos (phase), -0.5, 0.5);

        out = std::fma (window, sample, out);
    }

    lastOutput = out;
    ++writeCount;
    return out;
}
