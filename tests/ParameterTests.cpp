/*
 * Checks the processor's nine float parameters: their order and host-facing properties, their
 * normalised defaults, how set values snap to the step grid and clamp to the range, and their text
 * in both directions. A minimal processor that holds only a parameter state tests look-up by ID
 * against near-miss strings. The last tests check that each ID reads back its own value, and that
 * ParameterTable's valueAsSet matches the plug-in's own normalised round trip bit for bit. Every
 * test builds a fresh ToviReverseProcessor and reaches parameters through the testing_helpers
 * functions parameterOf, plainValue and setPlain.
 */
#include "ParameterIds.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

using testing_helpers::parameterOf;
using testing_helpers::plainValue;
using testing_helpers::setPlain;

TEST (Parameters, NineInOrderWithTheirRangesAndDefaults)
{
    // One expected parameter: the host must see rows in exactly this order, at the same index in
    // getParameters().
    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        float minimum, maximum, step, defaultValue;
    };

    const Row rows[] = {
        { ParameterIds::leftLength, "Left length", "ms", 1.0f, 1400.0f, 1.0f, 1300.0f },
        { ParameterIds::rightLength, "Right length", "ms", 1.0f, 1400.0f, 1.0f, 1400.0f },
        { ParameterIds::leftPitch, "Left pitch", "cents", -2400.0f, 1200.0f, 100.0f, 0.0f },
        { ParameterIds::rightPitch, "Right pitch", "cents", -2400.0f, 1200.0f, 100.0f, 0.0f },
        { ParameterIds::leftFine, "Left fine", "cents", -100.0f, 100.0f, 1.0f, 0.0f },
        { ParameterIds::rightFine, "Right fine", "cents", -100.0f, 100.0f, 1.0f, 0.0f },
        { ParameterIds::leftFeedback, "Left feedback", "%", 0.0f, 95.0f, 0.1f, 0.0f },
        { ParameterIds::rightFeedback, "Right feedback", "%", 0.0f, 95.0f, 0.1f, 0.0f },
        { ParameterIds::mix, "Mix", "%", 0.0f, 100.0f, 0.1f, 100.0f },
    };

    ToviReverseProcessor processor;
    const auto& parameters = processor.getParameters();
    // The loop below indexes rows by host position, so a count other than nine must stop the test
    // before any out-of-range read.
    ASSERT_EQ (parameters.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& row = rows[i];
        // A null result means that position holds a parameter of another type, which fails here
        // rather than crashing on the member reads below.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (p, nullptr) << row.id;

        EXPECT_EQ (p->getParameterID(), row.id);
        // Each ID carries version hint 1; the host uses the version alongside the ID to tell
        // parameter layouts apart.
        EXPECT_EQ (p->getVersionHint(), 1) << row.id;
        // A maximum length of 100 is far above every name, so the full name is compared
        // untruncated.
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label) << row.id;
        EXPECT_EQ (p->range.start, row.minimum) << row.id;
        EXPECT_EQ (p->range.end, row.maximum) << row.id;
        EXPECT_EQ (p->range.interval, row.step) << row.id;
        EXPECT_EQ (p->range.skew, 1.0f) << row.id;
        // The parameter's own value and the value read by ID must both equal the default, which
        // shows the state's copy starts in step with the parameter.
        EXPECT_EQ (p->get(), row.defaultValue) << row.id;
        EXPECT_EQ (plainValue (processor, row.id), row.defaultValue) << row.id;
        EXPECT_TRUE (p->isAutomatable()) << row.id;
        EXPECT_FALSE (p->isMetaParameter()) << row.id;
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter) << row.id;
    }
}

TEST (Parameters, NormalisedDefaults)
{
    // Expected normalised default, worked out as (default - minimum) / (maximum - minimum) on a
    // linear range (skew 1).
    struct Case
    {
        const char* id;
        float normalised;
    };

    // For example, left length 1300 in 1..1400 gives 1299/1399, and pitch 0 in -2400..1200 gives
    // 2400/3600 = 2/3.
    const Case cases[] = {
        { ParameterIds::leftLength, 1299.0f / 1399.0f },
        { ParameterIds::rightLength, 1.0f },
        { ParameterIds::leftPitch, 2.0f / 3.0f },
        { ParameterIds::rightPitch, 2.0f / 3.0f },
        { ParameterIds::leftFine, 0.5f },
        { ParameterIds::rightFine, 0.5f },
        { ParameterIds::leftFeedback, 0.0f },
        { ParameterIds::rightFeedback, 0.0f },
        { ParameterIds::mix, 1.0f },
    };

    ToviReverseProcessor processor;

    for (const auto& c : cases)
    {
        auto& p = parameterOf (processor, c.id);
        // Both the declared default and the current value are checked, so a parameter that starts
        // away from its default fails.
        EXPECT_FLOAT_EQ (p.getDefaultValue(), c.normalised) << c.id;
        EXPECT_FLOAT_EQ (p.getValue(), c.normalised) << c.id;
    }
}

TEST (Parameters, ValuesSnapToTheGridAndClamp)
{
    struct Case
    {
        const char* id;
        // True means input is already normalised 0..1; false means it is a plain value, converted
        // through convertTo0to1 before being set.
        bool normalised;
        float input;
        float expected;
    };

    // Snapping goes to the nearest step counted from the minimum. Pitch 160 gives (160 + 2400) /
    // 100 = 25.6, which rounds to 26 steps, or 200. Normalised 0.5 on pitch gives -2400 + 0.5 ×
    // 3600 = -600. Out-of-range plain values clamp: 0 becomes 1 ms, and fine 250 becomes 100.
    const Case cases[] = {
        { ParameterIds::leftLength, false, 700.6f, 701.0f },
        { ParameterIds::leftLength, false, 700.4f, 700.0f },
        { ParameterIds::leftLength, false, 0.0f, 1.0f },
        { ParameterIds::leftPitch, false, 160.0f, 200.0f },
        { ParameterIds::leftPitch, false, 140.0f, 100.0f },
        { ParameterIds::leftPitch, true, 0.5f, -600.0f },
        { ParameterIds::leftFeedback, true, 1.0f, 95.0f },
        { ParameterIds::leftFeedback, false, 12.34f, 12.3f },
        { ParameterIds::mix, true, 0.0f, 0.0f },
        { ParameterIds::rightFine, false, 250.0f, 100.0f },
    };

    for (const auto& c : cases)
    {
        // Each case gets a new processor, so no case starts from a value an earlier case left
        // behind.
        ToviReverseProcessor processor;
        auto& p = parameterOf (processor, c.id);
        p.setValueNotifyingHost (c.normalised ? c.input : p.convertTo0to1 (c.input));
        EXPECT_FLOAT_EQ (plainValue (processor, c.id), c.expected) << c.id << " <- " << c.input;
    }
}

TEST (Parameters, TextConversionsBothWays)
{
    ToviReverseProcessor processor;

    struct ToText
    {
        const char* id;
        float value;
        const char* text;
    };

    // The expected text has one decimal place for the 0.1-step parameters and none for the
    // whole-number steps, including negative values.
    const ToText toText[] = {
        { ParameterIds::leftLength, 1300.0f, "1300" },
        { ParameterIds::mix, 100.0f, "100.0" },
        { ParameterIds::leftFeedback, 12.3f, "12.3" },
        { ParameterIds::rightFine, -5.0f, "-5" },
        { ParameterIds::rightPitch, -1200.0f, "-1200" },
    };

    for (const auto& c : toText)
    {
        setPlain (processor, c.id, c.value);
        auto& p = parameterOf (processor, c.id);
        EXPECT_EQ (p.getCurrentValueAsText(), c.text) << c.id;
    }

    struct FromText
    {
        const char* text;
        float value;
    };

    // Parsed text is clamped like any value: 2000 lands on the 1400 maximum, and text with no
    // number lands on the 1 ms minimum.
    const FromText fromText[] = { { "250", 250.0f }, { "2000", 1400.0f }, { "no number", 1.0f } };
    auto& length = parameterOf (processor, ParameterIds::leftLength);

    for (const auto& c : fromText)
    {
        // Cases run in sequence on one parameter, so each expectation holds whatever value the
        // previous case left.
        length.setValueNotifyingHost (length.getValueForText (c.text));
        EXPECT_EQ (plainValue (processor, ParameterIds::leftLength), c.value) << c.text;
    }
}

namespace
{
// A processor with nothing but a parameter state over the given IDs.
class StateOnlyProcessor : public juce::AudioProcessor
{
public:
    // The state is built in the member initialiser from the given IDs and attached to this
    // processor, so the look-up test needs only this constructor.
    explicit StateOnlyProcessor (const std::vector<juce::String>& ids)
        : state (*this, nullptr, "PARAMETERS", layoutOf (ids))
    {
    }

    // Adds one float parameter per ID, in the given order. Each has version 1, a name equal to its
    // ID, range 0..1 and default 0.5.
    static juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (const std::vector<juce::String>& ids)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        for (const auto& id : ids)
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, 0.0f, 1.0f, 0.5f));

        return layout;
    }

    // The overrides below do nothing or return fixed answers; they exist only so the abstract base
    // can be instantiated.
    const juce::String getName() const override { return "state only"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};
} // namespace

// A look-up by ID answers with that ID's parameter, and with none for any other string: IDs that
// share their length and first and last eight bytes, IDs shorter and longer than eight and
// sixteen bytes, an ID and its prefixes and extensions, letters in another case, and multi-byte
// characters; and among them enough numbered IDs that the table grows several times while the
// state is built.
TEST (Parameters, LookUpByIdFindsExactlyThatId)
{
    // Strings chosen to collide on length, on the first or last eight bytes, on prefixes and
    // extensions, and on a multi-byte tail.
    std::vector<juce::String> ids { "a", "ab", "abcdefgh", "abcdefghi", "abcdefghj", "abcdefgh12", "abcdefgh13",
                                    "parameterA", "parameterB", "leftLength", juce::String::fromUTF8 ("gain\xc3\xa9"),
                                    "abcdefghijklmnop", "abcdefgh1ijklmnop", "abcdefgh2ijklmnop" };
    // Adds 100 numbered IDs so the state holds many entries while it is built.
    for (int i = 0; i < 100; ++i)
        ids.push_back ("numbered" + juce::String (i));

    const StateOnlyProcessor processor (ids);

    for (const auto& id : ids)
    {
        const auto* parameter = processor.state.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        EXPECT_EQ (parameter->paramID, id);
        // The juce::String and raw UTF-8 overloads of the value look-up must return the same
        // atomic pointer for each ID.
        EXPECT_EQ (processor.state.getRawParameterValue (id), processor.state.getRawParameterValue (parameter->paramID.toRawUTF8()));
    }

    // Each string differs from some real ID by a single change: case, length, one byte, a leading
    // zero, or an index just past the last.
    for (const char* other : { "", "b", "abc", "abcdefg", "abcdefgk", "abcdefghk", "abcdefgh1", "abcdefgh123", "abcdefgh21",
                               "parameterC", "Parametera", "parametera", "leftLengtH", "leftLengths", "leftLengt", "gain",
                               "gain\xc3\xa8", "gaine", "numbered", "numbered100", "numbered07",
                               "abcdefghijklmnoq", "bbcdefghijklmnop", "abcdefgh3ijklmnop", "abcdefgh1ijklmnopq" })
    {
        EXPECT_EQ (processor.state.getParameter (juce::String::fromUTF8 (other)), nullptr) << other;
        EXPECT_EQ (processor.state.getRawParameterValue (other), nullptr) << other;
    }
}

// The product's nine reads, each by its ID, reach that parameter's value and no other: each is
// set through the host's list to a value no other has, and read back by ID.
TEST (Parameters, EachIdReadsItsOwnValue)
{
    ToviReverseProcessor processor;
    const auto& hostList = processor.getParameters();
    // The host list and the table must have the same length, because row i of the table is read
    // against host parameter i.
    ASSERT_EQ ((size_t) hostList.size(), ParameterTable::parameters.size());
    std::set<float> valuesRead;

    // Sets normalised values 0.05, 0.15 … 0.85, a different one for each position.
    for (int i = 0; i < hostList.size(); ++i)
        hostList[i]->setValueNotifyingHost (0.05f + 0.1f * (float) i);

    for (int i = 0; i < hostList.size(); ++i)
    {
        const auto& row = ParameterTable::parameters[(size_t) i];
        const auto& parameter = dynamic_cast<const juce::RangedAudioParameter&> (*hostList[i]);
        const auto read = processor.parameterState.getRawParameterValue (row.id)->load();

        EXPECT_EQ (parameter.getParameterID(), row.id);
        // The value read by the table's ID must equal the plain value of the host parameter at the
        // same index.
        EXPECT_EQ (read, parameter.convertFrom0to1 (parameter.getValue())) << row.id;
        valuesRead.insert (read);
    }

    // Collects every plain value read, so that two IDs reaching the same value shrink the set
    // below nine.
    EXPECT_EQ (valuesRead.size(), ParameterTable::parameters.size()); // a wrong parameter would show
}

// Builds without the framework (the browser's) hear a value through the table's valueAsSet: it
// must land on the very float the plug-in's own parameter holds after being set to that value,
// for values on and between the steps, halfway between them, and out of range.
TEST (Parameters, TheTablesValueAsSetIsThePluginsToTheBit)
{
    ToviReverseProcessor processor;
    juce::Random random (0x7E1);

    for (const auto& row : ParameterTable::parameters)
    {
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.parameterState.getParameter (row.id));
        ASSERT_NE (parameter, nullptr) << row.id;

        // Probes values 1000 beyond either end, both bounds and the default.
        std::vector<float> values { row.minimum - 1000.0f, row.maximum + 1000.0f, row.minimum, row.maximum, row.defaultValue };
        // Counts the grid steps across the range: feedback gives 95 / 0.1 = 950, and pitch gives
        // 3600 / 100 = 36.
        const int steps = (int) std::lround ((row.maximum - row.minimum) / row.step);

        for (int k = 0; k <= steps; ++k)
        {
            const float onStep = row.minimum + row.step * (float) k;
            // For each step, adds the step itself, the exact midpoint between steps, the float
            // just below that midpoint, and the floats just above and below the step, where
            // rounding is most likely to disagree.
            values.insert (values.end(), { onStep, onStep + row.step * 0.5f, std::nextafter (onStep + row.step * 0.5f, -1.0e9f),
                                           std::nextafter (onStep, 1.0e9f), std::nextafter (onStep, -1.0e9f) });
        }

        // Adds 2000 seeded random values spread over the range widened by 10 on each side, so runs
        // repeat exactly.
        for (int k = 0; k < 2000; ++k)
            values.push_back (row.minimum - 10.0f + random.nextFloat() * (row.maximum - row.minimum + 20.0f));

        int differing = 0;

        for (const float value : values)
        {
            // Setting a parameter stores a normalised value, so the value it holds is the round
            // trip through convertTo0to1 and convertFrom0to1.
            const float plugins = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
            const float tables = row.valueAsSet (value);

            // memcmp compares bit patterns, so 0.0 and -0.0 count as different. Every mismatch is
            // counted, but only the first five are reported.
            if (std::memcmp (&plugins, &tables, sizeof plugins) != 0 && differing++ < 5)
                ADD_FAILURE() << row.id << " set to " << juce::String (value, 9) << ": the plug-in holds " << plugins << ", the table says " << tables;
        }

        EXPECT_EQ (differing, 0) << row.id << " of " << values.size();
    }
}
