#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// Reading a saved state back: pure functions over the saved bytes and the restored tree, so
// every guard can be checked on raw bytes without a processor.
namespace StateRestore
{
// Why a blob restores nothing. The plug-in ignores such a blob and keeps its current values.
enum class Refusal
{
    none,
    noHeader,        // shorter than the header, or no "VC2!" magic
    noText,          // a length field of zero or less, or nothing after the header
    unsafeText,      // bytes the framework's XML reader mishandles: not strict UTF-8, an unfinished
                     // reference, an instruction after the declaration
    notXml,          // the reader finds no element
    repeatedAttribute,
    lengthDoesNotFit, // only for whole files: see checkSavedFile
};

struct Reading
{
    juce::ValueTree tree; // invalid unless refusal is none
    Refusal refusal = Refusal::none;
};

// The tree a blob in the framework's binary XML format holds, as the plug-in restores it.
Reading read (const void* data, int sizeInBytes);

// Whether a file holds a whole saved state that the plug-in restores: stricter than read() in
// that the length field must fit inside the file, where the plug-in reads what there is of a
// longer text. Programs that load state files refuse what this refuses.
Refusal checkSavedFile (const void* data, int sizeInBytes);

// A few words for messages: "no \"VC2!\" header", ...
const char* describe (Refusal);

struct ParameterValue
{
    juce::String id;
    float value;
};

// "nan" reads as a number that every range check lets through; it restores as text that is no
// number does: 0, clamped to the range later. Only children that name a parameter are touched.
void replaceValuesThatAreNotANumber (juce::ValueTree& restored, const std::vector<ParameterValue>& parameters);

// A saved state that lacks some parameters keeps their current values. Writing those values into
// the tree, not only the IDs, means a save straight after the restore carries them too instead
// of losing them to their defaults on the next restore. Appended in ID order.
void appendMissingParameters (juce::ValueTree& restored, const std::vector<ParameterValue>& current);
} // namespace StateRestore
