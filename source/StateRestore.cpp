#include "StateRestore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace StateRestore
{
namespace
{
// The framework's binary XML header: magic, then the text's length, both little-endian.
constexpr juce::uint32 magic = 0x21324356; // "VC2!"
constexpr int headerSize = 8;

bool hasHeader (const void* data, int sizeInBytes)
{
    return data != nullptr && sizeInBytes > headerSize && juce::ByteOrder::littleEndianInt (data) == magic;
}

int declaredLength (const void* data) { return (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)); }

// UTF-8 as XML requires it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isStrictUtf8 (std::string_view text)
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
// element makes it loop forever. This plug-in never writes either.
bool isTextTheXmlReaderHandles (std::string_view text)
{
    if (! isStrictUtf8 (text))
        return false;

    // Every reference is complete, "&name;" or "&#number;".
    constexpr std::string_view referenceCharacters = "#ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    for (auto ampersand = text.find ('&'); ampersand != std::string_view::npos; ampersand = text.find ('&', ampersand + 1))
    {
        const auto end = text.find_first_not_of (referenceCharacters, ampersand + 1);

        if (end == std::string_view::npos || end == ampersand + 1 || text[end] != ';')
            return false;
    }

    // Only the declaration, first in the text, may be a processing instruction.
    const auto firstTag = text.find ('<');
    const auto startsWithDeclaration = firstTag != std::string_view::npos && text.substr (firstTag, 5) == "<?xml";
    const auto searchFrom = startsWithDeclaration ? firstTag + 2 : 0;

    return text.find ("<?", searchFrom) == std::string_view::npos;
}

// Well-formed XML names each attribute once; the framework's reader accepts repeats, which
// would restore one value and save another.
bool namesEachAttributeOnce (const juce::XmlElement& element)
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
} // namespace

Reading read (const void* data, int sizeInBytes)
{
    if (! hasHeader (data, sizeInBytes))
        return { {}, Refusal::noHeader };

    // The framework reads no further than the data, whatever the length field claims.
    const auto length = juce::jmin (sizeInBytes - headerSize, declaredLength (data));

    if (length < 1)
        return { {}, Refusal::noText };

    // Every byte counts, also after a zero byte: the text is copied up to its full length.
    if (! isTextTheXmlReaderHandles ({ static_cast<const char*> (data) + headerSize, (size_t) length }))
        return { {}, Refusal::unsafeText };

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return { {}, Refusal::notXml };

    if (! namesEachAttributeOnce (*xml))
        return { {}, Refusal::repeatedAttribute };

    return { juce::ValueTree::fromXml (*xml), Refusal::none };
}

Refusal checkSavedFile (const void* data, int sizeInBytes)
{
    if (hasHeader (data, sizeInBytes) && declaredLength (data) > sizeInBytes - headerSize)
        return Refusal::lengthDoesNotFit;

    return read (data, sizeInBytes).refusal;
}

const char* describe (Refusal refusal)
{
    switch (refusal)
    {
        case Refusal::none: return "nothing wrong";
        case Refusal::noHeader: return "no \"VC2!\" header";
        case Refusal::noText: return "no text after the header";
        case Refusal::unsafeText: return "text the plug-in does not read";
        case Refusal::notXml: return "no XML element";
        case Refusal::repeatedAttribute: return "an attribute named twice";
        case Refusal::lengthDoesNotFit: return "its length field runs past the end of the file";
    }

    return "unknown";
}

void replaceValuesThatAreNotANumber (juce::ValueTree& restored, const std::vector<ParameterValue>& parameters)
{
    const auto namesParameter = [&parameters] (const juce::String& id)
    { return std::any_of (parameters.begin(), parameters.end(), [&id] (const auto& p) { return p.id == id; }); };

    for (auto child : restored)
        if (namesParameter (child.getProperty ("id").toString()) && child.hasProperty ("value")
            && std::isnan ((double) child.getProperty ("value")))
            child.setProperty ("value", 0.0, nullptr);
}

void appendMissingParameters (juce::ValueTree& restored, const std::vector<ParameterValue>& current)
{
    std::vector<ParameterValue> missing;

    for (const auto& parameter : current)
        if (! restored.getChildWithProperty ("id", parameter.id).isValid())
            missing.push_back (parameter);

    std::sort (missing.begin(), missing.end(), [] (const auto& a, const auto& b) { return a.id.compare (b.id) < 0; });

    for (const auto& parameter : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", parameter.id, nullptr);
        child.setProperty ("value", (double) parameter.value, nullptr);
        restored.appendChild (child, nullptr);
    }
}
} // namespace StateRestore
