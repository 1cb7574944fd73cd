#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>

namespace testing_helpers
{
// The editor's knob for a parameter, found by its component ID. A missing knob throws, which
// fails the test that asked.
inline juce::Slider& knobFor (juce::Component& editor, const juce::String& parameterId)
{
    if (auto* knob = dynamic_cast<juce::Slider*> (editor.findChildWithID (parameterId)))
        return *knob;

    throw std::invalid_argument ("no knob for " + parameterId.toStdString());
}

// The text box under a knob, where its value is shown and typed.
inline juce::Label& textBoxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;

    throw std::invalid_argument ("a knob without a text box");
}
} // namespace testing_helpers
