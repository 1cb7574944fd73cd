#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// A direct, per-sample evaluation of one voice, kept independent of the product's engine: it
// keeps the whole recording in a growing array instead of a circular buffer, and decides from
// the history length alone which samples are still readable. The arithmetic is the voice's
// defined arithmetic, step by step, so the engine must match it bit for bit.
class ReferenceVoice
{
public:
    ReferenceVoice (int64_t historySize, int length)
        : keptSamples (historySize), lengthSamples (length), nextGrainStart (length)
    {
    }

    float process (float input, float feedback, double ratio)
    {
        const auto now = (int64_t) recording.size();

        // NaN and infinity are heard as silence, and a sum that overflows is recorded as 0.
        const float heard = std::isfinite (input) ? input : 0.0f;
        const float recorded = std::fma (lastOutput, feedback, heard);
        recording.push_back (std::isfinite (recorded) ? recorded : 0.0f);

        if (now >= nextGrainStart)
        {
            grainStart[nextSlot] = now;
            nextSlot = 1 - nextSlot;
            nextGrainStart += lengthSamples / 2 > 1 ? lengthSamples / 2 : 1;
        }

        float out = 0.0f;

        for (auto& start : grainStart)
        {
            if (start < 0)
                continue;

            const int64_t age = now - start;

            if (age >= lengthSamples)
            {
                start = -1;
                continue;
            }

            const double position = std::fma (-(double) age, ratio, (double) (start - 1));
            const bool overwritten = position < (double) (now - keptSamples + 2);

            if (position < 0.0 || overwritten)
                continue;

            const auto index = (int64_t) std::floor (position);
            const auto frac = (float) (position - (double) index);
            const float a = recording[(size_t) index];
            const float b = recording[(size_t) index + 1];
            const float sample = std::fma (frac, b - a, a);
            out = std::fma (window (age, lengthSamples), sample, out);
        }

        lastOutput = out;
        return out;
    }

    static float window (int64_t age, int length)
    {
        const double phase = ((double) age + 0.5) / (double) length * 6.283185307179586;
        return (float) std::fma (std::cos (phase), -0.5, 0.5);
    }

private:
    std::vector<float> recording;
    int64_t keptSamples;
    int lengthSamples;
    int64_t nextGrainStart;
    int64_t grainStart[2] { -1, -1 };
    int nextSlot = 0;
    float lastOutput = 0.0f;
};
