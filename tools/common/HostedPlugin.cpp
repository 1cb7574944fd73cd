/*
 * Loads a VST3 bundle through the framework's VST3 hosting, the way a host would. load checks the
 * folder, scans it with findTypes, insists on exactly one type and builds it with createInstance
 * on the message thread. prepareStereo fixes a stereo layout and prepares the processor. Only
 * after that should processInBlocks feed it audio, in place and block by block, with an empty MIDI
 * buffer each time. findParameter looks a parameter up by its displayed name, and programLists
 * reads program lists from the VST3 component through IUnitInfo, releasing that interface before
 * it returns.
 */
#include "HostedPlugin.h"

#include <pluginterfaces/vst/ivstunits.h>

namespace HostedPlugin
{
std::vector<juce::PluginDescription> findTypes (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;

#if JUCE_WINDOWS
    // The framework's Windows hosting takes the binary inside the bundle, not the bundle folder.
    format.findAllTypesForFile (found, bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName()).getFullPathName());
#else
    format.findAllTypesForFile (found, bundle.getFullPathName());
#endif

    std::vector<juce::PluginDescription> types;

    // Each description is copied out by value, because the OwnedArray deletes the ones it holds
    // when it goes out of scope.
    for (const auto* description : found)
        types.push_back (*description);

    return types;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                           double sampleRate,
                                                           int blockSize,
                                                           juce::String& error)
{
    // Instances have to be created on the message thread; in debug builds this assertion stops any
    // other caller.
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    juce::VST3PluginFormat format;
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

Loaded load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    Loaded loaded;

    if (! bundle.isDirectory())
    {
        error = "no VST3 bundle at " + bundle.getFullPathName();
        return loaded;
    }

    const auto types = findTypes (bundle);

    // Zero types and several types both fail. A bundle with two types gives "2 plug-in types in
    // <path>, expected one" and no instance.
    if (types.size() != 1)
    {
        error = juce::String ((int) types.size()) + " plug-in types in " + bundle.getFullPathName()
                + ", expected one";
        return loaded;
    }

    loaded.description = types.front();
    loaded.instance = createInstance (loaded.description, sampleRate, blockSize, error);

    // The format can fail without filling in error; this keeps the caller from getting a null
    // instance together with an empty message.
    if (loaded.instance == nullptr && error.isEmpty())
        error = "cannot create an instance of " + loaded.description.name;

    return loaded;
}

bool prepareStereo (juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    // If the layout is refused, the processor is left unprepared and the caller gets false, so it
    // must not process.
    if (! processor.setBusesLayout (stereo))
        return false;

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}

void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 1000 samples with blockSize 512 give blocks of 512 and 488
        // samples.
        const auto length = juce::jmin (blockSize, audio.getNumSamples() - start);
        // The block points into audio's own channel data from start onwards, so processing writes
        // straight back into audio without a copy.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);

        // Cleared before each call so that MIDI the plug-in wrote into the buffer during one block
        // is not handed to the next block.
        midi.clear();
        processor.processBlock (block, midi);
    }
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    // Compares names of up to 1024 characters and returns the first match; returns nullptr when no
    // parameter has that name.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

std::vector<ProgramList> programLists (juce::AudioPluginInstance& instance)
{
    using namespace Steinberg;
    std::vector<ProgramList> lists;

    // For a hosted VST3 plug-in the platform data is its IComponent.
    auto* component = static_cast<FUnknown*> (instance.getPlatformSpecificData());
    Vst::IUnitInfo* units = nullptr;

    // A non-VST3 instance, missing platform data or a component without IUnitInfo all give an
    // empty result rather than an error.
    if (instance.getPluginDescription().pluginFormatName != "VST3" || component == nullptr
        || component->queryInterface (Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)) != kResultOk
        || units == nullptr)
        return lists;

    const auto toString = [] (const Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    };

    for (int32 i = 0; i < units->getProgramListCount(); ++i)
    {
        Vst::ProgramListInfo info {};

        // A list whose info cannot be read is skipped, and the lists after it are still read.
        if (units->getProgramListInfo (i, info) != kResultOk)
            continue;

        ProgramList list { toString (info.name), {} };

        for (int32 program = 0; program < info.programCount; ++program)
        {
            Vst::String128 name {};

            // A program whose name cannot be read is left out, so positions in programs can differ
            // from the plug-in's program indices.
            if (units->getProgramName (info.id, program, name) == kResultOk)
                list.programs.add (toString (name));
        }

        lists.push_back (list);
    }

    // Gives back the reference that queryInterface added.
    units->release();
    return lists;
}
} // namespace HostedPlugin
