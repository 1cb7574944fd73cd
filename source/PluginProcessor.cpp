#include "PluginProcessor.h"

#include "ControlMapping.h"
#include "ParameterIds.h"
#include "PluginEditor.h"

#include <cstring>
#include <string_view>

namespace
{
const juce::String productName { "TOVI DORORUV DEVOZ" };
const juce::String programName { "D3000 measured" };
} // namespace

ToviReverseProcessor::ToviReverseProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Stereo In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Stereo Out", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, juce::Identifier ("PARAMETERS"), makeParameters())
{
}

juce::AudioProcessorValueTreeState::ParameterLayout ToviReverseProcessor::makeParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto add = [&layout] (const char* id,
                                const char* name,
                                float minimum,
                                float maximum,
                                float step,
                                float defaultValue,
                                const char* label)
    {
        const juce::NormalisableRange<float> range (minimum, maximum, step, 1.0f);
        const auto attributes = juce::AudioParameterFloatAttributes().withLabel (juce::String::fromUTF8 (label));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { juce::String::fromUTF8 (id), 1 },
                                                                 juce::String::fromUTF8 (name),
                                                                 range,
                                                                 defaultValue,
                                                                 attributes));
    };

    add (ParameterIds::leftLength, "Left length", 1.0f, 1400.0f, 1.0f, 1300.0f, "ms");
    add (ParameterIds::rightLength, "Right length", 1.0f, 1400.0f, 1.0f, 1400.0f, "ms");
    add (ParameterIds::leftPitch, "Left pitch", -2400.0f, 1200.0f, 100.0f, 0.0f, "cents");
    add (ParameterIds::rightPitch, "Right pitch", -2400.0f, 1200.0f, 100.0f, 0.0f, "cents");
    add (ParameterIds::leftFine, "Left fine", -100.0f, 100.0f, 1.0f, 0.0f, "cents");
    add (ParameterIds::rightFine, "Right fine", -100.0f, 100.0f, 1.0f, 0.0f, "cents");
    add (ParameterIds::leftFeedback, "Left feedback", 0.0f, 95.0f, 0.1f, 0.0f, "%");
    add (ParameterIds::rightFeedback, "Right feedback", 0.0f, 95.0f, 0.1f, 0.0f, "%");
    add (ParameterIds::mix, "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%");

    return layout;
}

const juce::String ToviReverseProcessor::getName() const { return productName; }

//==============================================================================
void ToviReverseProcessor::prepareToPlay (double sampleRate, int)
{
    voices.prepare (sampleRate);
}

void ToviReverseProcessor::releaseResources() {}

float ToviReverseProcessor::readParameter (const char* parameterId) const
{
    // A lookup by ID compares strings but allocates nothing; the value is one atomic load.
    return parameterState.getRawParameterValue (parameterId)->load();
}

void ToviReverseProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&)
{
    using namespace ControlMapping;
    const juce::ScopedNoDenormals noDenormals;

    if (audio.getNumChannels() < 2)
        return;

    const double sampleRate = voices.getSampleRate();
    const int leftLength = lengthInSamples (sampleRate, readParameter (ParameterIds::leftLength));
    const int rightLength = lengthInSamples (sampleRate, readParameter (ParameterIds::rightLength));

    const double leftRatio = speedRatio (readParameter (ParameterIds::leftPitch), readParameter (ParameterIds::leftFine));
    const double rightRatio = speedRatio (readParameter (ParameterIds::rightPitch), readParameter (ParameterIds::rightFine));

    const float leftFeedback = percentToFactor (readParameter (ParameterIds::leftFeedback));
    const float rightFeedback = percentToFactor (readParameter (ParameterIds::rightFeedback));

    const auto gains = mixGains (readParameter (ParameterIds::mix));

    voices.process (audio.getWritePointer (0),
                    audio.getWritePointer (1),
                    audio.getNumSamples(),
                    { leftLength, leftFeedback, leftRatio },
                    { rightLength, rightFeedback, rightRatio },
                    gains);
}

double ToviReverseProcessor::getTailLengthSeconds() const { return 6.0; }

//==============================================================================
bool ToviReverseProcessor::acceptsMidi() const { return false; }
bool ToviReverseProcessor::producesMidi() const { return false; }
bool ToviReverseProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* ToviReverseProcessor::createEditor() { return new ToviReverseEditor (*this); }
bool ToviReverseProcessor::hasEditor() const { return true; }

//==============================================================================
int ToviReverseProcessor::getNumPrograms() { return 1; }
int ToviReverseProcessor::getCurrentProgram() { return 0; }
void ToviReverseProcessor::setCurrentProgram (int) {}
const juce::String ToviReverseProcessor::getProgramName (int) { return programName; }
void ToviReverseProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void ToviReverseProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameterState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// UTF-8 as XML requires it: no overlong forms, no surrogates, nothing above U+10FFFF.
static bool isStrictUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        const int extraBytes = (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 0;
        const uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };

        if (extraBytes == 0 || i + (size_t) extraBytes >= text.size())
            return false;

        uint32_t code = lead & (0x3fu >> extraBytes);

        for (int k = 1; k <= extraBytes; ++k)
        {
            const auto next = (unsigned char) text[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        if (code < smallest[extraBytes] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += (size_t) extraBytes + 1;
    }

    return true;
}

// The framework's XML reader trusts its text: bytes that are not UTF-8 or an unfinished
// reference make it read past the end, and a processing instruction followed by text inside an
// element makes it loop forever.
// This plug-in never writes either, so a blob that holds them is ignored like any other text
// that cannot be read. Blobs whose header is unusable are left to the header checks.
static bool holdsTextTheXmlReaderHandles (const void* data, int sizeInBytes)
{
    if (sizeInBytes < 9)
        return true;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = juce::jmin (sizeInBytes - 8, declaredLength);

    if (length < 1)
        return true;

    // Every byte counts, also after a zero byte: the text is copied up to its full length.
    const std::string_view view (text, (size_t) length);

    if (! isStrictUtf8 (view))
        return false;

    // Every reference is complete, "&name;" or "&#number;": the reader runs past the end of the
    // text after an unfinished one.
    constexpr std::string_view referenceCharacters = "#ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    for (auto ampersand = view.find ('&'); ampersand != std::string_view::npos; ampersand = view.find ('&', ampersand + 1))
    {
        const auto end = view.find_first_not_of (referenceCharacters, ampersand + 1);

        if (end == std::string_view::npos || end == ampersand + 1 || view[end] != ';')
            return false;
    }

    // Only the declaration, first in the text, may be a processing instruction.
    const auto firstTag = view.find ('<');
    const auto startsWithDeclaration = firstTag != std::string_view::npos && view.substr (firstTag, 5) == "<?xml";
    const auto searchFrom = startsWithDeclaration ? firstTag + 2 : 0;

    return view.find ("<?", searchFrom) == std::string_view::npos;
}

// Well-formed XML names each attribute once; the framework's reader accepts repeats, which
// would restore one value and save another.
static bool namesEachAttributeOnce (const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (names.contains (element.getAttributeName (i)))
            return false;

        names.add (element.getAttributeName (i));
    }

    for (auto* child : element.getChildIterator())
        if (! namesEachAttributeOnce (*child))
            return false;

    return true;
}

void ToviReverseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! holdsTextTheXmlReaderHandles (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! namesEachAttributeOnce (*xml))
        return;

    auto restoredState = juce::ValueTree::fromXml (*xml);
    replaceValuesThatAreNotANumber (restoredState);
    appendMissingParameters (restoredState);
    parameterState.replaceState (restoredState);
}

// "nan" reads as a number that every range check lets through; it restores as text that is
// no number does, as 0, clamped to the range.
void ToviReverseProcessor::replaceValuesThatAreNotANumber (juce::ValueTree& restoredState) const
{
    for (auto child : restoredState)
    {
        const auto namesParameter = parameterState.getParameter (child.getProperty ("id").toString()) != nullptr;

        if (namesParameter && child.hasProperty ("value") && std::isnan ((double) child.getProperty ("value")))
            child.setProperty ("value", 0.0, nullptr);
    }
}

// A saved state that lacks some parameters keeps their current values. Writing those values
// into the tree now, rather than only the IDs, means a save straight after this restore
// carries them too instead of losing them to their defaults on the next restore.
void ToviReverseProcessor::appendMissingParameters (juce::ValueTree& restoredState) const
{
    juce::StringArray missingIds;

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! restoredState.getChildWithProperty ("id", withId->getParameterID()).isValid())
                missingIds.add (withId->getParameterID());

    missingIds.sort (false);

    for (const auto& id : missingIds)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", (double) readParameter (id.toRawUTF8()), nullptr);
        restoredState.appendChild (child, nullptr);
    }
}

//==============================================================================
bool ToviReverseProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ToviReverseProcessor(); }
