// The browser build's voices (its WebAssembly module, run by node) beside the native portable
// path, on the same work: 48 kHz stereo noise in blocks of 128 frames (an audio worklet's), at the
// defaults or the heavy setting (both lengths 1 ms, pitches at their extremes, feedback 95 %,
// mix 50 %). Both report ns per stereo frame.

#include "ParameterIds.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

void reportNanosecondsPerFrame (benchmark::State& state, double frames)
{
    state.counters["ns/frame"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

// Each iteration is one node process timing 10 s of sound; node's start-up is not timed.
void inNode (benchmark::State& state)
{
    const std::string command = std::string (TOVI_NODE) + " \"" + TOVI_WEB_SPEED + "\" \"" + TOVI_WEB_WASM + "\" 10 "
                                + (state.range (0) != 0 ? "heavy" : "default");
    double frames = 0.0;

    for (auto _ : state)
    {
        auto* node = popen (command.c_str(), "r");
        long long nanoseconds = 0, processed = 0;
        const bool read = node != nullptr && std::fscanf (node, "%lld %lld", &nanoseconds, &processed) == 2;

        if (node == nullptr || pclose (node) != 0 || ! read)
        {
            state.SkipWithError (("failed: " + command).c_str());
            return;
        }

        state.SetIterationTime ((double) nanoseconds * 1.0e-9);
        frames += (double) processed;
    }

    reportNanosecondsPerFrame (state, frames);
}

void setPlain (ToviReverseProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void nativePortable (benchmark::State& state)
{
    namespace ids = ParameterIds;
    ToviReverseProcessor processor;
    processor.getVoices().useInstructionSet (InstructionSet::portable);
    processor.prepareToPlay (sampleRate, blockSize);

    if (state.range (0) != 0)
        for (const auto& [id, value] : { std::pair { ids::leftLength, 1.0f }, { ids::rightLength, 1.0f }, { ids::leftPitch, 1200.0f },
                                         { ids::rightPitch, -2400.0f }, { ids::leftFine, 100.0f }, { ids::rightFine, -100.0f },
                                         { ids::leftFeedback, 95.0f }, { ids::rightFeedback, 95.0f }, { ids::mix, 50.0f } })
            setPlain (processor, id, value);

    juce::AudioBuffer<float> source (2, blockSize);
    juce::Random random (3);

    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < blockSize; ++n)
            source.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);

    auto buffer = source;
    juce::MidiBuffer midi;

    for (int warm = 0; warm < 2 * (int) sampleRate / blockSize; ++warm)
        processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportNanosecondsPerFrame (state, (double) state.iterations() * blockSize);
}
} // namespace

BENCHMARK (inNode)->ArgName ("heavy")->DenseRange (0, 1)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
// Wall-clock time on both sides, as node's is.
BENCHMARK (nativePortable)->ArgName ("heavy")->DenseRange (0, 1)->UseRealTime();

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
