// The state fuzzer's seed blobs and property, run in every build, and the texts it found that the
// framework's XML reader mishandles: what the fuzzer checks on random bytes holds for each seed,
// the check itself notices a broken parameter, and hostile texts neither change nor hang anything.

#include "ParameterIds.h"
#include "StateProperty.h"
#include "helpers/StateBlobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const juce::File corpus { TOVI_STATE_CORPUS };

juce::MemoryBlock blobOf (const char* text) { return testing_helpers::blobFromBytes (text); }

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

// Bytes that are not UTF-8 make the text not well-formed XML: the blob is ignored as a whole.
// The framework's reader would otherwise step over them, and past the end of the text when they
// come last (the two "broken-not-utf8" seeds).
TEST (StateCorpus, TextThatIsNotUtf8ChangesNothing)
{
    const char* const texts[] { "<PARAMETERS><PARAM id=\"mix\" value=\"50\"/>\xff" "abc</PARAMETERS>",
                                "<PARAMETERS><PARAM id=\"mix\" value=\"50\"/><X a=\"\xff" "bcd\"/></PARAMETERS>" };

    for (const auto* text : texts)
    {
        const auto blob = blobOf (text);

        ToviReverseProcessor processor;
        juce::MemoryBlock before, after;
        processor.getStateInformation (before);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.getStateInformation (after);

        EXPECT_EQ (processor.parameterState.getRawParameterValue (ParameterIds::mix)->load(), 100.0f) << text;
        EXPECT_TRUE (after == before) << "the state tree was replaced by " << text;
    }
}

// A restore that never returns hangs the host's whole project load. The framework's reader loops
// forever on a processing instruction followed by text inside an element, so each restore here
// runs in a child process that is given a few seconds.
TEST (StateCorpus, RestoreReturnsWhateverTheText)
{
    const char* const texts[] { "<PARAMETERS><?x?>1</PARAMETERS>",
                                "<PARAMETERS><PARAM id=\"mix\" value=\"50\"/>0<?x?>1</PARAMETERS>" };

    for (const auto* text : texts)
    {
        const auto blob = blobOf (text);

        ToviReverseProcessor processor;
        const auto child = fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            _exit (0);
        }

        int status = 0;
        bool returned = false;

        for (int waited = 0; waited < 500 && ! returned; ++waited)
        {
            returned = waitpid (child, &status, WNOHANG) == child;

            if (! returned)
                juce::Thread::sleep (10);
        }

        if (! returned)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
        }

        EXPECT_TRUE (returned) << "still restoring after 5 s: " << text;
    }
}
