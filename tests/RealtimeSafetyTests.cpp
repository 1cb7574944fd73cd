#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

TEST (RealtimeSafety, ProcessBlockNeverAllocatesWhateverTheParametersDo)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    auto buffer = noiseBuffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (5);
    allocationsCounted = 0;

    for (int block = 0; block < 3000; ++block)
    {
        // Host automation between blocks: every parameter, lengths included, so voices restart.
        for (const auto& parameter : ParameterTable::parameters)
            parameterOf (processor, parameter.id).setValueNotifyingHost (random.nextFloat());

        const int samples = 1 + random.nextInt (256);
        buffer.setSize (2, samples, true, false, true);

        const CountAllocationsOnThisThread counting;
        processor.processBlock (buffer, midi);
    }

    EXPECT_EQ (allocationsCounted.load(), 0);
}

TEST (RealtimeSafety, TheCounterSeesAnAllocation)
{
    allocationsCounted = 0;
    juce::String* probe = nullptr;

    {
        const CountAllocationsOnThisThread counting;
        probe = new juce::String ("a string long enough to need the heap for its text");
    }

    delete probe;
    EXPECT_GT (allocationsCounted.exchange (0), 0);
}
