/*
 * Drives a plug-in the way a host would to render an audio file, whether it is hosted from a VST3
 * bundle or runs in this process. render reads the input in fixed blocks, applies due timed
 * parameter changes at block starts, processes each block, measures its levels and writes it, then
 * goes on through a tail of silence. Parameters are found by string ID or, for a hosted bundle, by
 * the 31-bit hash that stands for that ID. Values pass through the plug-in's own text conversion,
 * so the plug-in clamps and snaps them. State is handled as the plug-in's own blob, with the
 * host's XML wrapping removed on save and rebuilt on load for VST3 bundles.
 */
#include "Renderer.h"

#include "ParameterTable.h"

#include <cmath>
#include <cstring>

namespace Renderer
{
namespace
{
// The framework's VST3 hosting keeps a plug-in's state as XML holding the component's and the
// controller's streams; the plug-in's own blob is the component's stream.
bool isHostedVst3 (juce::AudioProcessor& processor)
{
    // Only a hosted instance carries a plug-in description. A processor in this process is not an
    // AudioPluginInstance, so its blob passes through unwrapped.
    const auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&processor);
    return instance != nullptr && instance->getPluginDescription().pluginFormatName == "VST3";
}

// Behind the plug-in's blob the framework's VST3 wrapper appends its own private data (the
// bypass state): 8 zero bytes, the data, its size as 8 bytes, then this marker.
void removeWrapperData (juce::MemoryBlock& component)
{
    static constexpr char marker[] = "JUCEPrivateData";
    // sizeof counts the terminating NUL, hence the -1 for the compared length.
    constexpr size_t markerSize = sizeof (marker) - 1;
    const auto* bytes = static_cast<const char*> (component.getData());
    const auto size = component.getSize();

    // Fewer bytes than the marker plus 8 zero bytes and 8 size bytes, or no marker at the end,
    // means there is no wrapper data, so the blob is left whole.
    if (size < markerSize + 16 || std::memcmp (bytes + size - markerSize, marker, markerSize) != 0)
        return;

    juce::uint64 privateSize = 0;
    // The size sits just before the marker and is stored little-endian, hence the swap on
    // big-endian machines.
    std::memcpy (&privateSize, bytes + size - markerSize - 8, 8);
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

    // Refuses a size field larger than the bytes in front of it. For example, size 100, a 15-byte
    // marker and 5 private bytes leave 100 - 15 - 16 - 5 = 64 bytes of plug-in data.
    if (privateSize <= size - markerSize - 16)
        component.setSize (size - markerSize - 16 - (size_t) privateSize);
}

// Adds into levels across calls; render resets it once before the first block.
void measure (const juce::AudioBuffer<float>& block, Levels& levels)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);

        for (int n = 0; n < block.getNumSamples(); ++n)
        {
            const auto magnitude = std::abs (samples[n]);
            levels.peak = juce::jmax (levels.peak, magnitude);

            // Exactly 1.0 is full scale and is not counted; only strictly greater magnitudes are.
            if (magnitude > 1.0f)
                ++levels.beyondFullScale;
        }
    }

    // Counts every channel, so a stereo block of 10 samples adds 20.
    levels.samples += (juce::int64) block.getNumChannels() * block.getNumSamples();
}

juce::String numberText (float value, int decimals)
{
    // With zero decimals the value is rounded to a whole number, so 49.6 shows as 50.
    return decimals > 0 ? juce::String (value, decimals) : juce::String (juce::roundToInt (value));
}

juce::String parameterLine (const juce::String& id,
                            const juce::String& name,
                            const juce::String& minimum,
                            const juce::String& maximum,
                            const juce::String& unit,
                            const juce::String& defaultText)
{
    // paddedRight only pads, so a value longer than its column pushes the later columns right
    // instead of being cut.
    return "  " + id.paddedRight (' ', 15) + name.paddedRight (' ', 16)
           + (minimum + " .. " + maximum + " " + unit).paddedRight (' ', 22) + "default " + defaultText + "\n";
}
} // namespace

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    // A VST3 host sees a number for each parameter: the wrapper's hash of the string ID,
    // kept to 31 bits.
    const auto hash = (juce::uint32) id.hashCode() & 0x7fffffffu;

    for (auto* parameter : processor.getParameters())
    {
        // The string ID is tried first, which is the match for a processor running in this
        // process.
        if (const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID == id)
                return parameter;

        if (const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        {
            const auto number = hosted->getParameterID();

            // A hosted parameter's ID is its number as text. Only all-digit IDs are compared, and
            // they are masked to 31 bits the same way as the hash.
            if (number.containsOnly ("0123456789") && ((juce::uint32) number.getLargeIntValue() & 0x7fffffffu) == hash)
                return parameter;
        }
    }

    return nullptr;
}

juce::String apply (juce::AudioProcessorParameter& parameter, const RenderOptions::Assignment& assignment)
{
    // "%.17g" keeps every significant digit of the double, so the plug-in parses the value that
    // was typed; 50 is passed as "50".
    const auto normalised = parameter.getValueForText (juce::String::formatted ("%.17g", assignment.value));
    parameter.setValueNotifyingHost (normalised);

    const auto text = parameter.getText (normalised, 64);
    const auto result = text.getDoubleValue();

    // The value is read back as the plug-in displays it. Any difference, even display rounding
    // such as 49.99 for 50, produces a warning.
    if (result == assignment.value)
        return {};

    // Range is judged from the texts at normalised 0 and 1. For a range of 0 to 100, mix=150 is
    // reported as clamped, while a value the plug-in rounds inside the range is reported as
    // snapped.
    const auto outOfRange = assignment.value < parameter.getText (0.0f, 64).getDoubleValue()
                            || assignment.value > parameter.getText (1.0f, 64).getDoubleValue();
    const auto unit = parameter.getLabel().isEmpty() ? juce::String() : " " + parameter.getLabel();
    return assignment.id + "=" + assignment.text + (outOfRange ? " is out of range; clamped to " : " snapped to ")
           + text + unit;
}

juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    if (! isHostedVst3 (processor))
        return state;

    juce::MemoryBlock component;

    // The host's state is XML in binary form. If it is unreadable or has no IComponent element,
    // the component stays empty and removeWrapperData leaves it so.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (const auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    removeWrapperData (component);
    return component;
}

void loadState (juce::AudioProcessor& processor, const juce::MemoryBlock& blob)
{
    if (! isHostedVst3 (processor))
    {
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        return;
    }

    // Without the controller's part the host hands the controller the component's state.
    juce::XmlElement state ("VST3PluginState");
    // Uses the same element name that saveState reads, so a blob saved by this tool loads back the
    // same way.
    state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    processor.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

juce::String describeParameters (juce::AudioProcessor* processor)
{
    juce::String text;

    // Rows follow the tool's table rather than the plug-in's own parameter order, so IDs the
    // plug-in lacks are still listed.
    for (const auto& known : ParameterTable::parameters)
    {
        if (processor == nullptr)
        {
            text += parameterLine (known.id, known.name, numberText (known.minimum, known.decimals()),
                                   numberText (known.maximum, known.decimals()), known.unit,
                                   numberText (known.defaultValue, known.decimals()));
        }
        else if (const auto* parameter = findParameter (*processor, known.id))
        {
            // Range and default come from the plug-in's text at 0, at 1 and at its default value,
            // so they appear in its own display format.
            text += parameterLine (known.id, parameter->getName (64), parameter->getText (0.0f, 64),
                                   parameter->getText (1.0f, 64), parameter->getLabel(),
                                   parameter->getText (parameter->getDefaultValue(), 64));
        }
        else
        {
            text += "  " + juce::String (known.id).paddedRight (' ', 15) + "(not in this plug-in)\n";
        }
    }

    return text;
}

juce::String readableFormats()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::StringArray names;

    // The framework names them "WAV file", "Ogg-Vorbis file", ...
    for (const auto* format : formats)
        names.add (format->getFormatName().upToLastOccurrenceOf (" file", false, false).replaceCharacter ('-', ' '));

    // The last name is split off to be joined with "or". With a single format, only its name is
    // returned.
    const auto last = names[names.size() - 1];
    names.remove (names.size() - 1);
    return names.isEmpty() ? last : names.joinIntoString (", ") + " or " + last;
}

juce::String describeLevels (const Levels& levels, int bits)
{
    // Nothing to report when no sample exceeds full scale; a peak of exactly 1.0 is within it.
    if (levels.peak <= 1.0f)
        return {};

    // The plus sign is written out because a peak above 1.0 always gives a positive decibel
    // figure; for example, 1.5 gives about +3.52 dBFS.
    const auto peak = juce::String (levels.peak, 3) + " (+" + juce::String (juce::Decibels::gainToDecibels (levels.peak), 2) + " dBFS)";

    // Only 32 is treated as float output, which keeps over-range values. Any other bits value
    // takes the clipping message.
    if (bits == 32)
        return "the output peaks at " + peak + ", over full scale; the float file keeps the values as they are";

    return juce::String (levels.beyondFullScale) + " of " + juce::String (levels.samples) + " samples went beyond full scale and were clipped in the "
           + juce::String (bits) + "-bit output; peak " + peak;
}

juce::int64 tailSamples (const juce::AudioProcessor& processor, double sampleRate)
{
    const auto seconds = processor.getTailLengthSeconds();
    // Infinite or non-positive tail lengths give 0. For example, 1.5 s at 48000 Hz gives 72000
    // samples.
    return std::isfinite (seconds) && seconds > 0.0 ? (juce::int64) std::llround (seconds * sampleRate) : 0;
}

bool render (Job& job, juce::String& error)
{
    const auto inputLength = job.reader.lengthInSamples;
    const auto total = inputLength + job.tailSamples;
    job.levels = {};
    // One stereo buffer of blockSize is reused, and each block below is a view of its first length
    // samples.
    juce::AudioBuffer<float> buffer (2, job.blockSize);
    juce::MidiBuffer midi;
    size_t nextChange = 0;

    for (juce::int64 start = 0; start < total; start += job.blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 gives 512 and then 488.
        const auto length = (int) std::min<juce::int64> (job.blockSize, total - start);

        // Like a host without sample-accurate automation: a change waits for the next block.
        for (; nextChange < job.changes.size() && job.changes[nextChange].sample <= start; ++nextChange)
        {
            const auto& change = job.changes[nextChange];
            const auto warning = apply (*change.parameter, change.assignment);

            if (warning.isNotEmpty())
                job.warn (warning);
        }

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, length);
        // Cleared so that tail blocks, and the unread part of a block at the input's end, start as
        // silence.
        block.clear();

        // A mono reader fills both channels.
        const auto fromInput = (int) juce::jlimit<juce::int64> (0, length, inputLength - start);

        if (fromInput > 0 && ! job.reader.read (&block, 0, fromInput, start, true, true))
        {
            error = "cannot read the input at sample " + juce::String (start);
            return false;
        }

        // Cleared before each block so that events left in the buffer by the previous processBlock
        // are not passed in again.
        midi.clear();
        job.processor.processBlock (block, midi);
        measure (block, job.levels);

        if (! job.writer.writeFromAudioSampleBuffer (block, 0, length))
        {
            error = "cannot write the output (is the disk full?)";
            return false;
        }

        // Reports the fraction of total done, reaching 1.0 on the last block. When total is 0 the
        // loop never runs and progress is never called.
        job.progress ((double) (start + length) / (double) total);
    }

    return true;
}
} // namespace Renderer
