#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <limits>

// What must hold after a restore from any bytes at all: every parameter inside its range and on
// its step, the raw value the block loop reads equal to the parameter's own, and the state saved
// afterwards bringing the same nine values into a fresh instance. Returns what went wrong, or
// an empty string.
namespace StateProperty
{
inline juce::String checkParameters (const ToviReverseProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::AudioParameterFloat*> (parameter);

        if (ranged == nullptr)
            return "a parameter that is not a float parameter";

        const auto& range = ranged->getNormalisableRange();
        const auto raw = processor.parameterState.getRawParameterValue (ranged->getParameterID())->load();
        const auto where = ranged->getParameterID() + " = " + juce::String (raw, 9);

        if (std::isnan (raw) || raw < range.start || raw > range.end)
            return "out of range: " + where;

        if (range.snapToLegalValue (raw) != raw)
            return "off its step: " + where;

        if (ranged->get() != raw)
            return "raw value differs from the parameter's own " + juce::String (ranged->get(), 9) + ": " + where;
    }

    return {};
}

inline juce::String checkRestoreFrom (const void* data, size_t size)
{
    ToviReverseProcessor restored;
    restored.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));

    if (auto problem = checkParameters (restored); problem.isNotEmpty())
        return "after the restore, " + problem;

    juce::MemoryBlock saved;
    restored.getStateInformation (saved);

    ToviReverseProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());

    if (auto problem = checkParameters (fresh); problem.isNotEmpty())
        return "after restoring the saved state, " + problem;

    for (auto* parameter : restored.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioParameterFloat&> (*parameter).getParameterID();
        const auto before = restored.parameterState.getRawParameterValue (id)->load();
        const auto after = fresh.parameterState.getRawParameterValue (id)->load();

        if (before != after)
            return "the saved state does not bring back " + id + ": " + juce::String (before, 9) + " became "
                   + juce::String (after, 9);
    }

    return {};
}
} // namespace StateProperty
