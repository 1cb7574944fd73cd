#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "StereoVoices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{
namespace ids = ParameterIds;

void setPlain (ToviReverseProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Both lengths 1 ms, pitches at their extremes, feedback 95 %, mix 50 %.
void applyHeavySetting (ToviReverseProcessor& processor)
{
    setPlain (processor, ids::leftLength, 1.0f);
    setPlain (processor, ids::rightLength, 1.0f);
    setPlain (processor, ids::leftPitch, 1200.0f);
    setPlain (processor, ids::leftFine, 100.0f);
    setPlain (processor, ids::rightPitch, -2400.0f);
    setPlain (processor, ids::rightFine, -100.0f);
    setPlain (processor, ids::leftFeedback, 95.0f);
    setPlain (processor, ids::rightFeedback, 95.0f);
    setPlain (processor, ids::mix, 50.0f);
}

juce::AudioBuffer<float> noise (int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);
    juce::Random random (3);

    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < samples; ++n)
            buffer.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}

// Benchmarks that take an instruction set as their last argument skip it where it is missing.
bool useInstructionSet (benchmark::State& state, int argument, ToviReverseProcessor& processor)
{
    const auto set = (InstructionSet) state.range (argument);

    if (processor.getVoices().useInstructionSet (set))
        return true;

    state.SkipWithError ((std::string (nameOf (set)) + " is not available on this processor").c_str());
    return false;
}

bool useInstructionSet (benchmark::State& state, int argument, ReverseEngine& voice)
{
    const auto set = (InstructionSet) state.range (argument);

    if (voice.useInstructionSet (set))
        return true;

    state.SkipWithError ((std::string (nameOf (set)) + " is not available on this processor").c_str());
    return false;
}

void reportRate (benchmark::State& state, double sampleRate, int64_t framesPerIteration)
{
    const auto frames = (double) state.iterations() * (double) framesPerIteration;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["ns/frame"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

// Args: sample rate, block size, heavy setting (0 or 1), instruction set.
void processBlock (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    ToviReverseProcessor processor;

    if (! useInstructionSet (state, 3, processor))
        return;

    processor.prepareToPlay (sampleRate, blockSize);

    if (state.range (2) != 0)
        applyHeavySetting (processor);

    // Steady state: the voices are past their first grain before timing starts.
    const auto source = noise (blockSize);
    auto buffer = source;
    juce::MidiBuffer midi;

    for (int warm = 0; warm < (int) (sampleRate * 2.0) / blockSize; ++warm)
        processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRate (state, sampleRate, blockSize);
}

// The nine reads processBlock makes on every block, in its order: each looks its ID up in the
// parameter state's table and loads the value. The time is per block, all nine together.
void nineParameterReads (benchmark::State& state)
{
    const ToviReverseProcessor processor;
    const char* const reads[] { ids::leftLength, ids::rightLength, ids::leftPitch, ids::leftFine, ids::rightPitch,
                                ids::rightFine, ids::leftFeedback, ids::rightFeedback, ids::mix };

    for (auto _ : state)
    {
        for (const auto* id : reads)
        {
            auto value = processor.parameterState.getRawParameterValue (id)->load();
            benchmark::DoNotOptimize (value);
        }
    }
}

// The stereo voice pair alone at 48 kHz, blocks of 512: mono sum, both voices and the mix, with
// no parameter reads. Args: heavy setting (0 or 1), instruction set.
void voicePair (benchmark::State& state)
{
    const bool heavy = state.range (0) != 0;
    const int blockSize = 512;
    ToviReverseProcessor owner;

    if (! useInstructionSet (state, 1, owner))
        return;

    auto& voices = owner.getVoices();
    voices.prepare (48000.0);

    // The defaults, or both lengths 1 ms, pitches at their extremes, feedback 95 %, mix 50 %.
    const StereoVoices::VoiceControls left { heavy ? 48 : 62257, heavy ? 0.95f : 0.0f, heavy ? std::exp2 (1300.0 / 1200.0) : 1.0 };
    const StereoVoices::VoiceControls right { heavy ? 48 : 67046, heavy ? 0.95f : 0.0f, heavy ? std::exp2 (-2500.0 / 1200.0) : 1.0 };
    const auto gains = ControlMapping::mixGains (heavy ? 50.0f : 100.0f);

    const auto source = noise (blockSize);
    auto buffer = source;
    const juce::ScopedNoDenormals noDenormals;

    for (int warm = 0; warm < 2 * 48000 / blockSize; ++warm)
    {
        buffer.makeCopyOf (source, true);
        voices.process (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, left, right, gains);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        voices.process (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, left, right, gains);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRate (state, 48000.0, blockSize);
}

// One voice alone, steady state, 1300 ms grains at 48 kHz: what the engine itself costs.
// Arg: instruction set.
void voiceAlone (benchmark::State& state)
{
    ReverseEngine voice;

    if (! useInstructionSet (state, 0, voice))
        return;

    voice.prepare (48000.0);
    voice.setLengthSamples (62257);

    const auto source = noise (512);
    float output[512];

    for (int warm = 0; warm < 200; ++warm)
        voice.processBlock (source.getReadPointer (0), output, 512, 0.3f, 1.0);

    for (auto _ : state)
    {
        voice.processBlock (source.getReadPointer (0), output, 512, 0.3f, 1.0);
        benchmark::DoNotOptimize (output);
    }

    reportRate (state, 48000.0, 512);
}

// The first grain after a restart computes each window value once and keeps it: the costliest
// stretch of a voice's life. Timed from the first grain's start to the end of its length.
// Arg: instruction set.
void firstGrainAfterRestart (benchmark::State& state)
{
    const int length = 62257;
    ReverseEngine voice;

    if (! useInstructionSet (state, 0, voice))
        return;

    voice.prepare (48000.0);
    voice.setLengthSamples (length);

    const auto source = noise (length);
    std::vector<float> output ((size_t) length);

    for (auto _ : state)
    {
        state.PauseTiming();
        voice.reset();
        voice.processBlock (source.getReadPointer (0), output.data(), length, 0.3f, 1.0);
        state.ResumeTiming();

        voice.processBlock (source.getReadPointer (0), output.data(), length, 0.3f, 1.0);
        benchmark::DoNotOptimize (output.data());
    }

    reportRate (state, 48000.0, length);
}

// The floor the window sets when every grain sample evaluates it: two voices, two grains each.
void fourCosinesPerFrame (benchmark::State& state)
{
    double phase = 0.001;
    double sum = 0.0;

    for (auto _ : state)
    {
        for (int frame = 0; frame < 512; ++frame)
        {
            sum += std::cos (phase) + std::cos (phase + 1.0) + std::cos (phase + 2.0) + std::cos (phase + 3.0);
            phase += 0.0001;
        }

        benchmark::DoNotOptimize (sum);
    }

    reportRate (state, 48000.0, 512);
}

// Both lengths change on every block, so both voices restart every time: over 2 s of blocks at
// a rate and block size, the mean, the 99.9th percentile and the worst block, each as a share
// of the block's real-time budget. Args: sample rate, block size.
void lengthChangeEveryBlock (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto blocks = (size_t) (2.0 * sampleRate) / (size_t) blockSize;
    const double budgetSeconds = blockSize / sampleRate;

    StereoVoices voices;
    voices.prepare (sampleRate);
    const auto source = noise (blockSize);
    auto buffer = source;
    const auto gains = ControlMapping::mixGains (100.0f);
    std::vector<double> seconds (blocks);
    double mean = 0.0, percentile = 0.0, worst = 0.0;

    for (auto _ : state)
    {
        for (size_t block = 0; block < blocks; ++block)
        {
            // 1 to 1400 ms and round again: a new length for each voice on every block.
            const auto milliseconds = (float) (1 + block % 1400);
            const StereoVoices::VoiceControls left { ControlMapping::lengthInSamples (sampleRate, milliseconds), 0.5f, 1.0 };
            const StereoVoices::VoiceControls right { ControlMapping::lengthInSamples (sampleRate, 1401.0f - milliseconds), 0.5f, 0.5 };
            buffer.makeCopyOf (source, true);

            const auto start = std::chrono::steady_clock::now();
            voices.process (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, left, right, gains);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            seconds[block] = elapsed.count();
        }

        std::sort (seconds.begin(), seconds.end());
        mean = std::accumulate (seconds.begin(), seconds.end(), 0.0) / (double) blocks;
        percentile = seconds[std::min (blocks - 1, (size_t) std::ceil (0.999 * (double) blocks) - 1)];
        worst = seconds.back();
        state.SetIterationTime (mean * (double) blocks);
    }

    state.counters["mean % of budget"] = 100.0 * mean / budgetSeconds;
    state.counters["p99.9 % of budget"] = 100.0 * percentile / budgetSeconds;
    state.counters["worst % of budget"] = 100.0 * worst / budgetSeconds;
    state.counters["worst ms"] = 1000.0 * worst;
    state.counters["budget ms"] = 1000.0 * budgetSeconds;
}
} // namespace

const auto fastest = (int64_t) fastestInstructionSet();
const std::vector<int64_t> everyInstructionSet { (int64_t) InstructionSet::portable,
                                                 (int64_t) InstructionSet::fusedMultiplyAdd,
                                                 (int64_t) InstructionSet::avx2,
                                                 (int64_t) InstructionSet::avx512 };

// isa: 0 portable, 1 scalar fma, 2 AVX2, 3 AVX-512.
BENCHMARK (processBlock)
    ->ArgNames ({ "rate", "block", "heavy", "isa" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0, 1 }, { fastest } })
    ->Args ({ 48000, 32, 0, fastest })
    ->ArgsProduct ({ { 48000 }, { 512 }, { 0 }, everyInstructionSet });
BENCHMARK (nineParameterReads);
BENCHMARK (voicePair)->ArgNames ({ "heavy", "isa" })->ArgsProduct ({ { 0, 1 }, everyInstructionSet });
BENCHMARK (voiceAlone)->ArgName ("isa")->ArgsProduct ({ everyInstructionSet });
BENCHMARK (firstGrainAfterRestart)->ArgName ("isa")->ArgsProduct ({ everyInstructionSet });
BENCHMARK (fourCosinesPerFrame);
// Each repetition is one pass of 2 s; the minimum over five shows the machine at its quietest.
BENCHMARK (lengthChangeEveryBlock)
    ->ArgNames ({ "rate", "block" })
    ->ArgsProduct ({ { 48000, 96000, 192000, 384000 }, { 32, 64, 128 } })
    ->UseManualTime()
    ->Iterations (1)
    ->Repetitions (5)
    ->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); });

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
