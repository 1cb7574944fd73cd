/*
 * Feeds a ToviReverseProcessor a steady stereo input into which NaN or infinite samples are
 * written from sample 96000 on. Each case is played twice, once with the bad samples and once with
 * them replaced by silence, and the two outputs are compared bit for bit wherever the input was
 * good. play builds each block, processes it, keeps its output and checks the two engines'
 * recordings are all finite. A last test drives one ReverseEngine directly with the largest float
 * and compares each output sample with ReferenceVoice.
 */
#include "PluginProcessor.h"
#include "helpers/ProcessorHelpers.h"
#include "helpers/ReferenceVoice.h"
#include "helpers/SameBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace testing_helpers;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Bad samples written into the input: `value` in the given channels over [first, first + count).
struct BadInput
{
    const char* name;
    float value;
    int count;
    bool left;
    bool right;
};

const BadInput badInputs[] = {
    { "one NaN", nan, 1, true, true },
    { "+infinity", inf, 1, true, true },
    { "-infinity", -inf, 1, true, true },
    { "1000 NaN", nan, 1000, true, true },
    { "NaN in the left channel only", nan, 1, true, false },
};

// At 48 kHz this is two seconds in, so the voices have already recorded and are sounding when the
// bad samples arrive.
constexpr int64_t firstBadSample = 96000;

// Half-open range: with count 1000 the bad samples are 96000 through 96999.
bool isBad (const BadInput& bad, int64_t sample) { return sample >= firstBadSample && sample < firstBadSample + bad.count; }

// A steady, full-band input: every later sample depends on what the voices recorded.
float inputSample (int channel, int64_t n) { return 0.5f * std::sin (0.01f * (float) n * (channel == 0 ? 1.0f : 1.37f)) + 0.001f * (float) (n % 7); }


// Scans the engine's whole recording buffer, so a non-finite value written at any time and not yet
// overwritten is found.
bool recordingIsFinite (const ReverseEngine& engine)
{
    for (auto sample : engine.getBuffer())
        if (! std::isfinite (sample))
            return false;

    return true;
}

struct Run
{
    std::vector<float> left, right;
    bool recordingStayedFinite = true;
};

// Plays `seconds` of the input, the bad samples either as they are or replaced by silence.
Run play (const ParameterValues& settings, const BadInput& bad, bool replaceBadBySilence, int blockSize, double seconds)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    apply (processor, settings);

    // Ten seconds gives 480000 samples; in blocks of 512 the last block holds 480000 - 937 * 512 =
    // 256.
    const auto total = (int64_t) (seconds * sampleRate);
    Run run;
    run.left.reserve ((size_t) total);
    run.right.reserve ((size_t) total);
    juce::AudioBuffer<float> block (2, blockSize);

    for (int64_t first = 0; first < total; first += blockSize)
    {
        const int count = (int) std::min<int64_t> (blockSize, total - first);
        // Only the last block can be shorter; resizing without reallocating keeps the block buffer
        // it already has.
        block.setSize (2, count, false, false, true);
        bool holdsBadSamples = false;

        for (int n = 0; n < count; ++n)
        {
            const auto at = first + n;
            const bool badHere = isBad (bad, at);
            holdsBadSamples = holdsBadSamples || badHere;

            for (int channel = 0; channel < 2; ++channel)
            {
                const bool badChannel = badHere && (channel == 0 ? bad.left : bad.right);
                // A bad sample in either channel silences the whole frame in the silenced run, so
                // for "NaN in the left channel only" the right channel is silent there too.
                const float value = badChannel ? (replaceBadBySilence ? 0.0f : bad.value)
                                               : (badHere && replaceBadBySilence ? 0.0f : inputSample (channel, at));
                block.setSample (channel, n, value);
            }
        }

        processBlock (processor, block);

        for (int n = 0; n < count; ++n)
        {
            run.left.push_back (block.getSample (0, n));
            run.right.push_back (block.getSample (1, n));
        }

        // The recordings are checked right after any block that took bad samples and once after
        // the final block, not after every block, since each check scans the whole buffer.
        if (holdsBadSamples || first + count == total)
            run.recordingStayedFinite = run.recordingStayedFinite && recordingIsFinite (processor.getLeftEngine())
                                        && recordingIsFinite (processor.getRightEngine());
    }

    return run;
}
} // namespace

// The voices hear a bad input sample as silence: the wet output is, bit for bit, that of the
// same run with those samples silent, and the recording never holds anything but numbers.
TEST (NonFiniteInput, VoicesHearItAsSilence)
{
    for (const auto& bad : badInputs)
        for (float feedback : { 0.0f, 95.0f })
            for (float length : { 5.0f, 1400.0f })
                for (int blockSize : { 1, 512 })
                {
                    ParameterValues settings;
                    settings.leftLength = length;
                    settings.rightLength = length + 3.0f;
                    settings.leftPitch = 700.0f;
                    settings.rightPitch = -1200.0f;
                    settings.leftFeedback = feedback;
                    settings.rightFeedback = feedback;

                    // Both runs share settings and block size and differ only in the bad samples,
                    // so any difference at a good sample comes from how those samples were
                    // handled.
                    const auto withBadInput = play (settings, bad, false, blockSize, 10.0);
                    const auto withSilence = play (settings, bad, true, blockSize, 10.0);
                    const auto where = std::string (bad.name) + ", feedback " + std::to_string (feedback) + ", length "
                                       + std::to_string (length) + ", blocks of " + std::to_string (blockSize);

                    EXPECT_TRUE (withBadInput.recordingStayedFinite) << where;

                    int64_t sounding = 0;

                    for (size_t n = 0; n < withBadInput.left.size(); ++n)
                    {
                        // Output at the bad samples themselves is left unchecked; only what
                        // follows them must match.
                        if (isBad (bad, (int64_t) n))
                            continue;

                        ASSERT_TRUE (sameBits (withBadInput.left[n], withSilence.left[n])) << where << ", sample " << n;
                        ASSERT_TRUE (sameBits (withBadInput.right[n], withSilence.right[n])) << where << ", sample " << n;
                        // Counts non-silent left samples, so two outputs that were equal only
                        // because both were silent would not pass.
                        sounding += withBadInput.left[n] != 0.0f ? 1 : 0;
                    }

                    // More than half of 480000, that is, over 240000 sounding samples.
                    EXPECT_GT (sounding, (int64_t) withBadInput.left.size() / 2) << where << ": the voices must be heard";
                }
}

// At mix 0 the output is the input, bit for bit, at every sample but the bad ones.
TEST (NonFiniteInput, DryOutputIsTheInputAfterIt)
{
    for (const auto& bad : badInputs)
    {
        ParameterValues settings;
        // With the mix at 0 only the dry path reaches the output, while feedback 95 still drives
        // the recording that must stay finite.
        settings.mix = 0.0f;
        settings.leftFeedback = 95.0f;
        const auto run = play (settings, bad, false, 512, 10.0);

        for (size_t n = 0; n < run.left.size(); ++n)
        {
            if (isBad (bad, (int64_t) n))
                continue;

            ASSERT_TRUE (sameBits (run.left[n], inputSample (0, (int64_t) n))) << bad.name << ", sample " << n;
            ASSERT_TRUE (sameBits (run.right[n], inputSample (1, (int64_t) n))) << bad.name << ", sample " << n;
        }

        EXPECT_TRUE (run.recordingStayedFinite) << bad.name;
    }
}

// Finite input so loud that input plus feedback overflows: recorded as silence, not infinity,
// exactly as the direct evaluation of the voice records it.
TEST (NonFiniteInput, OverflowingSumIsRecordedAsSilence)
{
    ReverseEngine voice;
    voice.prepare (48000.0);
    voice.setLengthSamples (48);
    // The reference is built with the same buffer size and the same length of 48 samples as the
    // voice.
    ReferenceVoice reference ((int64_t) voice.getBuffer().size(), 48);
    const float loudest = std::numeric_limits<float>::max();
    std::vector<float> input (4800, loudest), output (4800);

    // Every input sample is the largest float, so input plus 0.95 times the feedback overflows to
    // infinity as soon as the recording holds anything.
    voice.processBlock (input.data(), output.data(), (int) input.size(), 0.95f, 1.0);

    EXPECT_TRUE (recordingIsFinite (voice));

    for (size_t n = 0; n < input.size(); ++n)
    {
        // The reference is run one sample at a time in order, so sample n is compared with its
        // state after the same n inputs.
        const float expected = reference.process (input[n], 0.95f, 1.0);
        // The instruction set is named so a failure shows which processing path the voice took.
        ASSERT_TRUE (sameBits (output[n], expected)) << nameOf (voice.getInstructionSet()) << ", sample " << n << ": "
                                                     << output[n] << " instead of " << expected;
    }
}
