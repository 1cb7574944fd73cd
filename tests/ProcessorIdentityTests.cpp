/*
 * Checks the processor's fixed identity: its name, that it neither takes nor makes MIDI, a
 * 6-second tail, single precision only, and one stereo input and one stereo output bus with their
 * names. It also checks that the one program ignores program selection and renaming, and that only
 * a stereo-to-stereo layout is accepted, both when checked and when applied.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorIdentity, NameMidiTailAndBuses)
{
    ToviReverseProcessor processor;

    EXPECT_EQ (processor.getName(), "TOVI DORORUV DEVOZ");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    // The tail is compared exactly, so any change to the tail length must be made here too.
    EXPECT_EQ (processor.getTailLengthSeconds(), 6.0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Stereo In");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Stereo Out");
    EXPECT_EQ (processor.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
}

TEST (ProcessorIdentity, SingleProgramNeverChanges)
{
    ToviReverseProcessor processor;

    EXPECT_EQ (processor.getProgramName (0), "D3000 measured");
    // An index beyond the single program still answers with the same name.
    EXPECT_EQ (processor.getProgramName (7), "D3000 measured");

    // Selecting program 3 and renaming program 0 are both expected to have no effect, as the
    // checks below show.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "D3000 measured");
}

TEST (ProcessorIdentity, AcceptsOnlyStereoInAndStereoOut)
{
    using Set = juce::AudioChannelSet;
    const auto none = Set::disabled();

    struct Case
    {
        const char* name;
        juce::Array<Set> inputs;
        juce::Array<Set> outputs;
        bool accepted;
    };

    // Only the first case is accepted; every other case changes the channel set or the bus count
    // on one side.
    const Case cases[] = {
        { "stereo / stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono / stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo / mono", { Set::stereo() }, { Set::mono() }, false },
        { "mono / mono", { Set::mono() }, { Set::mono() }, false },
        { "disabled input", { none }, { Set::stereo() }, false },
        { "disabled output", { Set::stereo() }, { none }, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "no output bus", { Set::stereo() }, {}, false },
        { "two discrete in", { Set::discreteChannels (2) }, { Set::stereo() }, false },
        { "two discrete out", { Set::stereo() }, { Set::discreteChannels (2) }, false },
        { "surround", { Set::create5point1() }, { Set::create5point1() }, false },
    };

    ToviReverseProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }

    // A refused layout is not applied: the buses stay stereo.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses = { Set::mono() };
    mono.outputBuses = { Set::mono() };
    // setBusesLayout returns false for a refused layout, and the check after it shows the layout
    // already in place is unchanged.
    EXPECT_FALSE (processor.setBusesLayout (mono));
    EXPECT_EQ (processor.getChannelLayoutOfBus (true, 0), Set::stereo());
}
