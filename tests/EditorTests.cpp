#include "ParameterIds.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <optional>
#include <thread>

// The framework's own event loop step (its plug-in wrappers declare it the same way): lets a test
// run the message loop for a while without modal loops being compiled in.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

struct Control
{
    const char* parameterId;
    const char* caption;
    juce::Rectangle<int> knobBounds;
    juce::Rectangle<int> labelBounds;
};

const Control controls[] {
    { ParameterIds::leftLength, "LENGTH", { 70, 239, 88, 139 }, { 63, 220, 102, 20 } },
    { ParameterIds::leftPitch, "PITCH", { 176, 239, 88, 139 }, { 169, 220, 102, 20 } },
    { ParameterIds::leftFine, "FINE", { 282, 239, 88, 139 }, { 275, 220, 102, 20 } },
    { ParameterIds::leftFeedback, "FEEDBACK", { 388, 239, 88, 139 }, { 381, 220, 102, 20 } },
    { ParameterIds::rightLength, "LENGTH", { 500, 239, 88, 139 }, { 493, 220, 102, 20 } },
    { ParameterIds::rightPitch, "PITCH", { 606, 239, 88, 139 }, { 599, 220, 102, 20 } },
    { ParameterIds::rightFine, "FINE", { 712, 239, 88, 139 }, { 705, 220, 102, 20 } },
    { ParameterIds::rightFeedback, "FEEDBACK", { 818, 239, 88, 139 }, { 811, 220, 102, 20 } },
    { ParameterIds::mix, "MIX", { 433, 438, 94, 92 }, { 415, 417, 130, 18 } },
};

void pumpMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Runs what closed editors left queued (cancelled async updates), as a host's loop would.
void drainMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

template <typename Condition>
bool pumpMessagesUntil (Condition condition, int timeoutMilliseconds = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! condition() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return condition();
}

juce::MouseEvent mouseEvent (juce::Component& target,
                             juce::Point<float> position,
                             juce::Point<float> downPosition,
                             juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             downPosition,
             now,
             1,
             position != downPosition };
}

juce::Label* textBoxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

// Largest per-channel difference, alpha included.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()),
                       std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()),
                       std::abs (a.getAlpha() - b.getAlpha()));
}

// Text is antialiased: its strongest pixel is the nearest to the text colour.
juce::Colour brightestPixelIn (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour brightest;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > brightest.getPerceivedBrightness())
                brightest = image.getPixelAt (x, y);

    return brightest;
}

bool containsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                return true;

    return false;
}

// Sets a parameter in its own units, the way host automation does.
void setParameter (ToviReverseProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float parameterValue (ToviReverseProcessor& processor, const char* id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

struct EditorTest : testing::Test
{
    ToviReverseProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };

    juce::Slider& knob (size_t i) { return dynamic_cast<juce::Slider&> (*editor->getChildComponent ((int) (2 * i))); }
    juce::Label& label (size_t i) { return dynamic_cast<juce::Label&> (*editor->getChildComponent ((int) (2 * i + 1))); }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }
};

//==============================================================================
TEST_F (EditorTest, OpensAtFixedSizeAndIsNotResizable)
{
    ASSERT_NE (dynamic_cast<ToviReverseEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 560);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (processor.hasEditor());
}

TEST_F (EditorTest, ChildrenSitAtTheirBoundsInZOrderWhateverTheSize)
{
    for (const auto size : { juce::Point<int> (960, 560), juce::Point<int> (400, 300), juce::Point<int> (1500, 900) })
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.x, size.y);
        ASSERT_EQ (editor->getNumChildComponents(), 18);

        for (size_t i = 0; i < std::size (controls); ++i)
        {
            SCOPED_TRACE (controls[i].parameterId);
            // Knob i and then its caption, from the bottom of the z-order up.
            ASSERT_NE (dynamic_cast<juce::Slider*> (editor->getChildComponent ((int) (2 * i))), nullptr);
            ASSERT_NE (dynamic_cast<juce::Label*> (editor->getChildComponent ((int) (2 * i + 1))), nullptr);
            EXPECT_EQ (knob (i).getBounds(), controls[i].knobBounds);
            EXPECT_EQ (label (i).getBounds(), controls[i].labelBounds);
            EXPECT_TRUE (knob (i).isVisible());
            EXPECT_TRUE (label (i).isVisible());
        }
    }
}

TEST_F (EditorTest, CaptionsShowTheirTextInTheirFontAndColour)
{
    for (size_t i = 0; i < std::size (controls); ++i)
    {
        SCOPED_TRACE (controls[i].parameterId);
        auto& caption = label (i);
        EXPECT_EQ (caption.getText(), controls[i].caption);
        EXPECT_EQ (caption.getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (caption.getFont().getHeight(), 12.0f);
        EXPECT_TRUE (caption.getFont().isBold());
        EXPECT_FALSE (caption.getFont().isItalic());
        EXPECT_EQ (caption.getFont().getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (caption.findColour (juce::Label::textColourId), juce::Colour (0xffc4b9c0));
        EXPECT_FALSE (caption.isEditableOnSingleClick());
        EXPECT_FALSE (caption.isEditableOnDoubleClick());
        EXPECT_EQ (caption.getAttachedComponent(), nullptr);
    }
}

TEST_F (EditorTest, KnobsShareOneSetUpAndTheEditorsLook)
{
    ASSERT_NE (dynamic_cast<ToviLookAndFeel*> (&editor->getLookAndFeel()), nullptr);

    for (size_t i = 0; i < std::size (controls); ++i)
    {
        SCOPED_TRACE (controls[i].parameterId);
        auto& k = knob (i);
        EXPECT_EQ (k.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (k.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (k.isTextBoxEditable());
        EXPECT_EQ (k.getTextBoxWidth(), 92);
        EXPECT_EQ (k.getTextBoxHeight(), 24);
        EXPECT_EQ (k.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffe3dce0));
        EXPECT_EQ (k.findColour (juce::Slider::textBoxBackgroundColourId), juce::Colour (0xff1e1d24));
        EXPECT_EQ (k.findColour (juce::Slider::textBoxOutlineColourId), juce::Colour (0x00000000));
        EXPECT_EQ (k.findColour (juce::Slider::textBoxHighlightColourId), juce::Colour (0xffca3040));
        EXPECT_FLOAT_EQ (k.getRotaryParameters().startAngleRadians, 1.2f * pi);
        EXPECT_FLOAT_EQ (k.getRotaryParameters().endAngleRadians, 2.8f * pi);
        EXPECT_TRUE (k.getRotaryParameters().stopAtEnd);
        EXPECT_FALSE (k.getVelocityBasedMode());
        EXPECT_EQ (&k.getLookAndFeel(), &editor->getLookAndFeel());
    }
}

//==============================================================================
TEST_F (EditorTest, EachKnobIsBoundToItsOwnParameter)
{
    // A different place in its range for every parameter, so two swapped bindings would show.
    for (size_t i = 0; i < std::size (controls); ++i)
        processor.parameterState.getParameter (controls[i].parameterId)->setValueNotifyingHost (0.1f * (float) (i + 1));

    for (size_t i = 0; i < std::size (controls); ++i)
    {
        SCOPED_TRACE (controls[i].parameterId);
        auto* parameter = processor.parameterState.getParameter (controls[i].parameterId);
        const auto range = parameter->getNormalisableRange();
        EXPECT_DOUBLE_EQ (knob (i).getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (knob (i).getMaximum(), range.end);
        EXPECT_DOUBLE_EQ (knob (i).getInterval(), range.interval);
        EXPECT_FLOAT_EQ ((float) knob (i).getValue(), parameterValue (processor, controls[i].parameterId));
        EXPECT_EQ (textBoxOf (knob (i))->getText(), parameter->getCurrentValueAsText());
    }
}

struct GestureLog : juce::AudioProcessorListener
{
    juce::StringArray events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("change " + juce::String (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
};

TEST_F (EditorTest, DraggingAKnobSetsItsParameterInsideOneGesture)
{
    GestureLog log;
    processor.addListener (&log);

    auto& pitchKnob = knob (1);
    const auto index = juce::String (processor.parameterState.getParameter (ParameterIds::leftPitch)->getParameterIndex());
    const juce::Point<float> start (44.0f, 50.0f);
    const auto before = parameterValue (processor, ParameterIds::leftPitch);

    pitchKnob.mouseDown (mouseEvent (pitchKnob, start, start));
    ASSERT_FALSE (log.events.isEmpty());
    EXPECT_EQ (log.events[0], "begin " + index);

    pitchKnob.mouseDrag (mouseEvent (pitchKnob, start.translated (0.0f, -50.0f), start));
    pitchKnob.mouseUp (mouseEvent (pitchKnob, start.translated (0.0f, -50.0f), start));
    processor.removeListener (&log);

    const auto after = parameterValue (processor, ParameterIds::leftPitch);
    EXPECT_GT (after, before);
    EXPECT_FLOAT_EQ (after, (float) pitchKnob.getValue());

    ASSERT_GE (log.events.size(), 3) << log.events.joinIntoString (", ").toStdString();
    EXPECT_EQ (log.events[log.events.size() - 1], "end " + index);

    for (int e = 1; e < log.events.size() - 1; ++e)
        EXPECT_EQ (log.events[e], "change " + index);
}

TEST_F (EditorTest, AParameterChangedElsewhereMovesItsKnob)
{
    setParameter (processor, ParameterIds::rightFeedback, 42.5f);
    EXPECT_DOUBLE_EQ (knob (7).getValue(), 42.5);

    // Automation arrives on the audio thread; the knob follows through the message loop.
    std::thread automation ([this] { setParameter (processor, ParameterIds::mix, 25.0f); });
    automation.join();

    EXPECT_TRUE (pumpMessagesUntil ([this] { return knob (8).getValue() == 25.0; }));
    EXPECT_EQ (textBoxOf (knob (8))->getText(), processor.parameterState.getParameter (ParameterIds::mix)->getCurrentValueAsText());
}

TEST_F (EditorTest, TypedTextGoesThroughTheParametersConversion)
{
    struct Case
    {
        size_t knobIndex;
        const char* typed;
        float expected;
    };

    const Case cases[] {
        { 0, "250.4", 250.0f },   // snapped to whole milliseconds
        { 1, "-360", -400.0f },   // pitch moves in 100-cent steps
        { 3, "12.34", 12.3f },
        { 8, "150", 100.0f },     // clamped to the range
        { 6, "-250", -100.0f },
    };

    for (const auto& c : cases)
    {
        const auto* id = controls[c.knobIndex].parameterId;
        SCOPED_TRACE (id);
        auto* parameter = processor.parameterState.getParameter (id);
        auto* textBox = textBoxOf (knob (c.knobIndex));
        ASSERT_NE (textBox, nullptr);

        textBox->setText (c.typed, juce::sendNotificationSync);

        const auto converted = parameter->convertFrom0to1 (parameter->getValueForText (c.typed));
        EXPECT_FLOAT_EQ (parameterValue (processor, id), converted);
        EXPECT_NEAR (parameterValue (processor, id), c.expected, 1.0e-4f);
        EXPECT_EQ (textBox->getText(), parameter->getCurrentValueAsText());
    }
}

TEST_F (EditorTest, DoubleClickOrAltClickReturnsTheDefault)
{
    for (const bool altClick : { false, true })
    {
        for (size_t i = 0; i < std::size (controls); ++i)
        {
            SCOPED_TRACE (juce::String (controls[i].parameterId) + (altClick ? " alt-click" : " double-click"));
            auto* parameter = processor.parameterState.getParameter (controls[i].parameterId);
            const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());

            parameter->setValueNotifyingHost (0.3f);
            ASSERT_NE (parameterValue (processor, controls[i].parameterId), defaultValue);

            auto& k = knob (i);
            const juce::Point<float> centre (20.0f, 20.0f);

            if (altClick)
            {
                const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
                k.mouseDown (mouseEvent (k, centre, centre, mods));
                k.mouseUp (mouseEvent (k, centre, centre, mods));
            }
            else
            {
                k.mouseDoubleClick (mouseEvent (k, centre, centre));
            }

            EXPECT_FLOAT_EQ (parameterValue (processor, controls[i].parameterId), defaultValue);
            EXPECT_DOUBLE_EQ (k.getValue(), defaultValue);
        }
    }
}

//==============================================================================
TEST (EditorReadouts, FormatsValuesAtTheEdgesOfTheParameterSet)
{
    EXPECT_EQ (ReadoutText::length (1.0f), "1 ms");
    EXPECT_EQ (ReadoutText::length (1400.0f), "1400 ms");
    EXPECT_EQ (ReadoutText::length (1300.0f), "1300 ms");

    struct PitchCase
    {
        float pitch, fine;
        const char* shown;
    };

    for (const auto& c : { PitchCase { 0.0f, 0.0f, "+0.0 cents" },
                           PitchCase { 1200.0f, 100.0f, "+1300.0 cents" },
                           PitchCase { -2400.0f, -100.0f, "-2500.0 cents" },
                           PitchCase { -100.0f, 37.0f, "-63.0 cents" } })
        EXPECT_EQ (ReadoutText::pitch (c.pitch, c.fine), c.shown);

    EXPECT_EQ (ReadoutText::feedback (0.0f), "FB 0.0%");
    EXPECT_EQ (ReadoutText::feedback (33.3f), "FB 33.3%");
    EXPECT_EQ (ReadoutText::feedback (95.0f), "FB 95.0%");
}

//==============================================================================
// Sees what the editor asks to have redrawn, without a window.
struct RepaintProbe : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> areas;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return true; }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}
};

TEST_F (EditorTest, TimerRepaintsOnlyTheReadoutStrip)
{
    auto& timer = dynamic_cast<juce::Timer&> (*editor);
    EXPECT_TRUE (timer.isTimerRunning());
    EXPECT_EQ (timer.getTimerInterval(), 83);

    auto* probe = new RepaintProbe();
    editor->setCachedComponentImage (probe);
    editor->setVisible (true);

    struct Case
    {
        int width, height;
        std::optional<juce::Rectangle<int>> repainted;
    };

    const Case cases[] {
        { 960, 560, juce::Rectangle<int> (72, 82, 816, 94) },
        { 300, 560, juce::Rectangle<int> (72, 82, 156, 94) },
        { 145, 560, juce::Rectangle<int> (72, 82, 1, 94) },
        { 144, 560, std::nullopt },
        { 100, 560, std::nullopt },
        { 960, 120, juce::Rectangle<int> (72, 82, 816, 38) },
        { 960, 83, juce::Rectangle<int> (72, 82, 816, 1) },
        { 960, 82, std::nullopt },
        { 960, 40, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height);
        probe->areas.clear();

        timer.timerCallback();

        if (c.repainted.has_value())
        {
            ASSERT_EQ (probe->areas.size(), 1u);
            EXPECT_EQ (probe->areas.front(), *c.repainted);
        }
        else
        {
            EXPECT_TRUE (probe->areas.empty());
        }
    }

    // And the ticks do arrive through the message loop.
    editor->setSize (960, 560);
    probe->areas.clear();
    EXPECT_TRUE (pumpMessagesUntil ([probe] { return probe->areas.size() >= 2; }));
    for (const auto& area : probe->areas)
        EXPECT_EQ (area, juce::Rectangle<int> (72, 82, 816, 94));
}

//==============================================================================
TEST_F (EditorTest, PanelHasItsColoursWhereItsElementsAreDrawn)
{
    const auto image = snapshot();
    const juce::Colour panel (0xff1e1d24), bg (0xff101014);
    const juce::Colour outline (0xff51505a), divider (0xff50414a);
    const juce::Colour plateTop (0xff202c6d), plateBottom (0xff11173c);

    struct Probe
    {
        const char* element;
        int x, y;
        juce::Colour expected;
        int tolerance;
    };

    // Thin lines straddle pixel edges and cover half of each pixel on either side.
    const Probe probes[] {
        { "background", 10, 10, bg, 0 },
        { "background, bottom right", 950, 550, bg, 0 },
        { "panel", 600, 70, panel, 0 },
        { "panel, lower half", 250, 470, panel, 0 },
        { "panel outline, outside", 25, 280, bg.interpolatedWith (outline, 0.5f), 3 },
        { "panel outline, inside", 26, 280, panel.interpolatedWith (outline, 0.5f), 3 },
        { "screw head, top left", 39, 31, juce::Colour (0xffaaa6aa), 0 },
        { "screw head, bottom right", 920, 519, juce::Colour (0xffaaa6aa), 0 },
        { "screw slot", 40, 33, juce::Colour (0xff44434a), 24 },
        { "wave line", 91, 43, juce::Colour (0xffca3040), 0 },
        { "wave line, last peak", 837, 44, juce::Colour (0xffca3040), 0 },
        { "display plate", 78, 137, juce::Colour (0xff070b22), 0 },
        { "display gradient, top", 600, 98, plateTop.interpolatedWith (plateBottom, 5.5f / 86.0f), 2 },
        { "display gradient, bottom", 600, 175, plateTop.interpolatedWith (plateBottom, 82.5f / 86.0f), 2 },
        { "left badge", 82, 208, juce::Colour (0xffca3040), 0 },
        { "right badge", 580, 200, juce::Colour (0xffca3040), 0 },
        { "vertical divider", 481, 300, panel.interpolatedWith (divider, 0.5f), 3 },
        { "horizontal divider", 300, 411, panel.interpolatedWith (divider, 0.5f), 3 },
    };

    for (const auto& p : probes)
        EXPECT_LE (colourDistance (image.getPixelAt (p.x, p.y), p.expected), p.tolerance)
            << p.element << " at " << p.x << ", " << p.y << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true)
            << " where " << p.expected.toDisplayString (true) << " was expected";

    struct Text
    {
        const char* element;
        juce::Rectangle<int> area;
        juce::Colour colour;
    };

    const Text texts[] {
        { "title", { 75, 59, 360, 30 }, juce::Colour (0xffe3dce0) },
        { "heading", { 99, 106, 740, 31 }, juce::Colour (0xffd4e3ff) },
        { "left length readout", { 99, 145, 100, 23 }, juce::Colour (0xffd4e3ff) },
        { "LEFT", { 76, 197, 78, 23 }, juce::Colours::white },
        { "RIGHT", { 506, 197, 78, 23 }, juce::Colours::white },
        { "tagline", { 73, 509, 370, 17 }, juce::Colour (0xff918991) },
        { "maker", { 670, 509, 212, 17 }, juce::Colour (0xff918991) },
    };

    for (const auto& t : texts)
        EXPECT_LE (colourDistance (brightestPixelIn (image, t.area), t.colour), 6)
            << t.element << ": " << brightestPixelIn (image, t.area).toDisplayString (true);
}

TEST_F (EditorTest, KnobsAreDrawnWithTheProductsLook)
{
    const auto image = snapshot();

    for (size_t i = 0; i < std::size (controls); ++i)
    {
        SCOPED_TRACE (controls[i].parameterId);
        EXPECT_TRUE (containsColour (image, controls[i].knobBounds, juce::Colour (0xffffd0d2), 2)) << "pointer";
        EXPECT_TRUE (containsColour (image, controls[i].knobBounds, juce::Colour (0xff39343b), 2)) << "track";
    }
}

TEST_F (EditorTest, EachReadoutShowsItsOwnParameterInItsOwnPlace)
{
    struct Case
    {
        const char* parameterId;
        float value;
        juce::Rectangle<int> readout;
    };

    const Case cases[] {
        { ParameterIds::leftLength, 37.0f, { 99, 145, 100, 23 } },
        { ParameterIds::leftPitch, -1200.0f, { 205, 145, 125, 23 } },
        { ParameterIds::leftFine, 55.0f, { 205, 145, 125, 23 } },
        { ParameterIds::leftFeedback, 61.7f, { 338, 145, 118, 23 } },
        { ParameterIds::rightLength, 5.0f, { 501, 145, 100, 23 } },
        { ParameterIds::rightPitch, 700.0f, { 607, 145, 125, 23 } },
        { ParameterIds::rightFine, -23.0f, { 607, 145, 125, 23 } },
        { ParameterIds::rightFeedback, 88.8f, { 740, 145, 118, 23 } },
    };

    const juce::Rectangle<int> strip (72, 82, 816, 94);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameterId);
        const auto before = snapshot();
        setParameter (processor, c.parameterId, c.value);
        const auto after = snapshot();

        int changedInside = 0, changedOutside = 0;

        for (int y = strip.getY(); y < strip.getBottom(); ++y)
            for (int x = strip.getX(); x < strip.getRight(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                    ++(c.readout.contains (x, y) ? changedInside : changedOutside);

        EXPECT_GT (changedInside, 0);
        EXPECT_EQ (changedOutside, 0);
    }
}

//==============================================================================
// The knob drawn alone, in an area wider than it is high and away from the origin: it sits at
// the centre of the area, sized by the shorter side (radius 35, arcs at 44).
struct KnobDrawing
{
    static constexpr float cx = 100.0f, cy = 60.0f;

    juce::Image image { juce::Image::ARGB, 200, 120, true, juce::SoftwareImageType() };

    explicit KnobDrawing (float position)
    {
        ToviLookAndFeel look;
        juce::Slider slider;
        juce::Graphics g (image);
        look.drawRotarySlider (g, 20, 10, 160, 100, position, 1.2f * pi, 2.8f * pi, slider);
    }

    // Angles clockwise from 12 o'clock, as the knob measures them.
    juce::Colour at (float angle, float radius) const
    {
        return image.getPixelAt ((int) std::floor (cx + radius * std::sin (angle)),
                                 (int) std::floor (cy - radius * std::cos (angle)));
    }
};

TEST (EditorKnobLook, PointerAndValueArcFollowThePosition)
{
    const juce::Colour pointer (0xffffd0d2), arc (0xffca3040), track (0xff39343b);
    const float start = 1.2f * pi, end = 2.8f * pi;

    struct Case
    {
        float position;
        float angle;
    };

    for (const auto& c : { Case { 0.0f, start }, Case { 0.5f, 2.0f * pi }, Case { 1.0f, end } })
    {
        SCOPED_TRACE (c.position);
        const KnobDrawing knob (c.position);

        for (const float radius : { 18.0f, 21.0f, 24.0f })
            EXPECT_LE (colourDistance (knob.at (c.angle, radius), pointer), 2) << "pointer at radius " << radius;

        EXPECT_GT (colourDistance (knob.at (c.angle + pi, 21.0f), pointer), 60) << "pointer points one way only";
        EXPECT_GT (colourDistance (knob.at (c.angle, 10.0f), pointer), 60) << "pointer ends 14 pixels from the centre";

        // Along the ring: the value arc up to the knob's angle, the bare track after it.
        for (float t = 0.05f; t < 1.0f; t += 0.1f)
        {
            const float angle = start + t * (end - start);
            const auto expected = t < c.position ? arc : track;
            EXPECT_LE (colourDistance (knob.at (angle, 44.0f), expected), 2) << "ring at " << t;
        }

        EXPECT_EQ (knob.at (start, 50.0f).getAlpha(), 0) << "nothing outside the ring";
        EXPECT_EQ (knob.at (pi, 44.0f).getAlpha(), 0) << "the gap at the bottom stays open";
    }
}

TEST (EditorKnobLook, BodyRimAndInnerRing)
{
    const KnobDrawing knob (0.5f);
    const juce::Colour bodyTopLeft (0xff5d252e), bodyBottomRight (0xff211b21);

    // The body's gradient runs along its diagonal, from the top-left corner of its square
    // (65, 25) to the bottom-right one (135, 95).
    EXPECT_LE (colourDistance (knob.image.getPixelAt (85, 45), bodyTopLeft.interpolatedWith (bodyBottomRight, 41.0f / 140.0f)), 3);
    EXPECT_LE (colourDistance (knob.image.getPixelAt (114, 74), bodyTopLeft.interpolatedWith (bodyBottomRight, 99.0f / 140.0f)), 3);

    // The rim's outer half lies over nothing: the pixel there has the rim's own colour.
    for (const auto edge : { juce::Point<int> (100, 95), juce::Point<int> (64, 60) })
        EXPECT_LE (colourDistance (knob.image.getPixelAt (edge.x, edge.y).withAlpha (1.0f), juce::Colour (0xffad4b58)), 2)
            << edge.toString();

    // The inner ring, 4 pixels inside the rim, covers half of the body pixel under it.
    const auto bodyAboveRing = knob.image.getPixelAt (100, 89);
    EXPECT_LE (colourDistance (knob.image.getPixelAt (100, 91), bodyAboveRing.interpolatedWith (juce::Colour (0xff0b0a0e), 0.5f)), 3);
}

//==============================================================================
// Sees what happens to the editor's children while the editor is being destroyed.
struct DestructionWitness : juce::Component
{
    juce::Timer* editorTimer = nullptr;
    bool lookChanged = false, timerWasRunning = true, stillDrawnWithKnobLook = true;

    void lookAndFeelChanged() override
    {
        // Only the first change while still a child of the editor tells the order.
        if (editorTimer == nullptr || lookChanged || getParentComponent() == nullptr)
            return;

        lookChanged = true;
        timerWasRunning = editorTimer->isTimerRunning();
        stillDrawnWithKnobLook = dynamic_cast<ToviLookAndFeel*> (&getLookAndFeel()) != nullptr;
    }
};

TEST (EditorLifecycle, ClosingStopsTheTimerAndDetachesTheLookFirst)
{
    ToviReverseProcessor processor;
    DestructionWitness witness;

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->addChildComponent (witness);
        witness.editorTimer = dynamic_cast<juce::Timer*> (editor.get());
    }

    EXPECT_TRUE (witness.lookChanged);
    EXPECT_FALSE (witness.timerWasRunning);
    EXPECT_FALSE (witness.stillDrawnWithKnobLook);

    // Nothing of the closed editor is left to tick.
    pumpMessagesFor (250);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (EditorLifecycle, OpeningAndClosingAHundredTimesLeaksNothing)
{
    ToviReverseProcessor processor;

    const auto openPaintAndClose = [&processor]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->setVisible (true);
        editor->createComponentSnapshot (editor->getLocalBounds());
        dynamic_cast<juce::Timer&> (*editor).timerCallback();
        setParameter (processor, ParameterIds::leftLength, 500.0f);

        // As the plug-in wrapper closes a view.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        drainMessages();
    };

    // The first editors fill the framework's caches (typefaces, glyphs), which then level off.
    for (int i = 0; i < 50; ++i)
        openPaintAndClose();

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators do not report through mallinfo; LeakSanitizer checks leaks there.
    for (int i = 0; i < 100; ++i)
        openPaintAndClose();

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    return;
#endif

    const auto heapInUse = []
    {
        const auto info = mallinfo2();
        return (long long) info.uordblks + (long long) info.hblkhd;
    };

    const auto before = heapInUse();
    long long oneEditor = 0;

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        oneEditor = heapInUse() - before;
    }

    drainMessages();

    for (int i = 0; i < 100; ++i)
        openPaintAndClose();

    // A hundred editors that each left even a hundredth of themselves behind would show.
    ASSERT_GT (oneEditor, 0);
    EXPECT_LT (heapInUse() - before, oneEditor) << "an open editor takes " << oneEditor << " bytes";
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (EditorLifecycle, EveryRequestGivesANewEditor)
{
    ToviReverseProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first.get(), second.get());

    // Both are live views of the same parameters.
    setParameter (processor, ParameterIds::leftFine, -42.0f);
    EXPECT_DOUBLE_EQ (dynamic_cast<juce::Slider&> (*first->getChildComponent (4)).getValue(), -42.0);
    EXPECT_DOUBLE_EQ (dynamic_cast<juce::Slider&> (*second->getChildComponent (4)).getValue(), -42.0);
}

TEST (EditorLifecycle, AReopenedEditorShowsTheCurrentValues)
{
    ToviReverseProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor.reset();

    const float values[] { 12.0f, 300.0f, -7.0f, 19.9f, 640.0f, -1500.0f, 64.0f, 80.1f, 0.0f };

    for (size_t i = 0; i < std::size (controls); ++i)
        setParameter (processor, controls[i].parameterId, values[i]);

    editor.reset (processor.createEditor());

    for (size_t i = 0; i < std::size (controls); ++i)
    {
        SCOPED_TRACE (controls[i].parameterId);
        auto& knob = dynamic_cast<juce::Slider&> (*editor->getChildComponent ((int) (2 * i)));
        EXPECT_NEAR (knob.getValue(), values[i], 1.0e-4);
        EXPECT_EQ (textBoxOf (knob)->getText(), processor.parameterState.getParameter (controls[i].parameterId)->getCurrentValueAsText());
    }
}
} // namespace
