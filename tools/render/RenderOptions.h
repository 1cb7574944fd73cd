#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace RenderOptions
{
// The IDs the command line accepts are the plug-in's own (ParameterTable.h).
juce::String knownParameterIds(); // "leftLength, rightLength, ..."

struct Assignment
{
    juce::String id;
    double value = 0.0;
    juce::String text; // as typed, for messages
};

struct TimedAssignment
{
    double seconds = 0.0;
    Assignment assignment;
};

struct Options
{
    juce::File input;
    juce::File output;
    juce::File plugin;
    juce::File loadState;
    juce::File saveState;
    int blockSize = 512;
    int bits = 32;
    bool appendTail = true;
    bool force = false;
    bool help = false;
    std::vector<Assignment> settings;
    std::vector<TimedAssignment> changes; // in time order; equal times keep their command-line order
};

struct Parsed
{
    std::optional<Options> options;
    juce::String error; // one line, when options is empty
};

juce::File defaultPlugin();

// Relative paths are taken from workingDirectory.
Parsed parse (const juce::StringArray& arguments, const juce::File& workingDirectory);

// readableFormats names the input formats of this build: "WAV, AIFF or FLAC".
juce::String usage (const juce::String& readableFormats);
} // namespace RenderOptions
