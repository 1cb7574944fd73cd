// The fuzzer's seed blobs and its property, run in every build: what the fuzzer checks on
// random bytes holds for each seed, and the check itself notices a broken parameter.

#include "ParameterIds.h"
#include "StateProperty.h"

#include <gtest/gtest.h>

namespace
{
const juce::File corpus { TOVI_STATE_CORPUS };

juce::MemoryBlock seed (const char* name)
{
    juce::MemoryBlock bytes;
    corpus.getChildFile (name).loadFileAsData (bytes);
    return bytes;
}
} // namespace

TEST (StateCorpus, EverySeedKeepsTheStateProperty)
{
    const auto seeds = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (seeds.size(), 20);

    for (const auto& file : seeds)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (StateProperty::checkRestoreFrom (bytes.getData(), bytes.getSize()), juce::String())
            << file.getFileName();
    }
}

TEST (StateCorpus, ValidSeedIsWhatAFreshInstanceSaves)
{
    ToviReverseProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    EXPECT_EQ (seed ("valid-default"), saved);
}

TEST (StateCorpus, PropertyCatchesAValueOffItsStepOrOutOfRange)
{
    const std::pair<float, const char*> broken[] { { 12.34f, "off its step" }, { 100.1f, "out of range" },
                                                   { std::nanf (""), "out of range" } };

    for (const auto& [value, complaint] : broken)
    {
        ToviReverseProcessor processor;
        // Behind the parameter's back, as a fault in the restore path would leave it.
        *processor.parameterState.getRawParameterValue (ParameterIds::mix) = value;
        EXPECT_TRUE (StateProperty::checkParameters (processor).contains (complaint)) << value;
    }
}
