/*
 * Declares the shared colour palette, the font helper, the readout formatters, the knob
 * look-and-feel and the editor. The editor keeps a reference to its processor, so it must not
 * outlive it. Its knobs, labels and attachments are parallel arrays indexed alike. Member order
 * matters: knobLook comes before the knobs and the attachments after them, so destruction removes
 * the attachments first, then the knobs, then the look-and-feel they drew with.
 */
#pragma once

#include "PluginProcessor.h"

#include <array>
#include <memory>

namespace ToviPalette
{
// These colours are shared by ToviLookAndFeel and the editor's paint, so changing one recolours
// both.
inline const juce::Colour bg { 0xff101014 };
inline const juce::Colour panel { 0xff1e1d24 };
inline const juce::Colour red { 0xffca3040 };
inline const juce::Colour pale { 0xffe3dce0 };
inline const juce::Colour blue { 0xff202c6d };
} // namespace ToviPalette

// JUCE 8 builds fonts from FontOptions; JUCE 7 has only the Font constructor.
juce::Font editorFont (float height, int styleFlags);

// The texts of the panel's live readouts, from the parameters' raw values.
namespace ReadoutText
{
juce::String length (float milliseconds);
juce::String pitch (float pitchCents, float fineCents);
juce::String feedback (float percent);
} // namespace ReadoutText

class ToviLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~ToviLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics&,
                           int x,
                           int y,
                           int width,
                           int height,
                           float position,
                           float startAngle,
                           float endAngle,
                           juce::Slider&) override;
};

class ToviReverseEditor : public juce::AudioProcessorEditor,
                          public juce::Timer
{
public:
    explicit ToviReverseEditor (ToviReverseProcessor&);
    ~ToviReverseEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    ToviReverseProcessor& reverseProcessor;
    ToviLookAndFeel knobLook;
    std::array<juce::Slider, 9> knobs;
    std::array<juce::Label, 9> knobLabels;
    // The attachments stay null until the constructor fills them, one per knob.
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 9> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToviReverseEditor)
};
