// Reading saved bytes back, on raw bytes and trees alone: which blobs the plug-in ignores and
// why, which files a program may load as a saved state, and the two fixes made to a restored tree.

#include "StateRestore.h"
#include "helpers/StateBlobs.h"

#include <gtest/gtest.h>

using namespace testing_helpers;
using StateRestore::Refusal;

// The blobs' effect on a processor is checked on the same table in StateTests.
TEST (StateRestore, EachBlobIsReadOrRefusedForItsReason)
{
    // Each case carries two separate expectations: the refusal when the blob is restored into the
    // plug-in, and the refusal when it is loaded as a saved file.
    for (const auto& c : blobCases())
    {
        SCOPED_TRACE (c.name);
        const auto reading = StateRestore::read (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_EQ (reading.refusal, c.whenRestored) << StateRestore::describe (reading.refusal);
        // A tree comes back exactly when nothing refused the blob. A refused read yields an
        // invalid tree.
        EXPECT_EQ (reading.tree.isValid(), c.whenRestored == Refusal::none);
        EXPECT_EQ (StateRestore::checkSavedFile (c.blob.getData(), (int) c.blob.getSize()), c.whenLoadedFromFile)
            << StateRestore::describe (StateRestore::checkSavedFile (c.blob.getData(), (int) c.blob.getSize()));
    }
}

TEST (StateRestore, AReadTreeHoldsTheSavedElementsAsTheyWere)
{
    // The tree has a root other than PARAMETERS, an extra attribute, and an unknown parameter with
    // a non-number value. All of them come back as the strings that were written, uninterpreted.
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

    // Only ids in the given list whose value spells NaN (nan, -nan, NaN) become 0. The string inf
    // stays as it is. futureKnob keeps "nan" because it is not in the list. A PARAM without a
    // value gets none, and no child is added or removed, so all six remain.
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
    // The current values are passed unsorted. Only the missing ones are appended, ordered by id
    // byte by byte. Upper-case "Zeta" sorts before any lower-case id, and "leftFeedback" comes
    // before "leftLength". mix is already present, so it keeps 50 rather than 12.5.
    const std::vector<StateRestore::ParameterValue> current {
        { "rightLength", 99.0f }, { "leftLength", 1300.0f }, { "mix", 12.5f }, { "leftFeedback", 0.1f }, { "Zeta", 1.0f },
    };

    StateRestore::appendMissingParameters (tree, current);

    // The 0.1f is widened to double because the appended value is the float 0.1f, not the double
    // 0.1.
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
