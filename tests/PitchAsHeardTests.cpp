// The pitch as a listener hears it, measured from the processor's output alone: nothing here
// knows where the voices read their recording.

#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

using namespace testing_helpers;
namespace ids = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// Both voices at one pitch, wet only, no feedback: the left output is one voice as heard.
std::vector<float> playThroughBothVoices (const std::vector<float>& input, float pitchCents, float lengthMilliseconds)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    apply (processor, { lengthMilliseconds, lengthMilliseconds, pitchCents, pitchCents, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f });

    std::vector<float> output;
    juce::AudioBuffer<float> block (2, 512);

    for (size_t start = 0; start < input.size(); start += 512)
    {
        const auto count = (int) std::min<size_t> (512, input.size() - start);
        block.setSize (2, count, false, false, true);

        for (int n = 0; n < count; ++n)
            block.setSample (0, n, input[start + (size_t) n]), block.setSample (1, n, input[start + (size_t) n]);

        processBlock (processor, block);
        output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + count);
    }

    return output;
}

// Frequency from the zero crossings of a stretch, placed between samples by linear interpolation.
double frequencyFromZeroCrossings (const std::vector<float>& signal, size_t first, size_t count)
{
    double firstCrossing = -1.0, lastCrossing = -1.0;
    int crossings = 0;

    for (size_t n = first + 1; n < first + count; ++n)
    {
        const double a = signal[n - 1], b = signal[n];

        if ((a < 0.0) != (b < 0.0))
        {
            const double at = (double) (n - 1) + a / (a - b);
            firstCrossing = crossings == 0 ? at : firstCrossing;
            lastCrossing = at;
            ++crossings;
        }
    }

    return crossings < 2 ? 0.0 : 0.5 * (crossings - 1) * sampleRate / (lastCrossing - firstCrossing);
}
// Where one grain sounds alone the output is loudest and its frequency is the grain's own; where
// two overlap, their phases mix. The median frequency of the loudest frames is the pitch heard.
double pitchWhereOneGrainSoundsAlone (const std::vector<float>& signal, size_t from)
{
    constexpr size_t frame = 4096, hop = 256;
    std::vector<std::pair<double, double>> loudnessAndFrequency;

    for (size_t first = from; first + frame <= signal.size(); first += hop)
    {
        double energy = 0.0;

        for (size_t n = first; n < first + frame; ++n)
            energy += (double) signal[n] * signal[n];

        loudnessAndFrequency.emplace_back (energy, frequencyFromZeroCrossings (signal, first, frame));
    }

    std::sort (loudnessAndFrequency.begin(), loudnessAndFrequency.end(), std::greater<>());
    std::vector<double> loudest;

    for (size_t i = 0; i < loudnessAndFrequency.size() / 10; ++i)
        loudest.push_back (loudnessAndFrequency[i].second);

    std::nth_element (loudest.begin(), loudest.begin() + (long) loudest.size() / 2, loudest.end());
    return loudest[loudest.size() / 2];
}
} // namespace

TEST (PitchAsHeard, ASteadyToneComesOutAtItsFrequencyTimesTheRatio)
{
    constexpr double toneFrequency = 300.0;
    std::vector<float> tone ((size_t) (6.0 * sampleRate));

    for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = (float) (0.5 * std::sin (twoPi * toneFrequency * (double) n / sampleRate));

    struct Case
    {
        float cents;
        double heardRatio;
    };

    for (const auto& c : { Case { 1200.0f, 2.0 }, Case { -1200.0f, 0.5 }, Case { 700.0f, std::pow (2.0, 7.0 / 12.0) }, Case { 0.0f, 1.0 } })
    {
        SCOPED_TRACE (c.cents);
        const auto output = playThroughBothVoices (tone, c.cents, 1000.0f);

        // From after the first grains have filled in.
        const auto heard = pitchWhereOneGrainSoundsAlone (output, (size_t) (1.5 * sampleRate));
        // Closer than the 0.11 % between an equal-tempered fifth and a pure one.
        EXPECT_NEAR (heard / (toneFrequency * c.heardRatio), 1.0, 0.0005) << "heard " << heard << " Hz";
    }
}

TEST (PitchAsHeard, ARisingChirpFallsInsideEachGrain)
{
    // 200 Hz to 2 kHz over four seconds, rising by the same interval every second.
    const double seconds = 4.0, lowest = 200.0, rise = std::log (10.0) / seconds;
    std::vector<float> chirp ((size_t) (seconds * sampleRate));

    for (size_t n = 0; n < chirp.size(); ++n)
    {
        const double t = (double) n / sampleRate;
        chirp[n] = (float) (0.5 * std::sin (twoPi * lowest * (std::exp (rise * t) - 1.0) / rise));
    }

    // One-second grains: each plays about a second of the recent past backwards.
    const auto output = playThroughBothVoices (chirp, 0.0f, 1000.0f);

    const auto countSteps = [] (const std::vector<float>& signal, size_t from, size_t to)
    {
        constexpr size_t frame = 2048;
        int falling = 0, rising = 0, risesInARow = 0, longestRise = 0;
        double previous = frequencyFromZeroCrossings (signal, from, frame);

        for (size_t first = from + frame; first + frame <= to; first += frame)
        {
            const auto frequency = frequencyFromZeroCrossings (signal, first, frame);
            const auto rose = frequency >= previous;
            ++(rose ? rising : falling);
            risesInARow = rose ? risesInARow + 1 : 0;
            longestRise = std::max (longestRise, risesInARow);
            previous = frequency;
        }

        return std::tuple { falling, rising, longestRise };
    };

    const auto [inputFalling, inputRising, inputLongestRise] = countSteps (chirp, (size_t) sampleRate, chirp.size());
    EXPECT_EQ (inputFalling, 0) << "the measure itself sees the input rise";

    // Where the next grain takes over the pitch jumps up, over a few frames; every other step falls.
    const auto [falling, rising, longestRise] = countSteps (output, (size_t) (1.2 * sampleRate), output.size());
    EXPECT_GE (falling, 3 * rising) << falling << " steps fell, " << rising << " rose";
    EXPECT_LE (longestRise, 3) << "steps up in a row";
    EXPECT_GE (rising, 1) << "grains restart from the most recent sound";
    EXPECT_GT (inputRising, 0);
}
