/*
 * Implements a stereo-only effect whose parameters are built from ParameterTable and held in one
 * AudioProcessorValueTreeState, which the editor also uses. Each processBlock reads every
 * parameter once and maps the values through ControlMapping to sample lengths, speed ratios,
 * feedback factors and mix gains. It then hands the left and right settings to the voices, which
 * prepareToPlay must first have given the sample rate. State is saved as the value tree's XML and
 * restored through StateRestore. StateRestore may refuse the data, or patch it with the current
 * values before it replaces the tree.
 */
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

    // Each table row becomes one float parameter. A skew of 1.0 keeps the range linear, and the
    // step snaps values to the table's resolution.
    for (const auto& parameter : ParameterTable::parameters)
    {
        const juce::NormalisableRange<float> range (parameter.minimum, parameter.maximum, parameter.step, 1.0f);
        const auto attributes = juce::AudioParameterFloatAttributes().withLabel (juce::String::fromUTF8 (parameter.unit));
        // Every ID carries the same version hint 1.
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
    // Only the sample rate is passed on. The block-size argument is ignored, and each call to
    // process gets that block's own sample count.
    voices.prepare (sampleRate);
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
    // Flushing denormals to zero for this block keeps near-silent feedback tails from slowing the
    // arithmetic.
    const juce::ScopedNoDenormals noDenormals;

    // Both channel pointers are needed below. With fewer than two channels the block is left
    // untouched.
    if (audio.getNumChannels() < 2)
        return;

    // Parameters are read once per block, so a change made during a block applies from the next
    // one.
    const double sampleRate = voices.getSampleRate();
    const int leftLength = lengthInSamples (sampleRate, readParameter (ParameterIds::leftLength));
    const int rightLength = lengthInSamples (sampleRate, readParameter (ParameterIds::rightLength));

    const double leftRatio = speedRatio (readParameter (ParameterIds::leftPitch), readParameter (ParameterIds::leftFine));
    const double rightRatio = speedRatio (readParameter (ParameterIds::rightPitch), readParameter (ParameterIds::rightFine));

    const float leftFeedback = percentToFactor (readParameter (ParameterIds::leftFeedback));
    const float rightFeedback = percentToFactor (readParameter (ParameterIds::rightFeedback));

    const auto gains = mixGains (readParameter (ParameterIds::mix));

    voices.process (audio.getWritePointer (0),
                    audio.getWritePointer (1),
                    audio.getNumSamples(),
                    { leftLength, leftFeedback, leftRatio },
                    { rightLength, rightFeedback, rightRatio },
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
    // If createXml yields nothing, destData is left as it was.
    const auto state = parameterState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ToviReverseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto reading = StateRestore::read (data, sizeInBytes);

    // On any refusal the current parameter state is kept unchanged.
    if (reading.refusal != StateRestore::Refusal::none)
        return;

    const auto current = currentParameterValues();
    // Not-a-number values are replaced with the present values first. Parameters absent from the
    // saved data are then added with their present values, so replaceState only ever receives a
    // complete set of numeric values.
    StateRestore::replaceValuesThatAreNotANumber (reading.tree, current);
    StateRestore::appendMissingParameters (reading.tree, current);
    parameterState.replaceState (reading.tree);
}

std::vector<StateRestore::ParameterValue> ToviReverseProcessor::currentParameterValues() const
{
    std::vector<StateRestore::ParameterValue> values;

    // Only ranged parameters carry an ID. Every parameter made by makeParameters is an
    // AudioParameterFloat, which is a ranged parameter.
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.push_back ({ withId->getParameterID(), readParameter (withId->getParameterID().toRawUTF8()) });

    return values;
}

//==============================================================================
bool ToviReverseProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only stereo in with stereo out is accepted, which matches the buses declared in the
    // constructor.
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ToviReverseProcessor(); }
