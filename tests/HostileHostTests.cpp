// What careless or hostile hosts do, as one table, run on the processor in this process and on
// the built bundle through the framework's VST3 host: processing before or after the audio
// setup, oversized blocks, rate changes, a minute at the highest feedback, and samples that
// are no numbers at all. Every block is watched for allocations on the thread that runs it.

#include "ControlMapping.h"
#include "HostedPlugin.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

// Every heap allocation in this process, the loaded bundle's included, passes through the
// counter: the bundle imports operator new, and this program's definition comes first.
#include "helpers/AllocationCounter.h"
#include "helpers/ReferenceVoice.h"

using testing_helpers::allocationsCounted;
using testing_helpers::countingOnThisThread;
using testing_helpers::locksCounted;

namespace
{
enum class Host
{
    inProcess,
    vst3
};

// One channel's sample n at a rate.
using Signal = std::function<float (int channel, juce::int64 n, double sampleRate)>;

float noise (int channel, juce::int64 n)
{
    // A small hash: the same value for the same sample whatever the block size.
    auto x = (juce::uint32) (n * 2 + channel) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (float) (x & 0xffffff) / (float) 0x800000 - 1.0f;
}

const Signal noiseSignal = [] (int channel, juce::int64 n, double) { return 0.5f * noise (channel, n); };
const Signal silence = [] (int, juce::int64, double) { return 0.0f; };

// Full scale, a fifth higher on the right.
Signal squareWaves (double leftHertz)
{
    return [leftHertz] (int channel, juce::int64 n, double rate)
    {
        const double hertz = channel == 0 ? leftHertz : leftHertz * 1.5;
        return std::fmod ((double) n * hertz / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
    };
}

// Below the smallest normal float, with both signs.
const Signal denormals = [] (int channel, juce::int64 n, double)
{
    return noise (channel, n) * 1.0e-38f;
};

struct Levels
{
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    juce::int64 nonFinite = 0;
    juce::int64 subnormal = 0;
    juce::int64 firstNonFinite = -1;
    juce::int64 lastNonFinite = -1;

    void add (const Levels& later)
    {
        inputPeak = std::max (inputPeak, later.inputPeak);
        outputPeak = std::max (outputPeak, later.outputPeak);
        nonFinite += later.nonFinite;
        subnormal += later.subnormal;
        firstNonFinite = firstNonFinite >= 0 ? firstNonFinite : later.firstNonFinite;
        lastNonFinite = later.lastNonFinite >= 0 ? later.lastNonFinite : lastNonFinite;
    }
};

// JUCE 7.0.5's own VST3 code allocates and locks on the audio thread, outside the plug-in's
// processBlock. Allocations: the wrapper in the bundle copies its input channel mapping (a
// std::vector) by value in every process call, and the host grows its bus pointer vectors on its
// first block. Locks, all uncontended: the wrapper holds the processor's callback lock around
// processBlock (JuceVST3Component::processAudio), and the host's MIDI event lists are arrays
// guarded by a CriticalSection, cleared twice and read once per block
// (VST3PluginInstance::processAudio, MidiEventList::toMidiBuffer). Anything above these counts
// in a block is the plug-in's own.
constexpr long wrapperAllocationsPerBlock = 1;
constexpr long hostAllocationsOnItsFirstBlock = 4;
constexpr long wrapperLocksPerBlock = 1;
constexpr long hostLocksPerBlock = 3;

// How loud the voices can get, per unit of input peak, given the settings and what the host did.
// Every path from the input to a voice's output has a gain of one sign (windows, interpolation
// weights and feedback are never negative), so no input of the same peak drives any output
// sample further than a constant one does. Two independent voices, fed exactly that alongside the
// real ones, give the ceiling sample by sample: tight for a steady input, whatever the run's
// length, rate changes and resets.
class LoudestVoices
{
public:
    // The voices start over, silent and with nothing recorded.
    void prepare (double rate)
    {
        sampleRate = rate;
        prepared = true;

        for (auto& voice : voices)
            voice.reset();
    }

    void play (juce::int64 samples, const std::function<float (const char*)>& setting)
    {
        if (! prepared)
            return;

        const char* sides[] { "Left", "Right" };

        for (int side = 0; side < 2; ++side)
        {
            const auto named = [&] (const char* what) { return setting ((juce::String (sides[side]) + " " + what).toRawUTF8()); };
            const auto length = ControlMapping::lengthInSamples (sampleRate, named ("length"));
            const auto feedback = ControlMapping::percentToFactor (named ("feedback"));
            const auto ratio = ControlMapping::speedRatio (named ("pitch"), named ("fine"));

            // A new length restarts that voice, as in the plug-in.
            if (! voices[side].has_value() || lengths[side] != length)
            {
                voices[side].emplace ((juce::int64) std::ceil (sampleRate * 4.3) + 16, length);
                lengths[side] = length;
            }

            for (juce::int64 n = 0; n < samples; ++n)
                peak = std::max (peak, voices[side]->process (1.0f, feedback, ratio));
        }
    }

    float peak = 0.0f;

private:
    double sampleRate = 48000.0;
    bool prepared = false;
    std::optional<ReferenceVoice> voices[2];
    int lengths[2] {};
};

// A processor as a host drives it, with everything that comes out of it measured.
class Session
{
public:
    // withCeiling: also play the loudest voices alongside, for ceiling().
    explicit Session (Host hostIn, bool withCeilingIn = true) : host (hostIn), withCeiling (withCeilingIn)
    {
        if (host == Host::inProcess)
            processor = std::make_unique<ToviReverseProcessor>();
        else
        {
            juce::String error;
            auto loaded = HostedPlugin::load (juce::File (TOVI_VST3_BUNDLE), 48000.0, 512, error);
            processor = std::move (loaded.instance);
            EXPECT_NE (processor, nullptr) << error;
        }

        if (processor != nullptr)
        {
            juce::AudioProcessor::BusesLayout stereo;
            stereo.inputBuses.add (juce::AudioChannelSet::stereo());
            stereo.outputBuses.add (juce::AudioChannelSet::stereo());
            EXPECT_TRUE (processor->setBusesLayout (stereo));
        }
    }

    ~Session()
    {
        processor.reset();

        // Lets the hosted plug-in's deferred clean-up run before the next test loads it again.
        if (host == Host::vst3)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    bool isValid() const { return processor != nullptr; }

    void set (const juce::String& name, float plainValue)
    {
        const auto& range = dynamic_cast<juce::RangedAudioParameter&> (*HostedPlugin::findParameter (reference, name))
                                .getNormalisableRange();
        auto* parameter = HostedPlugin::findParameter (*processor, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (range.convertTo0to1 (plainValue));
        settings[name.toStdString()] = plainValue;
    }

    // A setting as last set, or its default.
    float setting (const char* name)
    {
        if (const auto found = settings.find (name); found != settings.end())
            return found->second;

        const auto& parameter = dynamic_cast<juce::RangedAudioParameter&> (*HostedPlugin::findParameter (reference, name));
        return parameter.convertFrom0to1 (parameter.getDefaultValue());
    }

    // The output's peak may not exceed this many times the input's: the dry path at its gain, and
    // the loudest the voices could have been at the wet gain, with a margin for rounding.
    double ceiling()
    {
        const double mix = setting ("Mix") / 100.0;
        const double dry = 1.0 - mix, wet = mix * 2.2387211; // +7 dB at full mix
        return (dry + wet * (double) loudest.peak) * 1.001;
    }

    // As a host prepares: the framework's VST3 host sets the rate and size itself, and skips the
    // whole setup when they already match.
    void prepare (double rate, int blockSize)
    {
        sampleRate = rate;

        if (host == Host::inProcess)
            processor->setRateAndBufferSizeDetails (rate, blockSize);

        processor->prepareToPlay (rate, blockSize);
        loudest.prepare (rate);
        active = true;
    }

    void release()
    {
        processor->releaseResources();
        active = false;
    }

    Levels play (const Signal& signal, double seconds, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        Levels phase;
        const auto total = (juce::int64) std::llround (seconds * sampleRate);

        for (juce::int64 done = 0; done < total; done += blockSize)
        {
            const auto count = (int) std::min ((juce::int64) blockSize, total - done);
            buffer.setSize (2, count, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                for (int n = 0; n < count; ++n)
                {
                    const auto sample = signal (channel, played + n, sampleRate);
                    buffer.setSample (channel, n, sample);

                    if (std::isfinite (sample))
                        phase.inputPeak = std::max (phase.inputPeak, std::abs (sample));
                }

            midi.clear();
            const auto allocationsBefore = allocationsCounted.load();
            const auto locksBefore = locksCounted.load();
            countingOnThisThread = true;
            processor->processBlock (buffer, midi);
            countingOnThisThread = false;
            account (allocationsCounted.load() - allocationsBefore, locksCounted.load() - locksBefore);

            for (int channel = 0; channel < 2; ++channel)
                for (int n = 0; n < count; ++n)
                    measure (phase, buffer.getSample (channel, n), played + n);

            if (recording != nullptr)
                for (int n = 0; n < count; ++n)
                    for (int channel = 0; channel < 2; ++channel)
                        recording->push_back (buffer.getSample (channel, n));

            played += count;
        }

        if (withCeiling)
            loudest.play (total, [this] (const char* name) { return setting (name); });

        levels.add (phase);
        return phase;
    }

    // Every later output sample, interleaved.
    void recordOutputInto (std::vector<float>& samples) { recording = &samples; }

    // What the framework's own code did per process call, on average.
    std::string frameworkCalls() const
    {
        const auto perBlock = [this] (long count) { return juce::String ((double) count / (double) std::max (1L, blocks), 2); };
        return (perBlock (frameworkAllocations) + " allocations, " + perBlock (frameworkLocks) + " locks").toStdString();
    }

    Host host;
    const bool withCeiling;
    juce::int64 played = 0;
    double sampleRate = 48000.0;
    Levels levels;
    long blocks = 0;
    long pluginAllocations = 0, frameworkAllocations = 0;
    long pluginLocks = 0, frameworkLocks = 0;

private:
    void account (long allocations, long locks)
    {
        long allowedAllocations = 0, allowedLocks = 0;

        if (host == Host::vst3 && active)
        {
            allowedAllocations = wrapperAllocationsPerBlock + (hostHasProcessed ? 0 : hostAllocationsOnItsFirstBlock);
            allowedLocks = wrapperLocksPerBlock + hostLocksPerBlock;
            hostHasProcessed = true;
        }

        ++blocks;
        frameworkAllocations += std::min (allocations, allowedAllocations);
        pluginAllocations += std::max (0L, allocations - allowedAllocations);
        frameworkLocks += std::min (locks, allowedLocks);
        pluginLocks += std::max (0L, locks - allowedLocks);
    }

    static void measure (Levels& phase, float sample, juce::int64 at)
    {
        if (! std::isfinite (sample))
        {
            ++phase.nonFinite;
            phase.lastNonFinite = at;

            if (phase.firstNonFinite < 0)
                phase.firstNonFinite = at;

            return;
        }

        if (std::fpclassify (sample) == FP_SUBNORMAL)
            ++phase.subnormal;

        phase.outputPeak = std::max (phase.outputPeak, std::abs (sample));
    }

    ToviReverseProcessor reference;
    std::map<std::string, float> settings;
    LoudestVoices loudest;
    std::unique_ptr<juce::AudioProcessor> processor;
    bool active = false;
    bool hostHasProcessed = false;
    std::vector<float>* recording = nullptr;
};

void feedbackAt95 (Session& session)
{
    session.set ("Left feedback", 95.0f);
    session.set ("Right feedback", 95.0f);
}

// Short grains feed back most often, and pitch moves the loop's energy around the spectrum.
void shortPitchedGrains (Session& session)
{
    session.set ("Left length", 1.0f);
    session.set ("Right length", 37.0f);
    session.set ("Left pitch", 1200.0f);
    session.set ("Right pitch", -2400.0f);
    session.set ("Right fine", -59.0f);
}

struct Case
{
    const char* name;
    std::function<void (Session&)> run;

    // Silent input: the output must be silent too.
    bool silentOutput = false;

    // What a host can do to a processor in this process but that never reaches the plug-in in a
    // bundle: the framework's VST3 host passes audio through an instance that is not active, and
    // VST3 forbids blocks above the prepared size. Such rows are run in process only.
    bool inProcessOnly = false;
};

const Case cases[] {
    { "ProcessBeforePrepare",
      [] (Session& s) { s.play (noiseSignal, 1.0, 512); },
      false, true },

    // The wrapper copies each block into scratch buffers sized by setupProcessing, so through
    // VST3 a block longer than maxSamplesPerBlock overruns the framework's buffers first
    // (AddressSanitizer: heap-buffer-overflow in ClientBufferMapperData::setUpInputChannels).
    { "BlocksLargerThanPrepared",
      [] (Session& s)
      {
          s.prepare (48000.0, 64);
          feedbackAt95 (s);
          s.play (noiseSignal, 2.0, 4099);
          s.play (noiseSignal, 1.0, 65536);
      },
      false, true },

    { "SampleRateChangesBetweenBlocks",
      [] (Session& s)
      {
          feedbackAt95 (s);

          for (const double rate : { 44100.0, 192000.0, 8000.0 })
          {
              s.prepare (rate, 512);

              // The first grain at the default length lasts 1.3 s: until it ends a voice that
              // restarted at the new rate is silent.
              EXPECT_EQ (s.play (squareWaves (110.0), 1.2, 512).outputPeak, 0.0f) << "at " << rate << " Hz";
              s.play (squareWaves (110.0), 2.0, 512);
          }
      } },

    { "ReleaseThenProcessAgain",
      [] (Session& s)
      {
          s.prepare (48000.0, 256);
          feedbackAt95 (s);
          s.play (noiseSignal, 1.0, 256);
          s.release();
          s.play (noiseSignal, 1.0, 256);
          s.prepare (48000.0, 256);
          s.play (noiseSignal, 1.0, 256);
      },
      false, true },

    { "SilenceForAMinuteAt95PercentFeedback",
      [] (Session& s)
      {
          s.prepare (48000.0, 512);
          feedbackAt95 (s);
          s.play (silence, 60.0, 512);
      },
      true },

    { "FullScaleSquaresForAMinuteAt95PercentFeedback",
      [] (Session& s)
      {
          s.prepare (48000.0, 512);
          feedbackAt95 (s);
          s.play (squareWaves (110.0), 60.0, 512);
      } },

    { "FullScaleSquaresForAMinuteAt95PercentFeedbackShortPitchedGrains",
      [] (Session& s)
      {
          s.prepare (48000.0, 512);
          feedbackAt95 (s);
          shortPitchedGrains (s);

          // Slow enough for the short grains' loop to build up to its limit between edges.
          s.play (squareWaves (2.0), 60.0, 512);
      } },

    { "DenormalsForAMinuteAt95PercentFeedback",
      [] (Session& s)
      {
          s.prepare (48000.0, 512);
          feedbackAt95 (s);
          shortPitchedGrains (s);
          s.play (denormals, 60.0, 512);
      },
      true },
};

struct HostileHost : testing::TestWithParam<std::tuple<Host, int>>
{
};

TEST_P (HostileHost, SurvivesWithoutAllocatingOnTheAudioThread)
{
    const auto [host, index] = GetParam();
    const auto& c = cases[index];

    Session session (host, ! c.silentOutput);
    ASSERT_TRUE (session.isValid());

    c.run (session);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    const auto& levels = session.levels;
    const auto relative = levels.inputPeak > 0.0f ? levels.outputPeak / levels.inputPeak : 0.0f;
    const auto ceiling = c.silentOutput ? 0.0 : session.ceiling();

    EXPECT_EQ (session.pluginAllocations, 0);
    EXPECT_EQ (session.pluginLocks, 0);
    EXPECT_EQ (levels.nonFinite, 0);
    EXPECT_EQ (levels.subnormal, 0) << "denormals reach the output";

    if (c.silentOutput)
        EXPECT_EQ (levels.outputPeak, 0.0f);
    else
        EXPECT_LE (relative, ceiling) << "the wet path is louder than its gain and feedback allow";

    std::printf ("[ levels ] %s, %s: output peak %.4g = %.3f x input peak %.4g (ceiling %.3f x); framework per "
                 "block: %s\n",
                 c.name, host == Host::vst3 ? "vst3" : "in process", (double) levels.outputPeak, (double) relative,
                 (double) levels.inputPeak, ceiling, session.frameworkCalls().c_str());
}

// Every row in process; through the VST3 bundle the rows that reach the plug-in there.
std::vector<std::tuple<Host, int>> hostileRows()
{
    std::vector<std::tuple<Host, int>> rows;

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        rows.emplace_back (Host::inProcess, i);

        if (! cases[i].inProcessOnly)
            rows.emplace_back (Host::vst3, i);
    }

    return rows;
}

INSTANTIATE_TEST_SUITE_P (Table,
                          HostileHost,
                          testing::ValuesIn (hostileRows()),
                          [] (const testing::TestParamInfo<HostileHost::ParamType>& row)
                          {
                              return std::string (cases[std::get<1> (row.param)].name)
                                     + (std::get<0> (row.param) == Host::vst3 ? "_Vst3" : "_InProcess");
                          });

// One bad sample in the left channel, one second in. The voices hear it as silence: every
// other output sample is, bit for bit, that of the same run with both channels silent at that
// sample. Only the dry path passes it on, at that very sample (at mix 100 the dry gain is 0,
// and 0 times NaN is NaN), so at most that one output sample is not a number.
struct BadSample
{
    const char* name;
    float value;
    float feedbackPercent;
    float mixPercent;
};

const BadSample badSamples[] = {
    { "NotANumberWithoutFeedback", std::numeric_limits<float>::quiet_NaN(), 0.0f, 100.0f },
    { "NotANumberAt95PercentFeedback", std::numeric_limits<float>::quiet_NaN(), 95.0f, 100.0f },
    { "NotANumberAtMixZero", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f },
    { "InfinityAt95PercentFeedback", std::numeric_limits<float>::infinity(), 95.0f, 100.0f },
    { "MinusInfinityWithoutFeedback", -std::numeric_limits<float>::infinity(), 0.0f, 100.0f },
};

constexpr juce::int64 badSampleAt = 48000;

Signal noiseWithBadSample (float value, bool silentInstead)
{
    return [value, silentInstead] (int channel, juce::int64 n, double rate)
    {
        if (n != badSampleAt)
            return noiseSignal (channel, n, rate);

        if (silentInstead)
            return 0.0f;

        return channel == 0 ? value : noiseSignal (channel, n, rate);
    };
}

struct HostileHostBadSample : testing::TestWithParam<std::tuple<Host, int>>
{
};

TEST_P (HostileHostBadSample, IsHeardAsSilenceAndNeverLivesOn)
{
    const auto [host, index] = GetParam();
    const auto& bad = badSamples[index];
    std::vector<float> withBadSample, withSilence;

    for (auto* recording : { &withBadSample, &withSilence })
    {
        // Only the run with the bad sample is held to the ceiling.
        Session session (host, recording == &withBadSample);
        ASSERT_TRUE (session.isValid());
        session.prepare (48000.0, 512);
        session.set ("Left feedback", bad.feedbackPercent);
        session.set ("Right feedback", bad.feedbackPercent);
        session.set ("Mix", bad.mixPercent);
        session.recordOutputInto (*recording);

        // A minute: the bad sample, then many times the recording's length after it.
        session.play (noiseWithBadSample (bad.value, recording == &withSilence), 61.0, 512);

        EXPECT_EQ (session.pluginAllocations, 0);
        EXPECT_EQ (session.pluginLocks, 0);

        if (recording == &withBadSample)
        {
            EXPECT_LE (session.levels.outputPeak, session.ceiling() * session.levels.inputPeak)
                << "louder than gain and feedback allow";
            EXPECT_LE (session.levels.nonFinite, 1);

            if (session.levels.nonFinite > 0)
            {
                EXPECT_EQ (session.levels.firstNonFinite, badSampleAt);
            }
        }
    }

    ASSERT_EQ (withBadSample.size(), withSilence.size());
    juce::int64 sounding = 0;

    for (size_t i = 0; i < withBadSample.size(); ++i)
    {
        const auto at = (juce::int64) i / 2;

        if (at == badSampleAt)
            continue;

        ASSERT_EQ (std::memcmp (&withBadSample[i], &withSilence[i], sizeof (float)), 0)
            << bad.name << ", " << (i % 2 == 0 ? "left" : "right") << " sample " << at << ": " << withBadSample[i]
            << " instead of " << withSilence[i];
        sounding += withBadSample[i] != 0.0f ? 1 : 0;
    }

    EXPECT_GT (sounding, (juce::int64) withBadSample.size() / 2) << "the voices must be heard";
}

INSTANTIATE_TEST_SUITE_P (Table,
                          HostileHostBadSample,
                          testing::Combine (testing::Values (Host::inProcess, Host::vst3),
                                            testing::Range (0, (int) std::size (badSamples))),
                          [] (const testing::TestParamInfo<HostileHostBadSample::ParamType>& row)
                          {
                              return std::string (badSamples[std::get<1> (row.param)].name)
                                     + (std::get<0> (row.param) == Host::vst3 ? "_Vst3" : "_InProcess");
                          });

// The count covers the bundle only if the bundle's operator new is this program's.
TEST (HostileHostCounter, SeesAllocationsOfTheLoadedBundle)
{
    using NewFunction = void* (*) (std::size_t);
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "_Znwm"), reinterpret_cast<void*> (static_cast<NewFunction> (&::operator new)));

    countingOnThisThread = true;
    allocationsCounted = 0;
    auto* probe = new juce::String ("a string long enough to need the heap for its text");
    countingOnThisThread = false;
    delete probe;

    EXPECT_GT (allocationsCounted.exchange (0), 0);
}
} // namespace
