/*
 * Test helpers that build and damage saved-state blobs in the plug-in's layout. Valid blobs come
 * from blobFromBytes or blobFromText, and the other helpers each take a blob by value and return a
 * changed copy: cut, extended, re-lengthed or with one byte replaced. blobCases combines them into
 * named inputs, each paired with the StateRestore refusal that restoring it and loading it from a
 * file must give.
 */
#pragma once

#include "StateRestore.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>
#include <vector>

// Saved-state blobs built byte by byte, in the plug-in's own layout: "VC2!", the text's length,
// the text, a zero byte.
namespace testing_helpers
{
// Takes raw bytes, so invalid UTF-8 and zero bytes inside the text reach the blob unchanged. The
// length is a 32-bit little-endian int, so "ab" gives 4 + 4 + 2 + 1 = 11 bytes.
inline juce::MemoryBlock blobFromBytes (const std::string& text)
{
    juce::MemoryBlock block;
    // With false the stream writes from the block's start rather than appending.
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    // Flushing trims the block to the bytes written, so the returned block has no spare capacity
    // counted in its size.
    out.flush();
    return block;
}

// The text goes through as UTF-8.
inline juce::MemoryBlock blobFromText (const juce::String& xmlText) { return blobFromBytes (xmlText.toStdString()); }

// The text of a blob that has the plug-in's layout.
inline juce::String xmlOf (const juce::MemoryBlock& blob)
{
    // Skips the 8 header bytes and drops the final zero byte: an 11-byte blob of "ab" gives 11 - 9
    // = 2 characters. The blob must be at least 9 bytes and end with that zero byte, or a text
    // byte is lost.
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

// The same blob with its length field set to this.
inline juce::MemoryBlock withLengthField (juce::MemoryBlock blob, juce::int32 length)
{
    // The length field sits after the 4-byte magic value.
    auto* field = static_cast<juce::uint8*> (blob.getData()) + 4;

    // Writes little-endian, as writeInt does: 1 << 20 becomes 00 00 10 00, and -5 becomes FB FF FF
    // FF through the unsigned cast.
    for (int i = 0; i < 4; ++i)
        field[i] = (juce::uint8) (((juce::uint32) length >> (8 * i)) & 0xff);

    return blob;
}

// Each value adds one byte, taken from the first byte of its int's storage.
inline juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto value : values)
        block.append (&value, 1);

    return block;
}

// The same seed gives the same bytes on every run, so a failing case repeats.
inline juce::MemoryBlock randomBytes (int size, juce::int64 seed)
{
    juce::MemoryBlock block ((size_t) size);
    juce::Random random (seed);

    for (int i = 0; i < size; ++i)
        static_cast<juce::uint8*> (block.getData())[i] = (juce::uint8) random.nextInt (256);

    return block;
}

inline juce::MemoryBlock concatenated (juce::MemoryBlock first, const juce::MemoryBlock& second)
{
    first.append (second.getData(), second.getSize());
    return first;
}

// count must not exceed the blob's size.
inline juce::MemoryBlock firstBytes (const juce::MemoryBlock& blob, size_t count) { return { blob.getData(), count }; }

// offset must lie inside the blob; the caller's blob is untouched because this one is a copy.
inline juce::MemoryBlock withByte (juce::MemoryBlock blob, size_t offset, juce::uint8 value)
{
    static_cast<juce::uint8*> (blob.getData())[offset] = value;
    return blob;
}

// A saved state that holds two parameters; a blob read from it restores these, and the other
// parameters keep their values.
inline const juce::String savedText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                                      "<PARAM id=\"leftFeedback\" value=\"0.0\"/><PARAM id=\"mix\" value=\"62.5\"/></PARAMETERS>";
// The values a restore of savedText must give, in the same order as its PARAM elements.
inline const std::pair<const char*, float> savedValues[] { { "leftFeedback", 0.0f }, { "mix", 62.5f } };

// Blobs a host or a file may hand the plug-in, with what reading them must give. The plug-in
// restores what is not refused and keeps its values otherwise; a program that loads state files
// is stricter about the length field.
struct BlobCase
{
    // Printed to tell the cases apart when one fails.
    const char* name;
    juce::MemoryBlock blob;
    // The refusal the plug-in's own restore must report; none means the state is applied.
    StateRestore::Refusal whenRestored;
    // The refusal the file loader must report; it differs only where the length field does not
    // match the bytes present.
    StateRestore::Refusal whenLoadedFromFile;
};

inline std::vector<BlobCase> blobCases()
{
    using StateRestore::Refusal;
    // Most cases start from this valid blob and change one thing.
    const auto saved = blobFromText (savedText);
    static const char zeroInside[] = "<PARAMETERS><PARAM id=\"mix\" value=\"4\"/></PARAMETERS>\0\xff";
    // Dropping one byte removes only the literal's terminator, so the zero byte and the byte after
    // it both stay in the text.
    const auto withZeroInside = std::string (zeroInside, sizeof zeroInside - 1);

    return {
        { "a saved state", saved, Refusal::none, Refusal::none },
        { "host data after the state", concatenated (saved, bytesOf ({ 0, 0, 0, 0, 0, 0, 0, 0, 'J', 'U', 'C', 'E' })),
          Refusal::none, Refusal::none },
        { "no zero byte at the end", firstBytes (saved, saved.getSize() - 1), Refusal::none, Refusal::none },
        { "cut in its last element", firstBytes (saved, saved.getSize() - 20), Refusal::notXml, Refusal::lengthDoesNotFit },
        { "length field past the end", withLengthField (saved, 1 << 20), Refusal::none, Refusal::lengthDoesNotFit },
        { "cut inside an element", firstBytes (saved, 90), Refusal::notXml, Refusal::lengthDoesNotFit },
        { "text cut inside an element", blobFromText (savedText.substring (0, savedText.indexOf ("mix") + 2)),
          Refusal::notXml, Refusal::notXml },
        { "nothing", {}, Refusal::noHeader, Refusal::noHeader },
        { "the header alone", firstBytes (saved, 8), Refusal::noHeader, Refusal::noHeader },
        { "random bytes", randomBytes (300, 7), Refusal::noHeader, Refusal::noHeader },
        { "magic byte 0", withByte (saved, 0, 0x57), Refusal::noHeader, Refusal::noHeader },
        { "magic byte 1", withByte (saved, 1, 0x00), Refusal::noHeader, Refusal::noHeader },
        { "magic byte 2", withByte (saved, 2, 0x33), Refusal::noHeader, Refusal::noHeader },
        { "another plug-in's XML", withByte (saved, 3, '?'), Refusal::noHeader, Refusal::noHeader },
        { "length zero", withLengthField (saved, 0), Refusal::noText, Refusal::noText },
        { "length negative", withLengthField (saved, -5), Refusal::noText, Refusal::noText },
        { "no text", blobFromText (""), Refusal::noText, Refusal::noText },
        { "not XML", blobFromText ("mix=50"), Refusal::notXml, Refusal::notXml },
        { "overlong UTF-8", blobFromBytes ("<PARAMETERS><PARAM id=\"mix\" value=\"4\"/><\xc1\xa1/></PARAMETERS>"),
          Refusal::unsafeText, Refusal::unsafeText },
        { "a surrogate in UTF-8", blobFromBytes ("<PARAMETERS a=\"\xed\xa0\x80\"/>"), Refusal::unsafeText, Refusal::unsafeText },
        { "UTF-8 cut at the end", blobFromBytes ("<PARAMETERS><PARAM id=\"mix\" value=\"4\"/></PARAMETERS>\xe2\x82"),
          Refusal::unsafeText, Refusal::unsafeText },
        { "a bad byte after a zero byte", blobFromBytes (withZeroInside), Refusal::unsafeText, Refusal::unsafeText },
        { "reference cut at the end", blobFromText ("<PARAMETERS><PARAM id=\"mix\" value=\"4\"/>&#x"),
          Refusal::unsafeText, Refusal::unsafeText },
        { "reference without a name", blobFromText ("<PARAMETERS a=\"&;\"/>"), Refusal::unsafeText, Refusal::unsafeText },
        { "instruction inside an element", blobFromText ("<PARAMETERS><PARAM id=\"mix\" value=\"4\"/><?x?>1</PARAMETERS>"),
          Refusal::unsafeText, Refusal::unsafeText },
        { "a repeated attribute, nested", blobFromText ("<PARAMETERS><PARAM id=\"mix\" value=\"4\" value=\"\"/></PARAMETERS>"),
          Refusal::repeatedAttribute, Refusal::repeatedAttribute },
    };
}
} // namespace testing_helpers
