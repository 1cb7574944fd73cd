/*
 * Helpers for driving a ToviReverseProcessor directly in tests. Parameters are found by ID through
 * its parameter state, set in plain units through each parameter's own normalisation, and read
 * back from the raw values. ParameterValues holds all nine with default plain values; apply writes
 * them and currentValues reads them back in the same field order. The other helpers wrap
 * processBlock with an empty MIDI buffer, save and restore state through a MemoryBlock, make
 * seeded noise and compare buffers bit for bit.
 */
#pragma once

#include "ParameterIds.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <cstring>
#include <random>
#include <stdexcept>

namespace testing_helpers
{
// The parameter with this ID. An unknown ID throws, which fails the test that asked instead of
// crashing the whole run.
inline juce::RangedAudioParameter& parameterOf (const ToviReverseProcessor& processor, const char* id)
{
    // getParameter gives null for an unknown ID, which falls through to the throw.
    if (auto* parameter = processor.parameterState.getParameter (id))
        return *parameter;

    throw std::invalid_argument (std::string ("no parameter ") + id);
}

// Sets a parameter in its own unit, the way host automation does.
inline void setPlain (ToviReverseProcessor& processor, const char* id, float value)
{
    auto& parameter = parameterOf (processor, id);
    // Converts the plain value to 0..1 with the parameter's own range and sets it through the
    // notifying path, so listeners see the change.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

// The raw value the block loop reads.
inline float plainValue (const ToviReverseProcessor& processor, const char* id)
{
    // Called only for its throw, so an unknown ID fails before getRawParameterValue's result is
    // dereferenced.
    parameterOf (processor, id);
    return processor.parameterState.getRawParameterValue (id)->load();
}

// Every parameter's value, in the host's order.
inline std::vector<float> allValues (const ToviReverseProcessor& processor)
{
    std::vector<float> values;

    // The order follows ParameterTable::parameters, so two processors' vectors compare position by
    // position.
    for (const auto& parameter : ParameterTable::parameters)
        values.push_back (plainValue (processor, parameter.id));

    return values;
}

// All nine parameters in their order, as plain values.
struct ParameterValues
{
    // These defaults equal the defaults Setting in Lv2Renders.
    float leftLength = 1300.0f, rightLength = 1400.0f;
    float leftPitch = 0.0f, rightPitch = 0.0f;
    float leftFine = 0.0f, rightFine = 0.0f;
    float leftFeedback = 0.0f, rightFeedback = 0.0f;
    float mix = 100.0f;
};

inline void apply (ToviReverseProcessor& processor, const ParameterValues& v)
{
    namespace ids = ParameterIds;
    setPlain (processor, ids::leftLength, v.leftLength);
    setPlain (processor, ids::rightLength, v.rightLength);
    setPlain (processor, ids::leftPitch, v.leftPitch);
    setPlain (processor, ids::rightPitch, v.rightPitch);
    setPlain (processor, ids::leftFine, v.leftFine);
    setPlain (processor, ids::rightFine, v.rightFine);
    setPlain (processor, ids::leftFeedback, v.leftFeedback);
    setPlain (processor, ids::rightFeedback, v.rightFeedback);
    setPlain (processor, ids::mix, v.mix);
}

inline ParameterValues currentValues (const ToviReverseProcessor& processor)
{
    namespace ids = ParameterIds;
    // The braces fill the fields in declaration order, so this list must follow ParameterValues'
    // field order.
    return { plainValue (processor, ids::leftLength),   plainValue (processor, ids::rightLength),
             plainValue (processor, ids::leftPitch),    plainValue (processor, ids::rightPitch),
             plainValue (processor, ids::leftFine),     plainValue (processor, ids::rightFine),
             plainValue (processor, ids::leftFeedback), plainValue (processor, ids::rightFeedback),
             plainValue (processor, ids::mix) };
}

inline void processBlock (ToviReverseProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

inline juce::MemoryBlock saveState (ToviReverseProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restoreState (ToviReverseProcessor& processor, const juce::MemoryBlock& block)
{
    // The block size is narrowed to int for setStateInformation.
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Uncorrelated noise on both channels: every sample matters, nothing cancels by accident.
inline juce::AudioBuffer<float> noiseBuffer (int channels, int samples, unsigned seed = 1)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    // The same seed gives the same buffer with the same standard library.
    std::minstd_rand random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Filled channel by channel, so channel 0 takes the first draws and a seed fixes every sample.
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
            buffer.setSample (c, n, noise (random));

    return buffer;
}

inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    // Compares raw bytes per channel, so -0 and +0 differ while identical NaNs match.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}
} // namespace testing_helpers
