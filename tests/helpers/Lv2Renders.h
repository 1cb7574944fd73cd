/*
 * Shared pieces for the LV2 host tests. Bundle paths and the plug-in URI come from build-time
 * macros, and a nine-row parameter table fixes the order every Setting follows. The programme and
 * silence buffers are deterministic. renderLv2 drives an existing Instance block by block, so its
 * state carries over between calls. renderVst3 loads a fresh VST3 instance on each call, maps
 * plain values to normalised ones and processes a copy of the input. The Lv2Bundle fixture opens a
 * World on the bundle's folder and hands out instances whose output identical compares bit for
 * bit.
 */
#pragma once

// What the LV2 host tests share: the bundles of the build, the parameters, settings and a
// programme to render, renders through the LV2 and the VST3 bundle, and a fixture holding the
// LV2 bundle as a host finds it.

#include "HostedPlugin.h"
#include "Lv2Host.h"
#include "ParameterIds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace Lv2Renders
{
inline const juce::File bundle { TOVI_LV2_BUNDLE };
inline const juce::File vst3Bundle { TOVI_VST3_BUNDLE };
inline const std::string pluginUri { TOVI_LV2_URI };
constexpr double sampleRate = 48000.0;

// A parameter URI is the plug-in URI, a colon, then the ID.
inline std::string parameterUri (const char* id) { return pluginUri + ":" + id; }

struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};

// Row order matters. applyLv2 addresses parameters by ID, but applyVst3 indexes the hosted
// processor's parameter list by position and pairs it with setting[i].
inline const std::array<ParameterRow, 9> parameters { {
    { ParameterIds::leftLength, "Left length", 1, 1400, 1300 },
    { ParameterIds::rightLength, "Right length", 1, 1400, 1400 },
    { ParameterIds::leftPitch, "Left pitch", -2400, 1200, 0 },
    { ParameterIds::rightPitch, "Right pitch", -2400, 1200, 0 },
    { ParameterIds::leftFine, "Left fine", -100, 100, 0 },
    { ParameterIds::rightFine, "Right fine", -100, 100, 0 },
    { ParameterIds::leftFeedback, "Left feedback", 0, 95, 0 },
    { ParameterIds::rightFeedback, "Right feedback", 0, 95, 0 },
    { ParameterIds::mix, "Mix", 0, 100, 100 },
} };

// Plain values of the nine parameters, in their order.
using Setting = std::array<float, 9>;
// Equal to the table's defaultValue column, in row order.
inline const Setting defaults { 1300, 1400, 0, 0, 0, 0, 0, 0, 100 };
// Every value lies inside its row's range, and some are non-integer, so fractional plain values
// are exercised too.
inline const Setting moderate { 250, 37, -700, 500, 13, -27, 40, 72.5f, 66.6f };


// Tones, a glide and noise, different on each side.
inline juce::AudioBuffer<float> makeProgramme (int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    // A fixed seed, so every call returns the same buffer.
    juce::Random random (0x1E2);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / sampleRate;
        // Left is a glide whose phase 220t + 40t² gives a frequency of 220 + 80t Hz, reaching 300
        // Hz at 1 s. It carries noise of ±0.05, for a peak near 0.45. Right is a steady 331 Hz
        // tone with noise of ±0.1, for a peak near 0.4.
        audio.setSample (0, n, (float) (0.4 * std::sin (twoPi * (220.0 * t + 40.0 * t * t)) + 0.1 * (random.nextFloat() - 0.5f)));
        audio.setSample (1, n, (float) (0.3 * std::sin (twoPi * 331.0 * t) + 0.2 * (random.nextFloat() - 0.5f)));
    }

    return audio;
}

inline juce::AudioBuffer<float> silence (int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();
    return audio;
}

// Compares raw bytes, so -0 and +0 differ while a NaN matches the same NaN. Buffers of different
// shape are never identical.
inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

inline juce::AudioBuffer<float> renderLv2 (Lv2Host::Instance& instance, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());

    // The last block takes what is left: 1000 samples at block 256 run as 256, 256, 256 and 232.
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, input.getNumSamples() - start);
        const float* in[] { input.getReadPointer (0, start), input.getReadPointer (1, start) };
        float* out[] { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        instance.run (in, out, (uint32_t) length);
    }

    return output;
}

inline void applyLv2 (Lv2Host::Instance& instance, const Setting& setting)
{
    for (size_t i = 0; i < parameters.size(); ++i)
        instance.setParameter (parameterUri (parameters[i].id), setting[i]);
}

// The VST3 host's view of a setting: normalised over each parameter's range.
inline void applyVst3 (juce::AudioProcessor& hosted, const Setting& setting)
{
    // Normalises each plain value over its row's range. For example, leftPitch -700 becomes (-700
    // + 2400) / 3600 ≈ 0.472.
    for (size_t i = 0; i < parameters.size(); ++i)
        hosted.getParameters()[(int) i]->setValue ((setting[i] - parameters[i].minimum)
                                                   / (parameters[i].maximum - parameters[i].minimum));
}

inline juce::AudioBuffer<float> renderVst3 (const juce::AudioBuffer<float>& input, const Setting& setting, int blockSize)
{
    juce::String error;
    auto loaded = HostedPlugin::load (vst3Bundle, sampleRate, blockSize, error);
    // EXPECT_NE records a failure but continues, so the check below still runs and returns an
    // empty buffer.
    EXPECT_NE (loaded.instance, nullptr) << error;

    // Processing happens in place on this copy of the input.
    juce::AudioBuffer<float> output (input);

    // The empty buffer returned on failure has zero channels, so identical reports it unequal to
    // any real render.
    if (loaded.instance == nullptr || ! HostedPlugin::prepareStereo (*loaded.instance, sampleRate, blockSize))
        return {};

    applyVst3 (*loaded.instance, setting);
    HostedPlugin::processInBlocks (*loaded.instance, output, blockSize);
    return output;
}

class Lv2Bundle : public testing::Test
{
protected:
    // A failed isValid is recorded, but the instance is still returned. Callers must not assume it
    // runs.
    std::unique_ptr<Lv2Host::Instance> instantiate (int blockSize)
    {
        auto instance = std::make_unique<Lv2Host::Instance> (world.world, plugin, urids, sampleRate, blockSize);
        EXPECT_TRUE (instance->isValid());
        return instance;
    }

    // The folder that holds the bundle, as a host's search path names it.
    Lv2Host::World world { bundle.getParentDirectory().getFullPathName().toStdString() };
    // Members are initialised in declaration order, so world must stay declared above plugin,
    // which is looked up from it.
    const LilvPlugin* plugin = world.plugin (TOVI_LV2_URI);
    Lv2Host::UridMap urids;
};
} // namespace Lv2Renders
