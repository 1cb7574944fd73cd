// Reading saved bytes back, on raw bytes and trees alone: which blobs the plug-in ignores and
// why, which files a program may load as a saved state, and the two fixes made to a restored tree.

#include "StateRestore.h"
#include "helpers/StateBlobs.h"

#include <gtest/gtest.h>

using namespace testing_helpers;
using StateRestore::Refusal;

namespace
{
const juce::String savedText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
    "<PARAM id=\"leftFeedback\" value=\"0.0\"/><PARAM id=\"mix\" value=\"37.5\"/></PARAMETERS>";

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto value : values)
        block.append (&value, 1);

    return block;
}

juce::MemoryBlock randomBytes (int size, juce::int64 seed)
{
    juce::MemoryBlock block ((size_t) size);
    juce::Random random (seed);

    for (int i = 0; i < size; ++i)
        static_cast<juce::uint8*> (block.getData())[i] = (juce::uint8) random.nextInt (256);

    return block;
}

juce::MemoryBlock concatenated (juce::MemoryBlock first, const juce::MemoryBlock& second)
{
    first.append (second.getData(), second.getSize());
    return first;
}

juce::MemoryBlock firstBytes (const juce::MemoryBlock& blob, size_t count) { return { blob.getData(), count }; }

struct Case
{
    const char* name;
    juce::MemoryBlock blob;
    Refusal whenRestored;   // what the plug-in makes of it
    Refusal whenLoadedFromFile; // what a program loading a state file makes of it
};

std::vector<Case> blobCases()
{
    const auto saved = blobFromText (savedText);
    static const char zeroInside[] = "<PARAMETERS><PARAM id=\"mix\" value=\"4\"/></PARAMETERS>\0\xff";
    const auto withZeroInside = std::string (zeroInside, sizeof zeroInside - 1);

    return {
        { "a saved state", saved, Refusal::none, Refusal::none },
        { "host data after the state", concatenated (saved, bytes ({ 0, 0, 0, 0, 0, 0, 0, 0, 'J', 'U', 'C', 'E' })),
          Refusal::none, Refusal::none },
        { "no zero byte at the end", firstBytes (saved, saved.getSize() - 1), Refusal::none, Refusal::none },
        { "cut in its last element", firstBytes (saved, saved.getSize() - 20), Refusal::notXml, Refusal::lengthDoesNotFit },
        { "length field past the end", withLengthField (saved, 1 << 20), Refusal::none, Refusal::lengthDoesNotFit },
        { "cut inside an element", firstBytes (saved, 90), Refusal::notXml, Refusal::lengthDoesNotFit },
        { "nothing", {}, Refusal::noHeader, Refusal::noHeader },
        { "the header alone", firstBytes (saved, 8), Refusal::noHeader, Refusal::noHeader },
        { "random bytes", randomBytes (300, 7), Refusal::noHeader, Refusal::noHeader },
        { "another plug-in's XML", concatenated (bytes ({ 'V', 'C', '2', '?' }), { static_cast<const char*> (saved.getData()) + 4, saved.getSize() - 4 }),
          Refusal::noHeader, Refusal::noHeader },
        { "length zero", withLengthField (saved, 0), Refusal::noText, Refusal::noText },
        { "length negative", withLengthField (saved, -5), Refusal::noText, Refusal::noText },
        { "no text", blobFromText (""), Refusal::noText, Refusal::noText },
        { "not XML", blobFromText ("mix=50"), Refusal::notXml, Refusal::notXml },
        { "overlong UTF-8", blobFromBytes ("<PARAMETERS><\xc1\xa1/></PARAMETERS>"), Refusal::unsafeText, Refusal::unsafeText },
        { "a surrogate in UTF-8", blobFromBytes ("<PARAMETERS a=\"\xed\xa0\x80\"/>"), Refusal::unsafeText, Refusal::unsafeText },
        { "UTF-8 cut at the end", blobFromBytes ("<PARAMETERS/>\xe2\x82"), Refusal::unsafeText, Refusal::unsafeText },
        { "a bad byte after a zero byte", blobFromBytes (withZeroInside), Refusal::unsafeText, Refusal::unsafeText },
        { "reference cut at the end", blobFromText ("<PARAMETERS><PARAM id=\"mix\" value=\"4\"/>&#x"), Refusal::unsafeText, Refusal::unsafeText },
        { "reference without a name", blobFromText ("<PARAMETERS a=\"&;\"/>"), Refusal::unsafeText, Refusal::unsafeText },
        { "instruction inside an element", blobFromText ("<PARAMETERS><?x?>1</PARAMETERS>"), Refusal::unsafeText, Refusal::unsafeText },
        { "a repeated attribute, nested", blobFromText ("<PARAMETERS><PARAM id=\"mix\" value=\"4\" value=\"\"/></PARAMETERS>"),
          Refusal::repeatedAttribute, Refusal::repeatedAttribute },
    };
}
} // namespace

TEST (StateRestore, EachBlobIsReadOrRefusedForItsReason)
{
    for (const auto& c : blobCases())
    {
        SCOPED_TRACE (c.name);
        const auto reading = StateRestore::read (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_EQ (reading.refusal, c.whenRestored) << StateRestore::describe (reading.refusal);
        EXPECT_EQ (reading.tree.isValid(), c.whenRestored == Refusal::none);
        EXPECT_EQ (StateRestore::checkSavedFile (c.blob.getData(), (int) c.blob.getSize()), c.whenLoadedFromFile)
            << StateRestore::describe (StateRestore::checkSavedFile (c.blob.getData(), (int) c.blob.getSize()));
    }
}

TEST (StateRestore, AReadTreeHoldsTheSavedElementsAsTheyWere)
{
    const auto blob = blobFromText ("<Preset author=\"me\"><PARAM id=\"mix\" value=\"25\"/><PARAM id=\"futureKnob\" value=\"nan\"/></Preset>");
    const auto tree = StateRestore::read (blob.getData(), (int) blob.getSize()).tree;

    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "Preset");
    EXPECT_EQ (tree["author"].toString(), "me");
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0)["id"].toString(), "mix");
    EXPECT_EQ (tree.getChild (0)["value"].toString(), "25");
    EXPECT_EQ (tree.getChild (1)["value"].toString(), "nan");
}

TEST (StateRestore, OnlyParametersValuesThatAreNotANumberBecomeZero)
{
    auto tree = juce::ValueTree::fromXml ("<PARAMETERS>"
                                          "<PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"leftFine\" value=\"-nan\"/>"
                                          "<PARAM id=\"rightFine\" value=\"NaN\"/><PARAM id=\"leftPitch\" value=\"inf\"/>"
                                          "<PARAM id=\"leftLength\"/><PARAM id=\"futureKnob\" value=\"nan\"/>"
                                          "</PARAMETERS>");
    const std::vector<StateRestore::ParameterValue> parameters {
        { "mix", 5.0f }, { "leftFine", 5.0f }, { "rightFine", 5.0f }, { "leftPitch", 5.0f }, { "leftLength", 5.0f },
    };

    StateRestore::replaceValuesThatAreNotANumber (tree, parameters);

    const std::pair<const char*, juce::var> expected[] {
        { "mix", 0.0 }, { "leftFine", 0.0 }, { "rightFine", 0.0 }, { "leftPitch", "inf" }, { "futureKnob", "nan" },
    };

    for (const auto& [id, value] : expected)
        EXPECT_EQ (tree.getChildWithProperty ("id", id)["value"], value) << id;

    EXPECT_FALSE (tree.getChildWithProperty ("id", "leftLength").hasProperty ("value")) << "no value is left to the range";
    EXPECT_EQ (tree.getNumChildren(), 6);
}

TEST (StateRestore, MissingParametersAreAppendedInIdOrderWithTheirCurrentValues)
{
    auto tree = juce::ValueTree::fromXml ("<PARAMETERS><PARAM id=\"mix\" value=\"50\"/></PARAMETERS>");
    const std::vector<StateRestore::ParameterValue> current {
        { "rightLength", 99.0f }, { "leftLength", 1300.0f }, { "mix", 12.5f }, { "leftFeedback", 0.1f }, { "Zeta", 1.0f },
    };

    StateRestore::appendMissingParameters (tree, current);

    const std::pair<const char*, double> expected[] {
        { "mix", 50.0 }, { "Zeta", 1.0 }, { "leftFeedback", (double) 0.1f }, { "leftLength", 1300.0 }, { "rightLength", 99.0 },
    };

    ASSERT_EQ (tree.getNumChildren(), (int) std::size (expected));

    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        EXPECT_EQ (tree.getChild (i).getType().toString(), "PARAM");
        EXPECT_EQ (tree.getChild (i)["id"].toString(), expected[i].first);
        EXPECT_EQ ((double) tree.getChild (i)["value"], expected[i].second) << expected[i].first;
    }

    EXPECT_EQ (tree.getChild (0)["value"].toString(), "50") << "a present parameter is left as it was";
}
