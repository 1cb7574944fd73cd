// The standalone application's audio path, built as the application builds it (the product's
// shared code, the framework's standalone holder and player), in a library that a
// RealtimeSanitizer host loads: the holder opens a device of this file's own, and the host calls
// that device's callback (the device manager's, then the holder's, then the player's and the
// processor's) from its audio thread, as a sound card driver would.

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

// A stereo device that never runs by itself: whoever holds the library drives its callback.
class DrivenDevice final : public juce::AudioIODevice
{
public:
    DrivenDevice() : AudioIODevice ("Driven", "Realtime test") {}

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }

    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        activeInputs.setRange (2, 30, false);
        activeOutputs.setRange (2, 30, false);
        opened = true;
        return {};
    }

    void close() override { stop(); opened = false; }
    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        callback = newCallback;
    }

    void stop() override
    {
        if (auto* old = callback.exchange (nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // A driver restarting its stream: the callbacks prepared again while the host's audio
    // thread keeps calling.
    void restart()
    {
        auto* current = callback.load();
        stop();
        start (current);
    }

    void drive (const float* const* in, float* const* out, int samples)
    {
        if (auto* current = callback.load())
            current->audioDeviceIOCallbackWithContext (in, 2, out, 2, samples, {});
    }

private:
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
};

DrivenDevice* drivenDevice = nullptr;

class DrivenDeviceType final : public juce::AudioIODeviceType
{
public:
    DrivenDeviceType() : AudioIODeviceType ("Realtime test") {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Driven" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return drivenDevice = new DrivenDevice();
    }
};

struct Application
{
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
};

Application* application = nullptr;
} // namespace

// The calls a host makes: every one but the callback on the thread that made the holder.
extern "C"
{
__attribute__ ((visibility ("default"))) bool toviStandaloneStart()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    application = new Application();
    application->holder = std::make_unique<juce::StandalonePluginHolder> (nullptr, false);

    auto& devices = application->holder->deviceManager;
    devices.addAudioDeviceType (std::make_unique<DrivenDeviceType>());
    devices.setCurrentAudioDeviceType ("Realtime test", true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = setup.inputDeviceName = "Driven";
    setup.sampleRate = sampleRate;
    setup.bufferSize = blockSize;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
    devices.setAudioDeviceSetup (setup, true);
    // The input unmuted, as a user does once; told at once (a Value tells its listeners later,
    // on a message loop this library does not run).
    application->holder->shouldMuteInput = false;
    application->holder->shouldMuteInput.getValueSource().sendChangeMessage (true);

    return drivenDevice != nullptr && devices.getCurrentAudioDevice() == drivenDevice && drivenDevice->isPlaying();
}

// The driver's callback: the audio thread's only call.
__attribute__ ((visibility ("default"))) void toviStandaloneCallback (const float* const* in, float* const* out, int samples)
{
    drivenDevice->drive (in, out, samples);
}

// What a user does on the message thread meanwhile: moves a knob, opens and closes the editor.
__attribute__ ((visibility ("default"))) void toviStandaloneMoveKnob (int index, float value)
{
    auto* processor = application->holder->processor.get();
    const auto& parameters = processor->getParameters();
    parameters[index % parameters.size()]->setValueNotifyingHost (value);
}

__attribute__ ((visibility ("default"))) void toviStandaloneOpenAndCloseEditor()
{
    auto* processor = application->holder->processor.get();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    editor.reset();
}

// The driver restarting its stream: the processor released and prepared again.
__attribute__ ((visibility ("default"))) void toviStandaloneRestartDevice()
{
    drivenDevice->restart();
}

__attribute__ ((visibility ("default"))) void toviStandaloneStop()
{
    delete application;
    application = nullptr;
}
}
