// Real-time factor of the LV2 build beside the VST3 build, on one minute of stereo at 48 kHz in
// blocks of 512 at the default setting: run() of the LV2 instance under lilv, processBlock of the
// VST3 instance under the framework's host. Both count the calling thread's CPU time over the
// whole pass. Reading that clock costs about 0.6 µs here, more than 1 ns per frame if it were
// read around every call; what the pass adds around the calls (buffer views, emptying the MIDI
// buffer or the LV2 event port) is a few nanoseconds per block.
// The realtime_factor counter is seconds of audio per second of that CPU time.

#include "HostedPlugin.h"
#include "Lv2Host.h"

#include <benchmark/benchmark.h>

#include <ctime>

#if JUCE_LINUX
 #include <X11/Xlib.h>

static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int seconds = 60;
constexpr int blockSize = 512;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

const juce::AudioBuffer<float>& programme()
{
    static const auto audio = []
    {
        juce::AudioBuffer<float> buffer (2, seconds * (int) sampleRate);
        juce::Random random (0x1E2);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            const double t = n / sampleRate;
            buffer.setSample (0, n, (float) (0.4 * std::sin (twoPi * 220.0 * t) + 0.1 * (random.nextFloat() - 0.5f)));
            buffer.setSample (1, n, (float) (0.3 * std::sin (twoPi * 331.0 * t) + 0.2 * (random.nextFloat() - 0.5f)));
        }

        return buffer;
    }();

    return audio;
}

void report (benchmark::State& state, double cpuSeconds)
{
    const auto frames = (double) seconds * sampleRate * (double) state.iterations();
    state.counters["realtime_factor"] = (double) seconds * (double) state.iterations() / cpuSeconds;
    state.counters["ns_per_frame"] = cpuSeconds * 1.0e9 / frames;
}

void lv2Run (benchmark::State& state)
{
    Lv2Host::World world { juce::File (TOVI_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() };
    Lv2Host::UridMap urids;
    const auto* plugin = world.plugin (TOVI_LV2_URI);

    if (plugin == nullptr)
    {
        state.SkipWithError ("no LV2 plug-in in the build");
        return;
    }

    Lv2Host::Instance instance (world.world, plugin, urids, sampleRate, blockSize);

    if (! instance.isValid())
    {
        state.SkipWithError ("the LV2 plug-in did not instantiate");
        return;
    }

    const auto& input = programme();
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    double total = 0.0;

    for (auto _ : state)
    {
        const auto before = threadCpuSeconds();

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto length = juce::jmin (blockSize, input.getNumSamples() - start);
            const float* in[] { input.getReadPointer (0, start), input.getReadPointer (1, start) };
            float* out[] { output.getWritePointer (0, start), output.getWritePointer (1, start) };
            instance.connectAudio (in, out);
            instance.runConnected ((uint32_t) length);
            instance.collectReports();
        }

        const auto cpu = threadCpuSeconds() - before;

        benchmark::DoNotOptimize (output.getReadPointer (0));
        state.SetIterationTime (cpu);
        total += cpu;
    }

    report (state, total);
}

void vst3ProcessBlock (benchmark::State& state)
{
    juce::String error;
    auto loaded = HostedPlugin::load (juce::File (TOVI_VST3_BUNDLE), sampleRate, blockSize, error);

    if (loaded.instance == nullptr || ! HostedPlugin::prepareStereo (*loaded.instance, sampleRate, blockSize))
    {
        state.SkipWithError (("the VST3 plug-in did not load: " + error).toRawUTF8());
        return;
    }

    auto& processor = *loaded.instance;
    const auto& input = programme();
    juce::AudioBuffer<float> audio (2, input.getNumSamples());
    juce::MidiBuffer midi;
    double total = 0.0;

    for (auto _ : state)
    {
        audio.makeCopyOf (input, true);
        const auto before = threadCpuSeconds();

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const auto length = juce::jmin (blockSize, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, length);
            midi.clear();
            processor.processBlock (block, midi);
        }

        const auto cpu = threadCpuSeconds() - before;

        benchmark::DoNotOptimize (audio.getReadPointer (0));
        state.SetIterationTime (cpu);
        total += cpu;
    }

    report (state, total);
}
} // namespace

BENCHMARK (lv2Run)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (vst3ProcessBlock)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

int main (int argc, char** argv)
{
#if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
#endif

    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
