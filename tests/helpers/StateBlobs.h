#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Saved-state blobs built byte by byte, in the plug-in's own layout: "VC2!", the text's length,
// the text, a zero byte.
namespace testing_helpers
{
inline juce::MemoryBlock blobFromBytes (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return block;
}

inline juce::MemoryBlock blobFromText (const juce::String& xmlText) { return blobFromBytes (xmlText.toStdString()); }

// The text of a blob that has the plug-in's layout.
inline juce::String xmlOf (const juce::MemoryBlock& blob)
{
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

// The same blob with its length field set to this.
inline juce::MemoryBlock withLengthField (juce::MemoryBlock blob, juce::int32 length)
{
    auto* field = static_cast<juce::uint8*> (blob.getData()) + 4;

    for (int i = 0; i < 4; ++i)
        field[i] = (juce::uint8) (((juce::uint32) length >> (8 * i)) & 0xff);

    return blob;
}
} // namespace testing_helpers
