/*
 * Declares a JUCE audio effect that holds a StereoVoices pair, with left and right ReverseEngine
 * voices, and keeps its controls in an AudioProcessorValueTreeState built by makeParameters. The
 * engines are exposed read-only, and the voices mutably, so tests can drive each instruction set.
 * Parameter values are collected as StateRestore::ParameterValue lists, the form the restore
 * helpers take when filling in missing parameters or replacing NaN values.
 */
#pragma once

#include "StateRestore.h"
#include "StereoVoices.h"

#include <juce_audio_processors/juce_audio_processors.h>

class ToviReverseProcessor : public juce::AudioProcessor
{
public:
    ToviReverseProcessor();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameterState;

    // Returns references into voices, so they stay valid only while this processor lives.
    const ReverseEngine& getLeftEngine() const noexcept { return voices.getLeftEngine(); }
    const ReverseEngine& getRightEngine() const noexcept { return voices.getRightEngine(); }

    // Every instruction set gives the same output; tests run each one.
    StereoVoices& getVoices() noexcept { return voices; }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout makeParameters();

    float readParameter (const char* parameterId) const;
    // Each entry pairs a parameter ID with its float value; appendMissingParameters writes such
    // values into a restored tree in ID order.
    std::vector<StateRestore::ParameterValue> currentParameterValues() const;

    StereoVoices voices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToviReverseProcessor)
};
