#include "PluginProcessor.h"

#include "ControlMapping.h"
#include "ParameterIds.h"
#include "ParameterTable.h"
#include "PluginEditor.h"
#include "StateRestore.h"

namespace
{
const juce::String productName { "TOVI DORORUV DEVOZ" };
const juce::String programName { "D3000 measured" };

struct VoiceControls
{
    float feedback;
    double ratio;
};

// Both voices hear the same mono sum and never touch each other, so each can run a stretch of
// samples on its own: the result is the same as interleaving them sample by sample.
TOVI_ALWAYS_INLINE void mixVoices (float* left,
                                   float* right,
                                   int numSamples,
                                   ReverseEngine& leftEngine,
                                   VoiceControls leftControls,
                                   ReverseEngine& rightEngine,
                                   VoiceControls rightControls,
                                   ControlMapping::MixGains gains)
{
    constexpr int stretch = 256;
    float mono[stretch];
    float outLeft[stretch];
    float outRight[stretch];

    for (int first = 0; first < numSamples; first += stretch)
    {
        const int count = std::min (stretch, numSamples - first);
        float* blockLeft = left + first;
        float* blockRight = right + first;

        for (int n = 0; n < count; ++n)
            mono[n] = (blockLeft[n] + blockRight[n]) * 0.5f;

        leftEngine.processBlock (mono, outLeft, count, leftControls.feedback, leftControls.ratio);
        rightEngine.processBlock (mono, outRight, count, rightControls.feedback, rightControls.ratio);

        for (int n = 0; n < count; ++n)
        {
            const float wetLeft = gains.wet * outLeft[n];
            const float wetRight = gains.wet * outRight[n];
            blockLeft[n] = std::fma (gains.dry, blockLeft[n], wetLeft);
            blockRight[n] = std::fma (gains.dry, blockRight[n], wetRight);
        }
    }
}
void mixVoicesPortable (float* left, float* right, int numSamples, ReverseEngine& leftEngine, VoiceControls leftControls, ReverseEngine& rightEngine, VoiceControls rightControls, ControlMapping::MixGains gains)
{
    mixVoices (left, right, numSamples, leftEngine, leftControls, rightEngine, rightControls, gains);
}

TOVI_WITH_FMA void mixVoicesWithFma (float* left, float* right, int numSamples, ReverseEngine& leftEngine, VoiceControls leftControls, ReverseEngine& rightEngine, VoiceControls rightControls, ControlMapping::MixGains gains)
{
    mixVoices (left, right, numSamples, leftEngine, leftControls, rightEngine, rightControls, gains);
}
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

    for (const auto& parameter : ParameterTable::parameters)
    {
        const juce::NormalisableRange<float> range (parameter.minimum, parameter.maximum, parameter.step, 1.0f);
        const auto attributes = juce::AudioParameterFloatAttributes().withLabel (juce::String::fromUTF8 (parameter.unit));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { juce::String::fromUTF8 (parameter.id), 1 },
                                                                 juce::String::fromUTF8 (parameter.name),
                                                                 range,
                                                                 parameter.defaultValue,
                                                                 attributes));
    }

    return layout;
}

const juce::String ToviReverseProcessor::getName() const { return productName; }

//==============================================================================
void ToviReverseProcessor::prepareToPlay (double sampleRate, int)
{
    leftEngine.prepare (sampleRate);
    rightEngine.prepare (sampleRate);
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

    leftEngine.setLengthSamples (lengthInSamples (leftEngine.getSampleRate(), readParameter (ParameterIds::leftLength)));
    rightEngine.setLengthSamples (lengthInSamples (rightEngine.getSampleRate(), readParameter (ParameterIds::rightLength)));

    const double leftRatio = speedRatio (readParameter (ParameterIds::leftPitch), readParameter (ParameterIds::leftFine));
    const double rightRatio = speedRatio (readParameter (ParameterIds::rightPitch), readParameter (ParameterIds::rightFine));

    const float leftFeedback = percentToFactor (readParameter (ParameterIds::leftFeedback));
    const float rightFeedback = percentToFactor (readParameter (ParameterIds::rightFeedback));

    const auto gains = mixGains (readParameter (ParameterIds::mix));

    const auto mix = processorHasFusedMultiplyAdd() ? mixVoicesWithFma : mixVoicesPortable;
    mix (audio.getWritePointer (0),
         audio.getWritePointer (1),
         audio.getNumSamples(),
         leftEngine,
         { leftFeedback, leftRatio },
         rightEngine,
         { rightFeedback, rightRatio },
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

void ToviReverseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto reading = StateRestore::read (data, sizeInBytes);

    if (reading.refusal != StateRestore::Refusal::none)
        return;

    const auto current = currentParameterValues();
    StateRestore::replaceValuesThatAreNotANumber (reading.tree, current);
    StateRestore::appendMissingParameters (reading.tree, current);
    parameterState.replaceState (reading.tree);
}

std::vector<StateRestore::ParameterValue> ToviReverseProcessor::currentParameterValues() const
{
    std::vector<StateRestore::ParameterValue> values;

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.push_back ({ withId->getParameterID(), readParameter (withId->getParameterID().toRawUTF8()) });

    return values;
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
