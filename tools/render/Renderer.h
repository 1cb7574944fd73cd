#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Playing a file through a plug-in the way a host does, apart from reading the command line.
// Works alike for a hosted bundle and for a processor in this process.
namespace Renderer
{
// The plug-in's parameter with this string ID, or null.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor&, const juce::String& id);

// Sets a plain value through the plug-in's own text-to-value conversion, as a host's value
// entry does, so the plug-in clamps and snaps it. Returns a warning when it did.
juce::String apply (juce::AudioProcessorParameter&, const RenderOptions::Assignment&);

// The plug-in's own state blob, without what a host or wrapper keeps beside it.
juce::MemoryBlock saveState (juce::AudioProcessor&);
void loadState (juce::AudioProcessor&, const juce::MemoryBlock&);

// The parameter list of --help: read from the plug-in, or the tool's own table without one.
juce::String describeParameters (juce::AudioProcessor*);

struct Change
{
    juce::int64 sample; // takes effect from the first block that starts here or later
    juce::AudioProcessorParameter* parameter;
    RenderOptions::Assignment assignment;
};

// What was written, measured before the writer converts it.
struct Levels
{
    juce::int64 samples = 0;         // every channel's
    juce::int64 beyondFullScale = 0; // magnitude over 1.0: an integer format clips these
    float peak = 0.0f;               // the largest magnitude
};

struct Job
{
    juce::AudioProcessor& processor; // prepared for stereo at the reader's rate and blockSize
    juce::AudioFormatReader& reader; // mono or stereo
    juce::AudioFormatWriter& writer; // stereo
    int blockSize = 512;
    juce::int64 tailSamples = 0;
    std::vector<Change> changes; // in time order
    std::function<void (const juce::String&)> warn = [] (const juce::String&) {};
    std::function<void (double)> progress = [] (double) {};
    Levels levels {}; // filled by render()
};

// The input formats this build reads, as --help and errors name them: "WAV, AIFF or FLAC".
juce::String readableFormats();

// One warning for a file written at `bits` (16 or 24: integer, 32: float), or nothing when
// every sample fits: integer output clips beyond full scale; float output keeps such values.
juce::String describeLevels (const Levels&, int bits);

juce::int64 tailSamples (const juce::AudioProcessor&, double sampleRate);

// Streams the input, then the tail as silence, through the processor into the writer.
bool render (Job&, juce::String& error);
} // namespace Renderer
