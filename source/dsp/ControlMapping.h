#pragma once

#include "PitchRatios.h"

#include <algorithm>
#include <cmath>

// How parameter values (ms, cents, percent) become engine controls, once per block.
namespace ControlMapping
{
// Shortest grain the voices play, in samples.
inline constexpr int minimumLengthSamples = 48;

// Part of the voicing: every grain length is scaled by this, exactly as written.
inline constexpr double lengthCalibration = 0.997708;

// +7 dB: the float nearest 10^(7/20).
inline constexpr float wetGainAtFullMix = 2.2387211f;

inline int lengthInSamples (double sampleRate, float milliseconds)
{
    const double samples = (sampleRate * (double) milliseconds) * lengthCalibration / 1000.0;
    return std::max (minimumLengthSamples, (int) std::round (samples));
}

// 2^(cents / 1200). The knobs move in whole cents, so every ratio a host can set is read from
// the table, with the bits the plug-in has always played: C libraries do not all round exp2
// alike, and the output must be the same on every platform.
inline double speedRatio (float pitchCents, float fineCents)
{
    const float cents = pitchCents + fineCents;

    if (cents >= (float) PitchRatios::lowestCents && cents <= (float) PitchRatios::highestCents && cents == std::floor (cents))
        return PitchRatios::byCents[(int) cents - PitchRatios::lowestCents];

    return std::exp2 ((double) cents / 1200.0);
}

inline float percentToFactor (float percent) { return percent / 100.0f; }

struct MixGains
{
    float dry;
    float wet;
};

inline MixGains mixGains (float mixPercent)
{
    const float mixFraction = percentToFactor (mixPercent);
    return { 1.0f - mixFraction, mixFraction * wetGainAtFullMix };
}
} // namespace ControlMapping
