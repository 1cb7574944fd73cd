// Speed through each host, in nanoseconds of the calling thread's CPU time per stereo frame, on
// one minute of stereo at 48 kHz in blocks of 32, 64 and 512 at the default setting: run() of the
// LV2 instance under lilv, processBlock of the VST3 instance under the framework's host, and the
// peer a user would pick instead for pitch, mda RePsycho! (Debian's mda-lv2) an octave down at
// high quality, under the same lilv host on the same signal and blocks. Each pass counts the
// thread's CPU time over the whole minute: reading that clock costs about 0.6 µs here, more than
// 1 ns per frame if it were read around every call. Around the calls each pass does the same as
// a host: it copies the block into its own buffers (about 0.1 ns per frame), makes buffer views
// and empties the MIDI buffer or the LV2 event port.
// againstPeer runs the three in turn with the processor in this process (and the LV2 plug-in
// once more with a host that processes in place), round after round, and
// keeps each one's quickest pass, so that the machine's load falls on all of them alike; its
// ratios are the peer's time over ours (above 1: this plug-in is the faster), and what each
// wrapper and its host add above the processor played through the same loop in this process.

#include "HostedPlugin.h"
#include "Lv2Host.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#if JUCE_LINUX
 #include <X11/Xlib.h>

static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int seconds = 60;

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

// The peer as a black box: its bundle, its URI and the settings for an octave down at high
// quality (its controls run from 0 to 1).
constexpr const char* peerBundle = "/usr/lib/lv2/mda.lv2";
constexpr const char* peerUri = "http://drobilla.net/plugins/mda/RePsycho";
constexpr std::pair<const char*, float> peerSettings[] { { "tune", 0.5f }, { "thresh", 0.3f }, { "quality", 1.0f } };

double nanosecondsPerFrame (double cpuSeconds) { return cpuSeconds * 1.0e9 / ((double) seconds * sampleRate); }

// One of the plug-ins under test, ready to play the programme in blocks of one size.
class Player
{
public:
    virtual ~Player() = default;
    virtual bool isValid() const = 0;

    // The CPU seconds of one pass over the programme.
    virtual double pass() = 0;
};

// Every pass plays as a host does: each block of the programme is copied into the host's own
// buffers of one block, used again for every block, and processed there. (Playing through a
// minute of output memory instead measured the memory bus: a wrapper that writes to separate
// output buffers then streams twice as much of it as one that works in place.)
void copyBlock (juce::AudioBuffer<float>& hostBuffer, int start, int length)
{
    for (int channel = 0; channel < 2; ++channel)
        hostBuffer.copyFrom (channel, 0, programme(), channel, start, length);
}

// The CPU seconds of one pass of a processor over the programme, in place in the host's block
// buffer: the VST3 instance and the processor in this process play through this.
double playInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& hostBuffer, juce::MidiBuffer& midi, int blockSize)
{
    const auto total = programme().getNumSamples();
    const auto before = threadCpuSeconds();

    for (int start = 0; start < total; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, total - start);
        copyBlock (hostBuffer, start, length);
        juce::AudioBuffer<float> block (hostBuffer.getArrayOfWritePointers(), 2, 0, length);
        midi.clear();
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (hostBuffer.getReadPointer (0));
    }

    return threadCpuSeconds() - before;
}

// Outputs in the host's block buffers of their own, or (inPlace) in its input buffers.
class Lv2Player final : public Player
{
public:
    Lv2Player (Lv2Host::World& world, const char* uri, int blockSizeIn,
               std::initializer_list<std::pair<const char*, float>> settings = {}, bool inPlaceIn = false)
        : blockSize (blockSizeIn), inPlace (inPlaceIn), input (2, blockSize), output (2, blockSize)
    {
        if (const auto* plugin = world.plugin (uri))
            instance = std::make_unique<Lv2Host::Instance> (world.world, plugin, urids, sampleRate, blockSize);

        for (const auto& [symbol, value] : settings)
        {
            if (auto* control = instance != nullptr ? instance->controlValue (symbol) : nullptr)
                *control = value;
            else
                instance.reset();
        }
    }

    bool isValid() const override { return instance != nullptr && instance->isValid(); }

    double pass() override
    {
        const auto total = programme().getNumSamples();
        auto& written = inPlace ? input : output;
        const float* in[] { input.getReadPointer (0), input.getReadPointer (1) };
        float* out[] { written.getWritePointer (0), written.getWritePointer (1) };
        const auto before = threadCpuSeconds();

        for (int start = 0; start < total; start += blockSize)
        {
            const auto length = juce::jmin (blockSize, total - start);
            copyBlock (input, start, length);
            instance->connectAudio (in, out);
            instance->runConnected ((uint32_t) length);
            instance->collectReports();
            benchmark::DoNotOptimize (written.getReadPointer (0));
        }

        return threadCpuSeconds() - before;
    }

private:
    const int blockSize;
    const bool inPlace;
    Lv2Host::UridMap urids;
    std::unique_ptr<Lv2Host::Instance> instance;
    juce::AudioBuffer<float> input, output;
};

class Vst3Player final : public Player
{
public:
    explicit Vst3Player (int blockSizeIn)
        : blockSize (blockSizeIn), audio (2, blockSize)
    {
        juce::String error;
        auto loaded = HostedPlugin::load (juce::File (TOVI_VST3_BUNDLE), sampleRate, blockSize, error);

        if (loaded.instance != nullptr && HostedPlugin::prepareStereo (*loaded.instance, sampleRate, blockSize))
            instance = std::move (loaded.instance);
    }

    bool isValid() const override { return instance != nullptr; }

    double pass() override { return playInBlocks (*instance, audio, midi, blockSize); }

private:
    const int blockSize;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

// The processor in this process, played through the same loop as the VST3 instance: what the
// wrappers and hosts add is the difference.
class InProcessPlayer final : public Player
{
public:
    explicit InProcessPlayer (int blockSizeIn)
        : blockSize (blockSizeIn), audio (2, blockSize)
    {
        HostedPlugin::prepareStereo (processor, sampleRate, blockSize);
    }

    bool isValid() const override { return true; }

    double pass() override { return playInBlocks (processor, audio, midi, blockSize); }

private:
    const int blockSize;
    ToviReverseProcessor processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

// Both LV2 plug-ins in one lilv world, as a host that found them both would hold them.
Lv2Host::World& lv2World()
{
    static Lv2Host::World world { juce::File (TOVI_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() };
    static const bool peerLoaded = (world.loadBundle (peerBundle), true);
    juce::ignoreUnused (peerLoaded);
    return world;
}

void timePasses (benchmark::State& state, Player& player, const char* what)
{
    if (! player.isValid())
    {
        state.SkipWithError ((std::string (what) + " did not load").c_str());
        return;
    }

    player.pass(); // past the first grains and the first touch of every buffer
    double total = 0.0;

    for (auto _ : state)
    {
        const auto cpu = player.pass();
        state.SetIterationTime (cpu);
        total += cpu;
    }

    state.counters["realtime_factor"] = (double) seconds * (double) state.iterations() / total;
    state.counters["ns_per_frame"] = nanosecondsPerFrame (total / (double) state.iterations());
}

// Arg: block size.
void lv2Run (benchmark::State& state)
{
    Lv2Player player (lv2World(), TOVI_LV2_URI, (int) state.range (0));
    timePasses (state, player, "the LV2 plug-in");
}

void vst3ProcessBlock (benchmark::State& state)
{
    Vst3Player player ((int) state.range (0));
    timePasses (state, player, "the VST3 plug-in");
}

void peerLv2Run (benchmark::State& state)
{
    Lv2Player player (lv2World(), peerUri, (int) state.range (0), { peerSettings[0], peerSettings[1], peerSettings[2] });
    timePasses (state, player, "mda RePsycho! (package mda-lv2)");
}

// The three in turn, each iteration one pass of each in a rotating order; the quickest pass of
// each. Arg: block size.
void againstPeer (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    Lv2Player lv2 (lv2World(), TOVI_LV2_URI, blockSize);
    Vst3Player vst3 (blockSize);
    Lv2Player peer (lv2World(), peerUri, blockSize, { peerSettings[0], peerSettings[1], peerSettings[2] });
    InProcessPlayer inProcess (blockSize);
    Lv2Player lv2InPlace (lv2World(), TOVI_LV2_URI, blockSize, {}, true);
    std::array<Player*, 5> players { &lv2, &vst3, &peer, &inProcess, &lv2InPlace };
    std::array<double, 5> quickest;
    quickest.fill (std::numeric_limits<double>::max());

    for (auto* player : players)
    {
        if (! player->isValid())
        {
            state.SkipWithError ("a plug-in did not load (the peer is in the package mda-lv2)");
            return;
        }

        player->pass();
    }

    size_t round = 0;

    for (auto _ : state)
    {
        double cpu = 0.0;

        for (size_t i = 0; i < players.size(); ++i)
        {
            const auto which = (round + i) % players.size();
            const auto passSeconds = players[which]->pass();
            quickest[which] = std::min (quickest[which], passSeconds);
            cpu += passSeconds;
        }

        state.SetIterationTime (cpu);
        ++round;
    }

    state.counters["lv2_ns_per_frame"] = nanosecondsPerFrame (quickest[0]);
    state.counters["vst3_ns_per_frame"] = nanosecondsPerFrame (quickest[1]);
    state.counters["peer_ns_per_frame"] = nanosecondsPerFrame (quickest[2]);
    state.counters["in_process_ns_per_frame"] = nanosecondsPerFrame (quickest[3]);
    state.counters["lv2_above_in_process"] = nanosecondsPerFrame (quickest[0] - quickest[3]);
    state.counters["vst3_above_in_process"] = nanosecondsPerFrame (quickest[1] - quickest[3]);
    state.counters["lv2_in_place_ns_per_frame"] = nanosecondsPerFrame (quickest[4]);
    state.counters["lv2_in_place_above_in_process"] = nanosecondsPerFrame (quickest[4] - quickest[3]);
    state.counters["lv2_speed_vs_peer"] = quickest[2] / quickest[0];
    state.counters["vst3_speed_vs_peer"] = quickest[2] / quickest[1];
}
} // namespace

BENCHMARK (lv2Run)->ArgName ("block")->Arg (32)->Arg (64)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (vst3ProcessBlock)->ArgName ("block")->Arg (32)->Arg (64)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (peerLv2Run)->ArgName ("block")->Arg (32)->Arg (64)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (againstPeer)->ArgName ("block")->Arg (32)->Arg (64)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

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
