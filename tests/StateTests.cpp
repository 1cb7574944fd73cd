/*
 * Exercises the processor's save and restore end to end. A fresh save has a fixed byte layout: a
 * four-byte header, a length field, the XML text and a trailing zero. Restores are checked for
 * round trips and repeats, for each shared blob case, and for partial or odd trees. Missing
 * parameters are appended in id order, unknown elements survive a later save, and a length field
 * past the data or non-finite values stay within bounds. Every test builds its own processors, so
 * no state carries over from one test to the next.
 */
#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "helpers/ProcessorHelpers.h"
#include "helpers/StateBlobs.h"

#include <gtest/gtest.h>

using namespace testing_helpers;
namespace ids = ParameterIds;

namespace
{
juce::MemoryBlock save (ToviReverseProcessor& processor) { return saveState (processor); }
void restore (ToviReverseProcessor& processor, const juce::MemoryBlock& block) { restoreState (processor, block); }

// Moves each of the nine parameters off its default, so a restore that drops or resets any of them
// shows up as a difference.
void moveEveryParameter (ToviReverseProcessor& processor)
{
    apply (processor, { 250.0f, 7.0f, -1200.0f, 700.0f, -33.0f, 12.0f, 44.4f, 95.0f, 37.5f });
}
} // namespace

TEST (State, FreshBlobByteForByte)
{
    ToviReverseProcessor processor;
    juce::MemoryBlock block;
    // The block is prefilled with 4096 bytes of 0xee. The size check below then proves that saving
    // replaces both the content and the size, with no stale bytes left behind.
    block.setSize (4096);
    block.fillWith (0xee);
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();
    ASSERT_GT (size, 9u);

    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The little-endian length at bytes 4 to 7 counts only the XML text: size minus the 4-byte
    // header, the 4-byte length field and the trailing zero, hence size - 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    // Parameters appear sorted by id with their defaults, for example leftLength 1300, rightLength
    // 1400 and mix 100.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
        "<PARAM id=\"leftFeedback\" value=\"0.0\"/><PARAM id=\"leftFine\" value=\"0.0\"/>"
        "<PARAM id=\"leftLength\" value=\"1300.0\"/><PARAM id=\"leftPitch\" value=\"0.0\"/>"
        "<PARAM id=\"mix\" value=\"100.0\"/><PARAM id=\"rightFeedback\" value=\"0.0\"/>"
        "<PARAM id=\"rightFine\" value=\"0.0\"/><PARAM id=\"rightLength\" value=\"1400.0\"/>"
        "<PARAM id=\"rightPitch\" value=\"0.0\"/></PARAMETERS>";
    EXPECT_EQ (xmlOf (block), expected);
    EXPECT_EQ (size, (size_t) expected.getNumBytesAsUTF8() + 9) << "nothing after the zero byte";
}

TEST (State, RestoreBringsEveryParameterBackAndIsIdempotent)
{
    ToviReverseProcessor processor;
    moveEveryParameter (processor);
    const auto saved = save (processor);
    const auto savedValues = allValues (processor);

    ToviReverseProcessor other;
    restore (other, saved);
    EXPECT_EQ (allValues (other), savedValues);

    // Two values are moved before the second restore, so it has to overwrite them rather than
    // simply keep what happens to match.
    setPlain (processor, ids::mix, 1.0f);
    setPlain (processor, ids::leftLength, 1.0f);
    restore (processor, saved);
    EXPECT_EQ (allValues (processor), savedValues);

    // Restoring the same blob again changes nothing, and saving afterwards reproduces the original
    // bytes exactly.
    restore (processor, saved);
    EXPECT_EQ (allValues (processor), savedValues);
    EXPECT_EQ (save (processor), saved);
}

// The blobs StateRestoreTests reads on their own: one that is refused changes nothing, one that
// is read restores what it holds and keeps the rest.
TEST (State, EachBlobIsRestoredOrChangesNothing)
{
    for (const auto& c : blobCases())
    {
        SCOPED_TRACE (c.name);
        ToviReverseProcessor processor;
        moveEveryParameter (processor);
        auto expected = allValues (processor);
        const auto blobBefore = save (processor);

        if (c.whenRestored == StateRestore::Refusal::none)
        {
            // For a blob that is read, only the ids listed in savedValues are overwritten. The
            // index is the row's offset in ParameterTable::parameters, which must match the order
            // allValues uses.
            for (const auto& [id, value] : savedValues)
                expected[(size_t) (ParameterTable::find (id) - ParameterTable::parameters.data())] = value;
        }

        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_EQ (allValues (processor), expected);

        // A refused blob must leave even the saved bytes unchanged, not just the parameter values.
        if (c.whenRestored != StateRestore::Refusal::none)
        {
            EXPECT_EQ (save (processor), blobBefore);
        }
    }
}

TEST (State, PartialAndOddTrees)
{
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    struct Case
    {
        const char* name;
        juce::String xml;
        std::vector<std::pair<const char*, float>> expectedValues;
    };

    // Starting from leftPitch -1200 and leftLength 500: an absent parameter keeps its value, so
    // leftPitch stays -1200. A PARAM without a value gives the default 1300. 5000 is clamped to
    // 1200, and 150.4 snaps to the step at 200. Text that is not a number lands on the range
    // minimum, so leftLength gives 1 and mix gives 0. A different root is still read.
    const Case cases[] = {
        { "only mix", head + "<PARAMETERS><PARAM id=\"mix\" value=\"50\"/></PARAMETERS>", { { ids::mix, 50.0f }, { ids::leftPitch, -1200.0f } } },
        { "no value", head + "<PARAMETERS><PARAM id=\"leftLength\"/></PARAMETERS>", { { ids::leftLength, 1300.0f } } },
        { "above range", head + "<PARAMETERS><PARAM id=\"leftPitch\" value=\"5000\"/></PARAMETERS>", { { ids::leftPitch, 1200.0f } } },
        { "between steps", head + "<PARAMETERS><PARAM id=\"leftPitch\" value=\"150.4\"/></PARAMETERS>", { { ids::leftPitch, 200.0f } } },
        { "not a number", head + "<PARAMETERS><PARAM id=\"leftLength\" value=\"loud\"/></PARAMETERS>", { { ids::leftLength, 1.0f } } },
        { "not a number, in range", head + "<PARAMETERS><PARAM id=\"mix\" value=\"x\"/></PARAMETERS>", { { ids::mix, 0.0f } } },
        { "other root", head + "<Preset><PARAM id=\"rightFine\" value=\"-7\"/></Preset>", { { ids::rightFine, -7.0f } } },
    };

    for (const auto& c : cases)
    {
        ToviReverseProcessor processor;
        // These two are moved first so each case shows whether a parameter the text lacks keeps
        // its current value.
        setPlain (processor, ids::leftPitch, -1200.0f);
        setPlain (processor, ids::leftLength, 500.0f);
        restore (processor, blobFromText (c.xml));

        for (const auto& [id, value] : c.expectedValues)
            EXPECT_EQ (plainValue (processor, id), value) << c.name << ": " << id;

        // Whatever the restored text lacked keeps its value, also through a save and a restore.
        const auto saved = save (processor);
        ToviReverseProcessor reopened;
        restore (reopened, saved);
        EXPECT_EQ (allValues (reopened), allValues (processor)) << c.name;

        // Every value sits on its parameter's grid: converting it to 0..1 and back gives the same
        // value exactly.
        for (const auto& row : ParameterTable::parameters)
        {
            const auto value = plainValue (processor, row.id);
            auto& parameter = parameterOf (processor, row.id);
            EXPECT_EQ (parameter.convertFrom0to1 (parameter.convertTo0to1 (value)), value) << c.name << ": " << row.id << " on its grid";
        }
    }
}

TEST (State, MissingParametersAreAppendedInIdOrderWithTheirValues)
{
    ToviReverseProcessor processor;
    setPlain (processor, ids::rightLength, 99.0f);
    // rightLength is set to 99 first, so the appended element must carry the current value rather
    // than the default.
    restore (processor, blobFromText ("<PARAMETERS><PARAM id=\"mix\" value=\"50\"/></PARAMETERS>"));

    const auto tree = processor.parameterState.copyState();
    ASSERT_EQ (tree.getNumChildren(), 9);
    // mix comes first because the restored text held it. The missing parameters follow, sorted by
    // id.
    const char* const expectedOrder[] = { ids::mix, ids::leftFeedback, ids::leftFine, ids::leftLength, ids::leftPitch,
                                          ids::rightFeedback, ids::rightFine, ids::rightLength, ids::rightPitch };

    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (tree.getChild (i).getProperty ("id").toString(), expectedOrder[i]);
        EXPECT_TRUE (tree.getChild (i).hasProperty ("value")) << expectedOrder[i];
    }

    EXPECT_EQ ((float) tree.getChildWithProperty ("id", ids::rightLength).getProperty ("value"), 99.0f);
}

TEST (State, UnknownElementsAndOtherRootsSurviveASave)
{
    ToviReverseProcessor processor;
    // The Preset root, its author attribute and the unknown futureKnob element with its extra
    // attribute all pass through restore and save unchanged. Its nan is kept because futureKnob is
    // not a known parameter.
    restore (processor,
             blobFromText ("<Preset author=\"me\"><PARAM id=\"mix\" value=\"25\"/>"
                           "<PARAM id=\"futureKnob\" value=\"nan\" extra=\"yes\"/></Preset>"));

    const auto text = xmlOf (save (processor));
    EXPECT_TRUE (text.contains ("<Preset author=\"me\">")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"futureKnob\" value=\"nan\" extra=\"yes\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"mix\" value=\"25\"/>")) << text;
    EXPECT_EQ (plainValue (processor, ids::mix), 25.0f);
}

TEST (State, LengthFieldLongerThanTheDataIsCutToWhatIsThere)
{
    ToviReverseProcessor source;
    setPlain (source, ids::mix, 12.5f);
    auto blob = save (source);
    blob.removeSection (blob.getSize() - 1, 1); // no zero byte, and the length now points past the end
    auto* field = static_cast<uint8_t*> (blob.getData()) + 4;
    // Setting the high byte of the little-endian length to 0x10 makes the length at least
    // 0x10000000, far past the data. The restore still reads the XML text that is present.
    field[3] = 0x10;

    ToviReverseProcessor processor;
    restore (processor, blob);
    EXPECT_EQ (plainValue (processor, ids::mix), 12.5f);
}

TEST (State, NonFiniteValuesNeverLeaveTheRange)
{
    // mix ranges from 0 to 100. Every NaN spelling becomes 0, and -inf clamps to 0. inf clamps to
    // 100, and so does 1e999, which overflows to infinity when parsed as a double.
    const std::pair<const char*, float> cases[] = { { "nan", 0.0f }, { "NaN", 0.0f }, { "-nan", 0.0f }, { "inf", 100.0f }, { "-inf", 0.0f }, { "1e999", 100.0f } };

    for (const auto& [text, expected] : cases)
    {
        ToviReverseProcessor processor;
        restore (processor, blobFromText (juce::String ("<PARAMETERS><PARAM id=\"mix\" value=\"") + text + "\"/></PARAMETERS>"));
        EXPECT_EQ (plainValue (processor, ids::mix), expected) << text;
    }
}
