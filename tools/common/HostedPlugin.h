#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// A VST3 bundle loaded through the framework's own VST3 hosting, the way a host loads it.
// Everything here runs on the message thread: instance creation there waits for no loop.
namespace HostedPlugin
{
struct Loaded
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Every plug-in type the bundle publishes, as a host's scan lists them.
std::vector<juce::PluginDescription> findTypes (const juce::File& bundle);

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription&,
                                                           double sampleRate,
                                                           int blockSize,
                                                           juce::String& error);

// The bundle's one plug-in type and an instance of it; no instance and an error when the
// bundle holds no type or more than one, or the instance cannot be made.
Loaded load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

// Stereo in and out at this rate, ready to process blocks of up to blockSize samples.
// Works alike for a hosted instance and for a processor in this process.
bool prepareStereo (juce::AudioProcessor&, double sampleRate, int blockSize);

// Processes the buffer in place in consecutive blocks of at most blockSize samples,
// as a host's audio callback would hand them over.
void processInBlocks (juce::AudioProcessor&, juce::AudioBuffer<float>&, int blockSize);

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor&, const juce::String& name);

struct ProgramList
{
    juce::String name;
    juce::StringArray programs;
};

// The program lists a VST3 host reads through the component's IUnitInfo. The framework's own
// host lists programs only when a plug-in has a program-change parameter, so its
// getNumPrograms does not show them.
std::vector<ProgramList> programLists (juce::AudioPluginInstance&);
} // namespace HostedPlugin
