// The editor in process: how it looks (one approved image), what a screen reader finds, and what
// it does: knobs bound to their parameters, gestures, typed values, readouts, refresh, lifecycle.

#include "ParameterIds.h"
#include "ParameterTable.h"
#include "PluginEditor.h"
#include "helpers/EditorHelpers.h"
#include "helpers/MessageLoop.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <malloc.h>
#include <map>
#include <thread>

using namespace testing_helpers;
namespace ids = ParameterIds;

namespace
{
// Builds a mouse event for calling a component's mouse handlers directly, without a window or a
// real pointer. The event time and the mouse-down time are the same moment, the click count is
// one, and the event counts as a drag only when position has moved off downPosition, so a drag
// event made this way reports movement while a press or release at the down point does not.
juce::MouseEvent mouseEvent (juce::Component& target,
                             juce::Point<float> position,
                             juce::Point<float> downPosition,
                             juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    // The target is both the event component and the originator, so both positions are read in the
    // knob's own local coordinates; pressure, orientation, rotation and tilt keep the framework's
    // defaults.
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

// Each test gets a fresh processor and an editor made from it. Members are built in declaration
// order and destroyed in reverse, so the processor exists before its editor is made and outlives
// it.
struct EditorTest : testing::Test
{
    ToviReverseProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };

    // Finds the slider bound to the parameter through knobFor; the reference stays valid only
    // while this fixture's editor lives.
    juce::Slider& knob (const char* parameterId) { return knobFor (*editor, parameterId); }
    // Renders the editor's whole bounds with its children at scale 1, so pixel coordinates in the
    // image equal the editor's component coordinates, as the readout rectangles below assume.
    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }
};

//==============================================================================
// The approved image and the comparison. Antialiased edges, glyphs above all, come out a little
// differently with another FreeType or font build; a real change to the drawing moves, adds or
// recolours a whole shape. So both images are smoothed over 3 x 3 pixels, and a 16 x 16 tile
// differs when more than a few of its pixels still differ clearly, or when most of it has changed
// colour even slightly.
const juce::File approvedImages { TOVI_APPROVED_IMAGES };
// Failing comparisons write the current drawing and the difference map under this folder; the
// approved image itself is read from approvedImages.
const juce::File imageDifferences { TOVI_IMAGE_DIFFERENCES };

constexpr int tileSize = 16;
// Compared against the largest channel gap from channelDistance, so a pixel whose red moves by 41
// after smoothing counts even if its other channels are unchanged.
constexpr int clearDifference = 40; // of 255, in any channel after smoothing
// A tile fails with 13 or more clearly differing pixels; 12 are tolerated as scattered edge noise.
constexpr int clearlyDifferingPixelsPerTile = 12;
// The other failing rule: if the median gap of a tile is 5 or more, at least half its pixels moved
// that much, which catches a slight change spread over the whole tile.
constexpr int medianDifferencePerTile = 4;

// Box blur: averages the pixel with those of its eight neighbours that lie inside the image. A
// corner pixel averages 4 values and an edge pixel 6, so for any in-bounds x and y the count is at
// least one and the division is safe.
juce::Colour smoothedPixel (const juce::Image& image, int x, int y)
{
    int sums[4] {}, count = 0;

    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (juce::isPositiveAndBelow (x + dx, image.getWidth()) && juce::isPositiveAndBelow (y + dy, image.getHeight()))
            {
                const auto c = image.getPixelAt (x + dx, y + dy);
                sums[0] += c.getRed(), sums[1] += c.getGreen(), sums[2] += c.getBlue(), sums[3] += c.getAlpha();
                ++count;
            }

    // Integer division truncates: at a corner, reds of 10, 11, 11 and 11 sum to 43 and give 10.
    return juce::Colour ((juce::uint8) (sums[0] / count), (juce::uint8) (sums[1] / count), (juce::uint8) (sums[2] / count),
                         (juce::uint8) (sums[3] / count));
}

// Largest absolute difference over red, green, blue and alpha, from 0 to 255. For example, (100,
// 50, 50, 255) against (90, 60, 50, 255) gives 10.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

struct ImageComparison
{
    juce::String problem; // empty when the images match
    juce::Image difference; // grey where they differ a little, red where a pixel counts
};

// Returns an empty problem when the images match. A missing approved image or a different size
// ends the check at once, with no difference image; otherwise every tile is judged by the two
// thresholds and the difference map is kept for the report.
ImageComparison compareWithApproved (const juce::Image& actual, const juce::Image& approved)
{
    // A file that does not exist or does not decode loads as a null image, which lands here.
    if (approved.isNull())
        return { "has no approved image", {} };

    if (approved.getBounds() != actual.getBounds())
        return { "is " + actual.getBounds().toString() + ", the approved image " + approved.getBounds().toString(), {} };

    // Cleared to black at creation, then every pixel is written below, since the tiles together
    // cover the whole image.
    juce::Image difference (juce::Image::RGB, actual.getWidth(), actual.getHeight(), true, juce::SoftwareImageType());
    juce::StringArray tiles;

    // Tiles at the right and bottom edges can be partial: the jmin bounds clip them, so a
    // 70-pixel-wide image ends with a tile 6 pixels wide. Each tile has at least one pixel, so
    // distances is never empty.
    for (int tileY = 0; tileY < actual.getHeight(); tileY += tileSize)
        for (int tileX = 0; tileX < actual.getWidth(); tileX += tileSize)
        {
            std::vector<int> distances;

            for (int y = tileY; y < juce::jmin (tileY + tileSize, actual.getHeight()); ++y)
                for (int x = tileX; x < juce::jmin (tileX + tileSize, actual.getWidth()); ++x)
                {
                    const auto distance = channelDistance (smoothedPixel (actual, x, y), smoothedPixel (approved, x, y));
                    // The gap is scaled by 4 so small changes are visible: a gap of 10 shows as
                    // grey 40, and anything from 64 on is white, though gaps above 40 are drawn
                    // red instead.
                    const auto shade = (juce::uint8) juce::jmin (255, distance * 4);
                    difference.setPixelAt (x, y, distance > clearDifference ? juce::Colours::red : juce::Colour (shade, shade, shade));
                    distances.push_back (distance);
                }

            // Counted before nth_element, which reorders distances.
            const auto clearlyDiffering = std::count_if (distances.begin(), distances.end(), [] (int d) { return d > clearDifference; });
            // Only partially sorts: afterwards the element at the middle index is the one a full
            // sort would put there. For a full 16 x 16 tile that is index 128 of 256, the upper of
            // the two middle values.
            std::nth_element (distances.begin(), distances.begin() + (long) distances.size() / 2, distances.end());
            const auto median = distances[distances.size() / 2];

            // A tile with exactly 12 red pixels and a median of 4 passes; one more red pixel, or a
            // median of 5, adds it to the list.
            if (clearlyDiffering > clearlyDifferingPixelsPerTile || median > medianDifferencePerTile)
                tiles.add ("(" + juce::String (tileX) + ", " + juce::String (tileY) + "): " + juce::String (clearlyDiffering)
                           + " pixels, median " + juce::String (median));
        }

    if (tiles.isEmpty())
        return {};

    // At most the first six failing tiles are named, in the order scanned: row by row from the top
    // left.
    return { "differs in " + juce::String (tiles.size()) + " tiles, first " + tiles.joinIntoString ("; ", 0, 6), difference };
}

// The old file is deleted first because a JUCE FileOutputStream on an existing file appends to it
// instead of replacing it. Returns false when the stream fails to open or the PNG cannot be
// written.
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace

//==============================================================================
// Every knob at a different place, ends of the ranges included, so a pointer, an arc or a readout
// drawn from the wrong value shows. TOVI_APPROVE_IMAGES=1 writes the current drawing as the
// approved image instead of comparing; look at it before committing it.
TEST_F (EditorTest, LooksLikeTheApprovedImage)
{
    // Placed so that no two knobs share a position, including the 1 ms and 1400 ms ends of length
    // and 95 % feedback.
    const std::pair<const char*, float> values[] {
        { ids::leftLength, 1.0f },       { ids::leftPitch, -1800.0f }, { ids::leftFine, 37.0f },
        { ids::leftFeedback, 20.5f },    { ids::rightLength, 1400.0f }, { ids::rightPitch, 900.0f },
        { ids::rightFine, -64.0f },      { ids::rightFeedback, 95.0f }, { ids::mix, 62.3f },
    };

    for (const auto& [id, value] : values)
        setPlain (processor, id, value);

    // Checked so that a resizable editor could not draw at a size the single approved image does
    // not cover.
    EXPECT_FALSE (editor->isResizable()) << "the artwork has one size";
    const auto actual = snapshot();
    const auto approvedFile = approvedImages.getChildFile ("editor.png");

    // In approval mode the drawing becomes the approved image and the test is skipped rather than
    // compared with itself; a failed write stops the test here.
    if (juce::SystemStats::getEnvironmentVariable ("TOVI_APPROVE_IMAGES", {}) == "1")
    {
        ASSERT_TRUE (writePng (actual, approvedFile)) << approvedFile.getFullPathName();
        GTEST_SKIP() << "wrote " << approvedFile.getFullPathName();
    }

    // A missing approved file reaches compareWithApproved as a null image and is reported as such,
    // not as a crash.
    const auto result = compareWithApproved (actual, juce::ImageFileFormat::loadFrom (approvedFile));

    if (result.problem.isNotEmpty())
    {
        // The current drawing is written on every failure; the difference map exists only when the
        // sizes matched and tiles were compared.
        const auto actualFile = imageDifferences.getChildFile ("editor-actual.png");
        const auto differenceFile = imageDifferences.getChildFile ("editor-difference.png");
        writePng (actual, actualFile);

        if (result.difference.isValid())
            writePng (result.difference, differenceFile);

        ADD_FAILURE() << "the editor " << result.problem << "\nnow drawn: " << actualFile.getFullPathName()
                      << "\ndifference (red where it counts): " << differenceFile.getFullPathName();
    }
}

// The comparison itself: blind to how another machine may rasterise the same text, not to a
// shape added, a glyph added or a colour changed.
TEST (EditorImageComparison, IgnoresRasterisingButNotAChangedDrawing)
{
    // Draws pale bold text centred in a 56 x 20 box at a possibly fractional position on a 64 x 64
    // panel, then any extra drawing on top, so cases differ only in what each one changes.
    const auto drawn = [] (juce::Point<float> textAt, float textHeight, const char* text, std::function<void (juce::Graphics&)> extra = {})
    {
        juce::Image image (juce::Image::ARGB, 64, 64, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (ToviPalette::panel);
        g.setColour (ToviPalette::pale);
        g.setFont (editorFont (textHeight, juce::Font::bold));
        g.drawText (text, juce::Rectangle<float> (textAt.x, textAt.y, 56.0f, 20.0f), juce::Justification::centred, true);

        if (extra)
            extra (g);

        return image;
    };

    const auto approved = drawn ({ 4.0f, 4.0f }, 13.0f, "1300");

    struct Case
    {
        const char* name;
        juce::Image image;
        bool matches;
    };

    // The first four cases only move or scale the same text by less than a pixel and must match;
    // the last four change what is drawn and must not. A change that is slight over the whole
    // image, like the lighter panel, can only fail through the median rule, and the smaller size
    // fails on the bounds check before any tile is compared.
    const Case cases[] {
        { "the same", drawn ({ 4.0f, 4.0f }, 13.0f, "1300"), true },
        { "text half a pixel to the side", drawn ({ 4.5f, 4.0f }, 13.0f, "1300"), true },
        { "text most of a pixel off", drawn ({ 4.7f, 4.6f }, 13.0f, "1300"), true },
        { "text 3 % larger", drawn ({ 4.0f, 4.0f }, 13.4f, "1300"), true },
        { "a glyph more", drawn ({ 4.0f, 4.0f }, 13.0f, "1.300"), false },
        { "a knob pointer more", drawn ({ 4.0f, 4.0f }, 13.0f, "1300", [] (juce::Graphics& g)
                                       {
                                           g.setColour (juce::Colour (0xffffd0d2));
                                           g.fillRoundedRectangle (30.0f, 36.0f, 4.4f, 14.0f, 2.0f);
                                       }),
          false },
        { "the panel a shade lighter", drawn ({ 4.0f, 4.0f }, 13.0f, "1300", [] (juce::Graphics& g) { g.fillAll (juce::Colour (0x0affffff)); }), false },
        { "another size", approved.rescaled (64, 63), false },
    };

    // A case matches exactly when the comparison reports no problem.
    for (const auto& c : cases)
        EXPECT_EQ (compareWithApproved (c.image, approved).problem.isEmpty(), c.matches) << c.name;
}

//==============================================================================
// What a screen reader is given: nine sliders, each named after its parameter and reading out
// its value as the parameter writes it.
TEST_F (EditorTest, AScreenReaderFindsNineKnobsNamedAfterTheirParameters)
{
    // The framework gives a component its accessibility only inside a window.
    editor->addToDesktop (0);
    // Set before reading values so the value the screen reader reports can be checked against a
    // known text.
    editor->setVisible (true);
    setPlain (processor, ids::leftFeedback, 44.4f);

    std::vector<juce::AccessibilityHandler*> sliders;
    // Depth-first walk of the accessibility tree collecting every handler with the slider role;
    // held in a std::function so the lambda can call itself.
    std::function<void (juce::AccessibilityHandler&)> walk = [&] (juce::AccessibilityHandler& node)
    {
        if (node.getRole() == juce::AccessibilityRole::slider)
            sliders.push_back (&node);

        for (auto* child : node.getChildren())
            walk (*child);
    };

    auto* root = editor->getAccessibilityHandler();
    ASSERT_NE (root, nullptr);
    walk (*root);

    // Keyed by title, so two sliders sharing a name would leave one entry out and fail the
    // comparison with expected, even with nine sliders found.
    std::map<juce::String, juce::String> heard;

    for (auto* slider : sliders)
    {
        ASSERT_NE (slider->getValueInterface(), nullptr) << slider->getTitle();
        heard[slider->getTitle()] = slider->getValueInterface()->getCurrentValueAsString();
    }

    std::map<juce::String, juce::String> expected;

    // Built from the parameter table, so each slider must be titled with its parameter's name and
    // read out exactly the parameter's own value text.
    for (const auto& row : ParameterTable::parameters)
        expected[row.name] = parameterOf (processor, row.id).getCurrentValueAsText();

    EXPECT_EQ (sliders.size(), 9u);
    EXPECT_EQ (heard, expected);
    EXPECT_EQ (heard["Left feedback"], "44.4");

    // Taken off the desktop before the fixture destroys the editor.
    editor->removeFromDesktop();
}

//==============================================================================
TEST_F (EditorTest, EachKnobIsBoundToItsOwnParameter)
{
    // A different place in its range for every parameter, so two swapped bindings would show.
    for (size_t i = 0; i < ParameterTable::parameters.size(); ++i)
        parameterOf (processor, ParameterTable::parameters[i].id).setValueNotifyingHost (0.1f * (float) (i + 1));

    // Normalised values 0.1, 0.2 up to 0.9 were set above in table order, so each knob must show
    // its own parameter's plain value and a swapped binding shows as a mismatch.
    for (const auto& row : ParameterTable::parameters)
    {
        SCOPED_TRACE (row.id);
        auto& parameter = parameterOf (processor, row.id);
        auto& k = knob (row.id);
        EXPECT_EQ (k.getMinimum(), row.minimum);
        EXPECT_EQ (k.getMaximum(), row.maximum);
        EXPECT_EQ (k.getInterval(), (double) row.step);
        EXPECT_FLOAT_EQ ((float) k.getValue(), plainValue (processor, row.id));
        // The text box must show the parameter's own text, not a formatting of the knob's own.
        EXPECT_EQ (textBoxOf (k).getText(), parameter.getCurrentValueAsText());
    }
}

// Records each listener callback as "begin N", "change N" or "end N", with N the parameter index,
// in the order they arrive; processor-wide changes are ignored.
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

    auto& pitchKnob = knob (ids::leftPitch);
    // Kept as text so it can be compared directly with the logged strings.
    const auto index = juce::String (parameterOf (processor, ids::leftPitch).getParameterIndex());
    const juce::Point<float> start (44.0f, 50.0f);
    const auto before = plainValue (processor, ids::leftPitch);

    // The press alone, before any movement, must open the gesture.
    pitchKnob.mouseDown (mouseEvent (pitchKnob, start, start));
    ASSERT_FALSE (log.events.isEmpty());
    EXPECT_EQ (log.events[0], "begin " + index);

    // A drag of 50 pixels upwards, which must raise the pitch.
    pitchKnob.mouseDrag (mouseEvent (pitchKnob, start.translated (0.0f, -50.0f), start));
    pitchKnob.mouseUp (mouseEvent (pitchKnob, start.translated (0.0f, -50.0f), start));
    // Removed before the log is destroyed at the end of the test.
    processor.removeListener (&log);

    const auto after = plainValue (processor, ids::leftPitch);
    EXPECT_GT (after, before);
    EXPECT_FLOAT_EQ (after, (float) pitchKnob.getValue());

    ASSERT_GE (log.events.size(), 3) << log.events.joinIntoString (", ").toStdString();
    EXPECT_EQ (log.events[log.events.size() - 1], "end " + index);

    // Everything between the first and last event must be a change of this same parameter: no
    // other parameter touched and no second gesture begun or ended inside.
    for (int e = 1; e < log.events.size() - 1; ++e)
        EXPECT_EQ (log.events[e], "change " + index);
}

TEST_F (EditorTest, AParameterChangedElsewhereMovesItsKnob)
{
    // Set on the message thread, so the knob is expected to follow at once.
    setPlain (processor, ids::rightFeedback, 42.5f);
    EXPECT_DOUBLE_EQ (knob (ids::rightFeedback).getValue(), 42.5);

    // Automation arrives on the audio thread; the knob follows through the message loop.
    std::thread automation ([this] { setPlain (processor, ids::mix, 25.0f); });
    // Joined first so the write has happened before waiting; the knob can only catch up once
    // queued messages are delivered.
    automation.join();

    EXPECT_TRUE (pumpMessagesUntil ([this] { return knob (ids::mix).getValue() == 25.0; }));
    EXPECT_EQ (textBoxOf (knob (ids::mix)).getText(), parameterOf (processor, ids::mix).getCurrentValueAsText());
}

TEST_F (EditorTest, TypedTextGoesThroughTheParametersConversion)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float expected;
    };

    const Case cases[] {
        { ids::leftLength, "250.4", 250.0f }, // snapped to whole milliseconds
        { ids::leftPitch, "-360", -400.0f },  // pitch moves in 100-cent steps
        { ids::leftFeedback, "12.34", 12.3f },
        { ids::mix, "150", 100.0f },          // clamped to the range
        { ids::rightFine, "-250", -100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& parameter = parameterOf (processor, c.id);
        auto& textBox = textBoxOf (knob (c.id));

        // Synchronous notification, so the typed value is applied before setText returns and the
        // checks below see it.
        textBox.setText (c.typed, juce::sendNotificationSync);

        // The expected plain value comes from the parameter's own parsing and snapping; the knob
        // must reach the same value through that conversion. For "-360", the nearer 100-cent step
        // is -400, 40 away, not -300, 60 away.
        const auto converted = parameter.convertFrom0to1 (parameter.getValueForText (c.typed));
        EXPECT_FLOAT_EQ (plainValue (processor, c.id), converted);
        EXPECT_NEAR (plainValue (processor, c.id), c.expected, 1.0e-4f);
        EXPECT_EQ (textBox.getText(), parameter.getCurrentValueAsText());
    }
}

TEST_F (EditorTest, DoubleClickOrAltClickReturnsTheDefault)
{
    for (const bool altClick : { false, true })
    {
        for (const auto& row : ParameterTable::parameters)
        {
            SCOPED_TRACE (juce::String (row.id) + (altClick ? " alt-click" : " double-click"));
            auto& parameter = parameterOf (processor, row.id);
            // The default in the parameter's own unit, compared below with both the knob and the
            // parameter.
            const auto defaultValue = parameter.convertFrom0to1 (parameter.getDefaultValue());

            // Moved to normalised 0.3 first; the assertion stops a parameter whose default is
            // already there, where going back to the default would prove nothing.
            parameter.setValueNotifyingHost (0.3f);
            ASSERT_NE (plainValue (processor, row.id), defaultValue);

            auto& k = knob (row.id);
            const juce::Point<float> centre (20.0f, 20.0f);

            if (altClick)
            {
                // Alt held with the left button, pressed and released at the same point, so the
                // events do not count as a drag.
                const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
                k.mouseDown (mouseEvent (k, centre, centre, mods));
                k.mouseUp (mouseEvent (k, centre, centre, mods));
            }
            else
            {
                k.mouseDoubleClick (mouseEvent (k, centre, centre));
            }

            EXPECT_FLOAT_EQ (plainValue (processor, row.id), defaultValue);
            EXPECT_DOUBLE_EQ (k.getValue(), defaultValue);
        }
    }
}

//==============================================================================
TEST (EditorReadouts, FormatsValuesAtTheEdgesOfTheParameterSet)
{
    // Lengths show as whole milliseconds with no decimals, at both ends of the range.
    EXPECT_EQ (ReadoutText::length (1.0f), "1 ms");
    EXPECT_EQ (ReadoutText::length (1400.0f), "1400 ms");
    EXPECT_EQ (ReadoutText::length (1300.0f), "1300 ms");

    struct PitchCase
    {
        float pitch, fine;
        const char* shown;
    };

    // The pitch readout adds coarse pitch and fine, both in cents, and shows the sign and one
    // decimal even at zero: -100 + 37 gives "-63.0 cents", 1200 + 100 gives "+1300.0 cents".
    for (const auto& c : { PitchCase { 0.0f, 0.0f, "+0.0 cents" },
                           PitchCase { 1200.0f, 100.0f, "+1300.0 cents" },
                           PitchCase { -2400.0f, -100.0f, "-2500.0 cents" },
                           PitchCase { -100.0f, 37.0f, "-63.0 cents" } })
        EXPECT_EQ (ReadoutText::pitch (c.pitch, c.fine), c.shown);

    // Feedback shows one decimal and a percent sign after "FB", zero included.
    EXPECT_EQ (ReadoutText::feedback (0.0f), "FB 0.0%");
    EXPECT_EQ (ReadoutText::feedback (33.3f), "FB 33.3%");
    EXPECT_EQ (ReadoutText::feedback (95.0f), "FB 95.0%");
}

//==============================================================================
// Sees what the editor asks to have redrawn, without a window.
struct RepaintProbe : juce::CachedComponentImage
{
    // Every rectangle passed to invalidate, in order of arrival.
    std::vector<juce::Rectangle<int>> areas;

    void paint (juce::Graphics&) override {}
    // A whole-component invalidation is accepted but not recorded, so only partial repaint
    // requests show up in areas.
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
    // The editor must itself be a juce::Timer; a reference cast throws std::bad_cast otherwise,
    // failing the test.
    auto& timer = dynamic_cast<juce::Timer&> (*editor);
    EXPECT_TRUE (timer.isTimerRunning());

    // The editor takes ownership of the probe and deletes it, so the raw pointer stays usable only
    // while the editor lives.
    auto* probe = new RepaintProbe();
    editor->setCachedComponentImage (probe);
    // Repaint requests reach the cached image only while the component is visible.
    editor->setVisible (true);

    // One tick called directly must request exactly one area: the readout strip, not the whole
    // editor.
    timer.timerCallback();
    ASSERT_EQ (probe->areas.size(), 1u);
    EXPECT_EQ (probe->areas.front(), juce::Rectangle<int> (72, 82, 816, 94));

    // And the ticks do arrive through the message loop.
    probe->areas.clear();
    // The lambda holds the raw probe pointer, valid because the fixture's editor, its owner,
    // outlives this wait.
    EXPECT_TRUE (pumpMessagesUntil ([probe] { return probe->areas.size() >= 2; }));

    for (const auto& area : probe->areas)
        EXPECT_EQ (area, juce::Rectangle<int> (72, 82, 816, 94));
}

TEST_F (EditorTest, EachReadoutShowsItsOwnParameterInItsOwnPlace)
{
    struct Case
    {
        const char* parameterId;
        float value;
        juce::Rectangle<int> readout;
    };

    // Coarse and fine pitch of a side share one readout, as the pitch readout shows their sum.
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

    // The strip the timer repaints; only pixels inside it are examined, so each change must stay
    // within its own readout rectangle.
    const juce::Rectangle<int> strip (72, 82, 816, 94);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameterId);
        // Snapshots paint the editor directly, so the change shows without waiting for a timer
        // tick.
        const auto before = snapshot();
        setPlain (processor, c.parameterId, c.value);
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
// Sees what happens to the editor's children while the editor is being destroyed.
struct DestructionWitness : juce::Component
{
    // Set only after the witness is added, so look changes during adding are ignored.
    juce::Timer* editorTimer = nullptr;
    // The defaults are the failing answers: if the first look change while still a child never
    // arrives, all three checks in the test fail.
    bool lookChanged = false, timerWasRunning = true, stillDrawnWithKnobLook = true;

    void lookAndFeelChanged() override
    {
        // Only the first change while still a child of the editor tells the order.
        if (editorTimer == nullptr || lookChanged || getParentComponent() == nullptr)
            return;

        // Recorded once, at the first look change while still attached: whether the editor's timer
        // still ran and whether the editor's own look was still in use.
        lookChanged = true;
        timerWasRunning = editorTimer->isTimerRunning();
        stillDrawnWithKnobLook = dynamic_cast<ToviLookAndFeel*> (&getLookAndFeel()) != nullptr;
    }
};

TEST (EditorLifecycle, ClosingStopsTheTimerAndDetachesTheLookFirst)
{
    ToviReverseProcessor processor;
    // Declared outside the editor's scope so it outlives the editor, which removes it as a child
    // on destruction.
    DestructionWitness witness;

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        // Added as a hidden child, which is enough for it to receive look-and-feel changes.
        editor->addChildComponent (witness);
        witness.editorTimer = dynamic_cast<juce::Timer*> (editor.get());
    }

    EXPECT_TRUE (witness.lookChanged);
    EXPECT_FALSE (witness.timerWasRunning);
    EXPECT_FALSE (witness.stillDrawnWithKnobLook);

    // Nothing of the closed editor is left to tick.
    pumpMessagesFor (250);
    // After a quarter second of messages, no tick or callback has brought a closed editor back as
    // the active one.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (EditorLifecycle, OpeningAndClosingAHundredTimesLeaksNothing)
{
    ToviReverseProcessor processor;

    // Runs one full view lifetime: show, paint, one timer tick and a parameter change while open,
    // then release as a wrapper does and deliver whatever messages the closing left queued.
    const auto openPaintAndClose = [&processor]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->setVisible (true);
        editor->createComponentSnapshot (editor->getLocalBounds());
        dynamic_cast<juce::Timer&> (*editor).timerCallback();
        setPlain (processor, ids::leftLength, 500.0f);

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

    // In sanitizer builds the test ends here, so the heap measurement below runs only in plain
    // builds.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    return;
#endif

    const auto heapInUse = []
    {
        // glibc's heap statistics: uordblks counts bytes in allocated heap chunks and hblkhd bytes
        // in separately mapped blocks, so their sum is the memory currently in use.
        const auto info = mallinfo2();
        return (long long) info.uordblks + (long long) info.hblkhd;
    };

    // Taken after the fifty warm-up editors, so cache growth does not count as a leak.
    const auto before = heapInUse();
    long long oneEditor = 0;

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        // Measured while this one editor is alive, as the unit the limit below is set in.
        oneEditor = heapInUse() - before;
    }

    drainMessages();

    for (int i = 0; i < 100; ++i)
        openPaintAndClose();

    // A hundred editors that each left even a hundredth of themselves behind would show.
    ASSERT_GT (oneEditor, 0);
    // The growth over a hundred cycles must stay below one editor's size, so each cycle leaves
    // less than a hundredth of an editor on average. With a 2,000,000-byte editor, cycles each
    // leaving 20,000 bytes reach that size and fail.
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
    // createEditor, unlike createEditorIfNeeded, makes a new editor on every call.
    EXPECT_NE (first.get(), second.get());

    // Both are live views of the same parameters.
    setPlain (processor, ids::leftFine, -42.0f);
    EXPECT_DOUBLE_EQ (knobFor (*first, ids::leftFine).getValue(), -42.0);
    EXPECT_DOUBLE_EQ (knobFor (*second, ids::leftFine).getValue(), -42.0);
}

TEST (EditorLifecycle, AReopenedEditorShowsTheCurrentValues)
{
    ToviReverseProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // The first editor is gone before any value changes, so the next one must read current values
    // when it is made.
    editor.reset();

    const std::pair<const char*, float> values[] { { ids::leftLength, 12.0f },   { ids::leftPitch, 300.0f },
                                                   { ids::leftFine, -7.0f },     { ids::leftFeedback, 19.9f },
                                                   { ids::rightLength, 640.0f }, { ids::rightPitch, -1500.0f },
                                                   { ids::rightFine, 64.0f },    { ids::rightFeedback, 80.1f },
                                                   { ids::mix, 0.0f } };

    for (const auto& [id, value] : values)
        setPlain (processor, id, value);

    editor.reset (processor.createEditor());

    for (const auto& [id, value] : values)
    {
        SCOPED_TRACE (id);
        auto& knob = knobFor (*editor, id);
        // A tolerance, since the knob holds a double while the parameter stores a float that may
        // not exactly equal the decimal written, as with 19.9.
        EXPECT_NEAR (knob.getValue(), value, 1.0e-4);
        EXPECT_EQ (textBoxOf (knob).getText(), parameterOf (processor, id).getCurrentValueAsText());
    }
}
