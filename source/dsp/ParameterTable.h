#pragma once

#include "ParameterIds.h"

#include <array>
#include <cmath>
#include <string_view>

// The nine parameters as the host sees them, in the host's order. The plug-in builds its
// parameters from this table; the renderer's help and the tests read it too.
namespace ParameterTable
{
struct Parameter
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float step;
    float defaultValue;
    const char* unit;

    // As the framework writes a value of this step: one decimal for tenths, none for whole steps.
    constexpr int decimals() const { return step < 1.0f ? 1 : 0; }

    // The value the plug-in plays when it is set to `value`: snapped to the step, clamped to the
    // range, and carried through the framework's 0..1 form and back, as a host, a saved state or
    // the renderer set it. Builds without the framework (the browser's) use this to hear the
    // same value; the float arithmetic is the framework's, operation by operation.
    float valueAsSet (float value) const
    {
        const float span = maximum - minimum;
        const float normalised = clampToUnit ((snapped (value) - minimum) / span);
        return snapped (minimum + span * normalised);
    }

private:
    static float clampToUnit (float proportion) { return proportion < 0.0f ? 0.0f : (proportion > 1.0f ? 1.0f : proportion); }

    float snapped (float value) const
    {
        value = minimum + step * std::floor ((value - minimum) / step + 0.5f);
        return value <= minimum ? minimum : (value >= maximum ? maximum : value);
    }
};

inline constexpr std::array<Parameter, 9> parameters { {
    { ParameterIds::leftLength, "Left length", 1.0f, 1400.0f, 1.0f, 1300.0f, "ms" },
    { ParameterIds::rightLength, "Right length", 1.0f, 1400.0f, 1.0f, 1400.0f, "ms" },
    { ParameterIds::leftPitch, "Left pitch", -2400.0f, 1200.0f, 100.0f, 0.0f, "cents" },
    { ParameterIds::rightPitch, "Right pitch", -2400.0f, 1200.0f, 100.0f, 0.0f, "cents" },
    { ParameterIds::leftFine, "Left fine", -100.0f, 100.0f, 1.0f, 0.0f, "cents" },
    { ParameterIds::rightFine, "Right fine", -100.0f, 100.0f, 1.0f, 0.0f, "cents" },
    { ParameterIds::leftFeedback, "Left feedback", 0.0f, 95.0f, 0.1f, 0.0f, "%" },
    { ParameterIds::rightFeedback, "Right feedback", 0.0f, 95.0f, 0.1f, 0.0f, "%" },
    { ParameterIds::mix, "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%" },
} };

// The row with this ID, or null.
constexpr const Parameter* find (std::string_view id)
{
    for (const auto& parameter : parameters)
        if (id == parameter.id)
            return &parameter;

    return nullptr;
}
} // namespace ParameterTable
