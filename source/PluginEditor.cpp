/*
 * Draws the plug-in's fixed-size panel and wires its nine rotary knobs to the processor's
 * parameter state. The constructor gives each knob the custom look-and-feel, its parameter ID and
 * name, and a slider attachment, so knob moves and host automation pass through the value tree
 * state and not through this code. A timer invalidates only the readout strip about twelve times a
 * second. Each paint reads the raw parameter values at that moment and formats them through
 * ReadoutText. The destructor stops the timer and detaches the look-and-feel before the member
 * that holds it is destroyed.
 */
#include "PluginEditor.h"

#include "ParameterIds.h"

#include <cmath>

using namespace ToviPalette;

namespace
{
// Index i of this array and of the captions names knob i: 0–3 are the left side, 4–7 the right, 8
// the mix. resized() places knobs by index, so reordering entries moves knobs on screen.
constexpr std::array<const char*, 9> knobParameterIds {
    ParameterIds::leftLength,  ParameterIds::leftPitch,  ParameterIds::leftFine,
    ParameterIds::leftFeedback, ParameterIds::rightLength, ParameterIds::rightPitch,
    ParameterIds::rightFine,   ParameterIds::rightFeedback, ParameterIds::mix
};

// Both sides share the same four captions; the LEFT and RIGHT badges drawn in paint tell them
// apart.
constexpr std::array<const char*, 9> knobCaptionTexts {
    "LENGTH", "PITCH", "FINE", "FEEDBACK", "LENGTH", "PITCH", "FINE", "FEEDBACK", "MIX"
};

// paint() and resized() use absolute coordinates laid out for this 960 × 560 size.
constexpr int editorWidth = 960;
constexpr int editorHeight = 560;
// 83 ms gives about twelve readout refreshes per second.
constexpr int refreshMilliseconds = 83;

const juce::Colour captionColour { 0xffc4b9c0 };

// getRawParameterValue holds the value in the parameter's own range, not normalised to 0..1, so
// the readouts format real units with one atomic load.
float readValue (const juce::AudioProcessorValueTreeState& state, const char* parameterId)
{
    return state.getRawParameterValue (parameterId)->load();
}
} // namespace

//==============================================================================
juce::Font editorFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    // Both branches take the same height and style flags, so callers need not know the JUCE
    // version.
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

juce::String ReadoutText::length (float milliseconds)
{
    // No decimals asked for: general notation, so whole milliseconds print without a point.
    return juce::String ((double) milliseconds, 0) + " ms";
}

juce::String ReadoutText::pitch (float pitchCents, float fineCents)
{
    // Coarse and fine are shown as one sum. For example, pitch −1200 and fine +5.5 give "-1194.5
    // cents".
    const float cents = pitchCents + fineCents;
    // The + flag forces a sign, so zero prints as "+0.0 cents".
    return juce::String::formatted ("%+.1f cents", (double) cents);
}

juce::String ReadoutText::feedback (float percent)
{
    // "%%" prints a literal percent sign, so 35 gives "FB 35.0%".
    return juce::String::formatted ("FB %.1f%%", (double) percent);
}

//==============================================================================
void ToviLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                        int x,
                                        int y,
                                        int width,
                                        int height,
                                        float position,
                                        float startAngle,
                                        float endAngle,
                                        juce::Slider&)
{
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;
    // The body radius is 35% of the smaller side, and the arc sits 9 px outside it. For a 100 px
    // square, r is 35 and the arc radius is 44, which keeps the 3.5 px stroke inside the 50 px
    // half-width.
    const float r = (float) juce::jmin (width, height) * 0.35f;
    const float arcRadius = r + 9.0f;
    const juce::PathStrokeType arcStroke (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    // The dark track always spans the full sweep; the red value arc is drawn over it.
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (juce::Colour (0xff39343b));
    g.strokePath (track, arcStroke);

    // This equals startAngle + position × sweep. Position 0 gives the start angle and 1 the end
    // angle; with angles −2.5 and 2.5, position 0.5 gives 0, straight up.
    const float angle = std::fma (position, endAngle - startAngle, startAngle);

    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
    g.setColour (red);
    g.strokePath (valueArc, arcStroke);

    const juce::Rectangle<float> body (cx - r, cy - r, 2.0f * r, 2.0f * r);
    // The diagonal gradient runs from the body's top-left to its bottom-right, so the shading does
    // not turn with the knob.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5d252e), cx - r, cy - r,
                                             juce::Colour (0xff211b21), cx + r, cy + r,
                                             false));
    g.fillEllipse (body);

    g.setColour (juce::Colour (0xffad4b58));
    g.drawEllipse (body, 1.4f);

    // The inner ring is inset 4 px on every side. jmax keeps its size from going negative when r
    // is under 4.
    const float innerSize = juce::jmax (2.0f * r - 8.0f, 0.0f);
    g.setColour (juce::Colour (0xff0b0a0e));
    g.drawEllipse ({ cx - r + 4.0f, cy - r + 4.0f, innerSize, innerSize }, 1.0f);

    juce::Path pointer;
    // The pointer is built around the origin, pointing up from 7 px inside the rim. It is then
    // rotated by the same angle as the value arc and moved to the centre, so both always agree.
    pointer.addRoundedRectangle (-2.2f, -r + 7.0f, 4.4f, 14.0f, 2.0f, 2.0f, true, true, true, true);
    g.setColour (juce::Colour (0xffffd0d2));
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}

//==============================================================================
ToviReverseEditor::ToviReverseEditor (ToviReverseProcessor& p)
    : AudioProcessorEditor (p),
      reverseProcessor (p)
{
    // Sizing first runs resized(), so every child has its place before it is added.
    setSize (editorWidth, editorHeight);
    // Children inherit the editor's look-and-feel, so every knob draws through
    // ToviLookAndFeel::drawRotarySlider.
    setLookAndFeel (&knobLook);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The text box is editable, so a value can also be typed. It is 92 × 24 below the dial,
        // slightly wider than the 88 px knob bounds.
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 92, 24);
        knob.setColour (juce::Slider::textBoxTextColourId, pale);
        knob.setColour (juce::Slider::textBoxBackgroundColourId, panel);
        knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        knob.setColour (juce::Slider::textBoxHighlightColourId, red);

        // Screen readers announce the knob by its parameter's name; tests find it by its ID.
        knob.setComponentID (knobParameterIds[i]);

        // An unknown ID gives no parameter, and the knob is then left without a title.
        if (const auto* parameter = reverseProcessor.parameterState.getParameter (knobParameterIds[i]))
            knob.setTitle (parameter->getName (64));

        addAndMakeVisible (knob);

        auto& label = knobLabels[i];
        label.setText (knobCaptionTexts[i], juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setFont (editorFont (12.0f, juce::Font::bold));
        label.setColour (juce::Label::textColourId, captionColour);
        addAndMakeVisible (label);

        // The attachment sets the knob's range and value from the parameter and keeps them in step
        // both ways. The attachments array is declared after the knobs, so each attachment is
        // destroyed before the knob it drives.
        attachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            reverseProcessor.parameterState, knobParameterIds[i], knob);
    }

    // The timer starts only after every knob and attachment exists, so the first repaint finds
    // them ready.
    startTimer (refreshMilliseconds);
}

ToviReverseEditor::~ToviReverseEditor()
{
    // Stopping the timer first means no callback can run while the editor is being torn down.
    stopTimer();
    // knobLook is a member destroyed after this body runs, so the editor must let go of it here.
    setLookAndFeel (nullptr);
}

//==============================================================================
void ToviReverseEditor::resized()
{
    // Fixed artwork: the controls keep their places whatever size the editor is given.
    for (size_t i = 0; i < 8; ++i)
    {
        // Columns are 106 px apart, and the right group is shifted 430 px. For example, i = 0
        // gives 70, i = 3 gives 388, i = 4 gives 500 and i = 5 gives 606. Each label is 14 px
        // wider than its knob and starts 7 px left of it, so it is centred above the knob.
        const int knobX = 70 + 106 * (int) (i % 4) + 430 * (int) (i / 4);
        knobs[i].setBounds (knobX, 239, 88, 139);
        knobLabels[i].setBounds (knobX - 7, 220, 102, 20);
    }

    // The mix knob's centre (433 + 47 = 480) and its label's centre (415 + 65 = 480) line up with
    // the vertical divider paint draws at x 481.
    knobs[8].setBounds (433, 438, 94, 92);
    knobLabels[8].setBounds (415, 417, 130, 18);
}

// At width 960 the region spans x 72–888 and y 82–176, which covers the six readout texts at y
// 145–168. JUCE still runs the whole paint, but clipped to this area.
void ToviReverseEditor::timerCallback()
{
    // Only the display strip shows live values; the knobs redraw themselves.
    repaint (72, 82, getWidth() - 144, 94);
}

//==============================================================================
void ToviReverseEditor::paint (juce::Graphics& g)
{
    g.fillAll (bg);

    // The panel is inset 26 px left and right and 20–24 px top and bottom inside the 960 × 560
    // editor.
    const juce::Rectangle<float> panelArea (26.0f, 20.0f, 908.0f, 516.0f);
    g.setColour (panel);
    g.fillRoundedRectangle (panelArea, 8.0f);
    g.setColour (juce::Colour (0xff51505a));
    g.drawRoundedRectangle (panelArea, 8.0f, 1.0f);

    struct Screw
    {
        juce::Rectangle<float> head;
        juce::Line<float> slot;
    };

    // Each screw is an 8 px head at one corner of the panel, with a short slanted slot across it.
    const Screw screws[] {
        { { 36.0f, 30.0f, 8.0f, 8.0f }, { 38.0f, 35.0f, 42.0f, 33.0f } },
        { { 36.0f, 518.0f, 8.0f, 8.0f }, { 38.0f, 523.0f, 42.0f, 521.0f } },
        { { 916.0f, 30.0f, 8.0f, 8.0f }, { 918.0f, 35.0f, 922.0f, 33.0f } },
        { { 916.0f, 518.0f, 8.0f, 8.0f }, { 918.0f, 523.0f, 922.0f, 521.0f } },
    };

    for (const auto& screw : screws)
    {
        g.setColour (juce::Colour (0xffaaa6aa));
        g.fillEllipse (screw.head);
        g.setColour (juce::Colour (0xff44434a));
        g.drawLine (screw.slot, 1.2f);
    }

    juce::Path wave;
    wave.startNewSubPath (80.0f, 46.0f);

    // The k % 4 pattern repeats heights 41, 44, 47, 44, so the line zigzags every 140 px from x
    // 102 to 102 + 35 × 22 = 872.
    for (int k = 0; k <= 22; ++k)
    {
        const float waveY = (k % 4 == 0) ? 41.0f : (k % 4 == 2 ? 47.0f : 44.0f);
        wave.lineTo ((float) (102 + 35 * k), waveY);
    }

    g.setColour (red);
    g.strokePath (wave, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (pale);
    g.setFont (editorFont (17.0f, juce::Font::bold));
    g.drawText ("Tovi reverse shift", juce::Rectangle<float> (75.0f, 59.0f, 360.0f, 30.0f), juce::Justification::centredLeft, true);

    const juce::Rectangle<float> plate (76.0f, 92.0f, 808.0f, 90.0f);
    g.setColour (juce::Colour (0xff070b22));
    g.fillRoundedRectangle (plate, 5.0f);

    // The vertical gradient fills the plate inset by 5 px, blue at the top fading darker toward
    // the bottom.
    g.setGradientFill (juce::ColourGradient (blue, 80.0f, 93.0f, juce::Colour (0xff11173c), 80.0f, 179.0f, false));
    g.fillRoundedRectangle (juce::Rectangle<float> (81.0f, 97.0f, 798.0f, 80.0f), 3.0f);

    g.setColour (juce::Colour (0xff56649d));
    g.drawRoundedRectangle (plate, 5.0f, 1.0f);

    g.setColour (juce::Colour (0xffd4e3ff));
    g.setFont (editorFont (25.0f, juce::Font::bold));
    g.drawText ("104  DORORUV DEVOZ", juce::Rectangle<float> (99.0f, 106.0f, 740.0f, 31.0f), juce::Justification::centredLeft, true);

    // The readouts read the live values on every paint, so they follow automation without any
    // listener. The timer alone decides how often they refresh.
    const auto& state = reverseProcessor.parameterState;
    const auto right = juce::Justification::centredRight;
    g.setFont (editorFont (13.0f, juce::Font::plain));

    // The right-side readouts repeat the left ones 402 px further right: 99→501, 205→607, 338→740.
    g.drawText (ReadoutText::length (readValue (state, ParameterIds::leftLength)),
                juce::Rectangle<float> (99.0f, 145.0f, 100.0f, 23.0f), right, true);
    g.drawText (ReadoutText::pitch (readValue (state, ParameterIds::leftPitch), readValue (state, ParameterIds::leftFine)),
                juce::Rectangle<float> (205.0f, 145.0f, 125.0f, 23.0f), right, true);
    g.drawText (ReadoutText::feedback (readValue (state, ParameterIds::leftFeedback)),
                juce::Rectangle<float> (338.0f, 145.0f, 118.0f, 23.0f), right, true);
    g.drawText (ReadoutText::length (readValue (state, ParameterIds::rightLength)),
                juce::Rectangle<float> (501.0f, 145.0f, 100.0f, 23.0f), right, true);
    g.drawText (ReadoutText::pitch (readValue (state, ParameterIds::rightPitch), readValue (state, ParameterIds::rightFine)),
                juce::Rectangle<float> (607.0f, 145.0f, 125.0f, 23.0f), right, true);
    g.drawText (ReadoutText::feedback (readValue (state, ParameterIds::rightFeedback)),
                juce::Rectangle<float> (740.0f, 145.0f, 118.0f, 23.0f), right, true);

    // The badges are 430 px apart, the same offset as the left and right knob groups.
    const juce::Rectangle<float> leftBadge (76.0f, 197.0f, 78.0f, 23.0f);
    const juce::Rectangle<float> rightBadge (506.0f, 197.0f, 78.0f, 23.0f);
    g.setColour (red);
    g.fillRoundedRectangle (leftBadge, 3.0f);
    g.fillRoundedRectangle (rightBadge, 3.0f);

    g.setColour (juce::Colours::white);
    g.setFont (editorFont (13.0f, juce::Font::bold));
    g.drawText ("LEFT", leftBadge, juce::Justification::centred, true);
    g.drawText ("RIGHT", rightBadge, juce::Justification::centred, true);

    g.setColour (juce::Colour (0xff50414a));
    // The vertical line at x 481 falls in the gap between the left knobs (ending at 476) and the
    // right knobs (starting at 500). The horizontal line at y 411 sits just above the mix label at
    // 417.
    g.drawLine (481.0f, 203.0f, 481.0f, 393.0f, 1.0f);
    g.drawLine (72.0f, 411.0f, 888.0f, 411.0f, 1.0f);

    g.setFont (editorFont (11.0f, juce::Font::plain));
    g.setColour (juce::Colour (0xff918991));
    g.drawText ("The sound that travels with you", juce::Rectangle<float> (73.0f, 509.0f, 370.0f, 17.0f), juce::Justification::centredLeft, true);
    g.drawText ("Brelm Studio", juce::Rectangle<float> (670.0f, 509.0f, 212.0f, 17.0f), juce::Justification::centredRight, true);
}
