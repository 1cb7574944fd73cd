/*
 * Checks the processor's block loop from outside: how length settings become sample counts at each
 * rate, how pitch, fine and mix map to ratios and gains, and that each output channel is bit for
 * bit its dry input plus a reference engine fed the mono sum. Further cases pin down channel
 * counts other than two, a length change in an empty block, the state before prepareToPlay, and
 * that subnormal flushing is switched on only for the duration of a block.
 */
#include "ControlMapping.h"
#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_helpers;
namespace ids = ParameterIds;

namespace
{
// Runs one block of two-channel noise of the given length; with zero samples it still makes the
// call, so parameter handling can be tested without any audio.
void processSamples (ToviReverseProcessor& processor, int samples)
{
    auto buffer = noiseBuffer (2, samples);
    processBlock (processor, buffer);
}
} // namespace

// Both lengths are set and a single sample is processed, because lengths are only picked up inside
// a block; the two engines must then report the same count.
TEST (BlockLoop, LengthInSamplesPerRate)
{
    struct Case
    {
        double rate;
        float milliseconds;
        int samples;
    };

    // Short settings land on a floor: 1 or 2 ms gives 48 samples up to 48000 Hz and 96 at 96000
    // Hz. Long ones scale with the rate, e.g. 1400 ms gives 67046 at 48000 and exactly twice that,
    // 134092, at 96000.
    const Case cases[] = {
        { 22050.0, 1.0f, 48 },    { 22050.0, 2.0f, 48 },    { 44100.0, 1.0f, 48 },
        { 44100.0, 1400.0f, 61598 }, { 48000.0, 1.0f, 48 },  { 48000.0, 1300.0f, 62257 },
        { 48000.0, 1400.0f, 67046 }, { 96000.0, 1.0f, 96 },  { 96000.0, 1400.0f, 134092 },
    };

    for (const auto& c : cases)
    {
        ToviReverseProcessor processor;
        processor.prepareToPlay (c.rate, 64);
        setPlain (processor, ids::leftLength, c.milliseconds);
        setPlain (processor, ids::rightLength, c.milliseconds);
        processSamples (processor, 1);

        EXPECT_EQ (processor.getLeftEngine().getLengthSamples(), c.samples) << c.rate << " Hz, " << c.milliseconds << " ms";
        EXPECT_EQ (processor.getRightEngine().getLengthSamples(), c.samples) << c.rate << " Hz, " << c.milliseconds << " ms";
    }
}

// At 22050 Hz both 1 ms and 2 ms come out as 48 samples, so the change leaves the count unchanged;
// a write count of 200 shows the voice was never reset between the blocks.
TEST (BlockLoop, LengthsThatRoundToTheFloorDoNotRestartTheVoice)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (22050.0, 64);
    setPlain (processor, ids::leftLength, 1.0f);
    processSamples (processor, 100);

    setPlain (processor, ids::leftLength, 2.0f);
    processSamples (processor, 100);

    EXPECT_EQ (processor.getLeftEngine().getWriteCount(), 200);
}

TEST (BlockLoop, SpeedRatioFromPitchAndFine)
{
    // Pitch and fine are both in cents: 1200 doubles the speed, and 1200 + 100 = 1300 cents gives
    // 2^(13/12) ≈ 2.11893.
    EXPECT_EQ (ControlMapping::speedRatio (0.0f, 0.0f), 1.0);
    EXPECT_EQ (ControlMapping::speedRatio (1200.0f, 0.0f), 2.0);
    EXPECT_NEAR (ControlMapping::speedRatio (1200.0f, 100.0f), 2.11893, 1e-5);
    EXPECT_NEAR (ControlMapping::speedRatio (-2400.0f, -100.0f), 0.23597, 1e-5);
    EXPECT_EQ (ControlMapping::percentToFactor (95.0f), 0.95f);
}

// Every ratio the knobs can set is the one x86-64 Linux builds have always played, glibc's exp2
// of cents / 1200, even where another C library rounds it the other way; elsewhere the table is
// checked to be that exponential within a unit in the last place.
TEST (BlockLoop, EverySettingsRatioIsTheOneTheVoicesHaveAlwaysPlayed)
{
    // Counts how many table entries differ from this C library's exp2.
    int differentHere = 0;

    for (int cents = PitchRatios::lowestCents; cents <= PitchRatios::highestCents; ++cents)
    {
        // Splits the cents into whole hundreds of pitch plus a fine remainder, e.g. 1250 becomes
        // pitch 1300 (12.5 rounds away from zero) and fine -50.
        const float pitch = 100.0f * std::round ((float) cents / 100.0f);
        const double ratio = ControlMapping::speedRatio (pitch, (float) cents - pitch);
        const double exponential = std::exp2 ((double) (float) cents / 1200.0);

        ASSERT_EQ (ratio, PitchRatios::byCents[cents - PitchRatios::lowestCents]) << cents << " cents";
        // The table may differ from the computed exponential by no more than one unit in the last
        // place.
        ASSERT_LE (std::abs (ratio - exponential), std::nextafter (exponential, INFINITY) - exponential) << cents << " cents";
        differentHere += ratio != exponential ? 1 : 0;
    }

#if defined(__x86_64__) && defined(__GLIBC__)
    // Exact agreement for every entry is only required on x86-64 with glibc.
    EXPECT_EQ (differentHere, 0) << "the table is not this C library's exp2";
#endif

    // Between whole cents (never set by a host) the exponential itself.
    EXPECT_EQ (ControlMapping::speedRatio (0.5f, 0.0f), std::exp2 (0.5 / 1200.0));
}

TEST (BlockLoop, MixGains)
{
    struct Case
    {
        float mix, dry, wet;
    };

    // Dry gain falls linearly from 1 at zero mix to 0 at full mix, while wet rises from 0.
    const Case cases[] = { { 0.0f, 1.0f, 0.0f }, { 50.0f, 0.5f, 1.1193606f }, { 100.0f, 0.0f, 2.2387211f } };

    for (const auto& c : cases)
    {
        const auto gains = ControlMapping::mixGains (c.mix);
        EXPECT_EQ (gains.dry, c.dry) << c.mix;
        EXPECT_EQ (gains.wet, c.wet) << c.mix;
    }
}

// The processor is glue: its output must equal two voices fed the mono sum and mixed by hand.
TEST (BlockLoop, EachChannelIsItsVoiceMixedWithItsDryInput)
{
    ParameterValues settings[3];
    settings[0].leftLength = 1.0f;
    settings[0].rightLength = 3.0f;
    settings[1] = { 2.0f, 1.0f, -1200.0f, 0.0f, 0.0f, 37.0f, 60.0f, 95.0f, 50.0f };
    settings[2] = { 1.0f, 1.0f, 1200.0f, 0.0f, 0.0f, -100.0f, 95.0f, 30.0f, 0.0f };

    const double rate = 44100.0;

    for (const auto& s : settings)
    {
        ToviReverseProcessor processor;
        processor.prepareToPlay (rate, 512);
        apply (processor, s);

        // Reference engines built by hand with the same rate, lengths, ratios and gains the
        // processor derives from the settings.
        ReverseEngine left, right;
        left.prepare (rate);
        right.prepare (rate);
        left.setLengthSamples (ControlMapping::lengthInSamples (rate, s.leftLength));
        right.setLengthSamples (ControlMapping::lengthInSamples (rate, s.rightLength));
        const auto gains = ControlMapping::mixGains (s.mix);
        const auto leftRatio = ControlMapping::speedRatio (s.leftPitch, s.leftFine);
        const auto rightRatio = ControlMapping::speedRatio (s.rightPitch, s.rightFine);

        const auto input = noiseBuffer (2, 4000);
        // processBlock works in place, so the output buffer starts as a copy of the input.
        auto output = input;
        processBlock (processor, output);

        int soundingSamples = 0;

        for (int n = 0; n < input.getNumSamples(); ++n)
        {
            const float inL = input.getSample (0, n);
            const float inR = input.getSample (1, n);
            // Each sample must equal dry × input + wet exactly as computed with fma, with both
            // voices fed the average of the two channels.
            const float mono = (inL + inR) * 0.5f;
            const float wetL = gains.wet * left.process (mono, s.leftFeedback / 100.0f, leftRatio);
            const float wetR = gains.wet * right.process (mono, s.rightFeedback / 100.0f, rightRatio);

            ASSERT_EQ (output.getSample (0, n), std::fma (gains.dry, inL, wetL)) << "mix " << s.mix << " sample " << n;
            ASSERT_EQ (output.getSample (1, n), std::fma (gains.dry, inR, wetR)) << "mix " << s.mix << " sample " << n;
            soundingSamples += wetL != 0.0f ? 1 : 0;
        }

        // At zero mix wet is always 0, so the check that the voices actually sound only applies
        // when mix is above zero.
        if (s.mix > 0.0f)
        {
            EXPECT_GT (soundingSamples, 3000) << "the voices must actually sound in this comparison";
        }
    }
}

TEST (BlockLoop, DryOnlyAtZeroMixWhileTheVoicesKeepRecording)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    setPlain (processor, ids::mix, 0.0f);
    setPlain (processor, ids::leftLength, 1.0f);

    const auto input = noiseBuffer (2, 512);
    auto output = input;
    processBlock (processor, output);
    EXPECT_TRUE (bitIdentical (input, output));
    // The 512 writes show that the voice records even while its output is silenced.
    EXPECT_EQ (processor.getLeftEngine().getWriteCount(), 512);

    // Raising the mix later gives wet signal at once: the voice has been recording all along.
    setPlain (processor, ids::mix, 100.0f);
    auto next = noiseBuffer (2, 64, 2);
    processBlock (processor, next);
    EXPECT_NE (next.getMagnitude (0, 0, 64), 0.0f);
}

TEST (BlockLoop, FewerThanTwoChannelsPassUntouched)
{
    // With zero or one channel the buffer passes unchanged, nothing is recorded, and the length
    // stays at its default of 62400 because no parameter is read.
    for (int channels : { 0, 1 })
    {
        ToviReverseProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        const auto input = noiseBuffer (channels, 256);
        auto output = input;
        processBlock (processor, output);

        EXPECT_TRUE (bitIdentical (input, output)) << channels;
        EXPECT_EQ (processor.getLeftEngine().getWriteCount(), 0);
        EXPECT_EQ (processor.getRightEngine().getWriteCount(), 0);
        EXPECT_EQ (processor.getLeftEngine().getLengthSamples(), 62400) << "no parameter read";
    }
}

TEST (BlockLoop, ChannelsAfterTheFirstTwoAreLeftAlone)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    setPlain (processor, ids::mix, 50.0f);

    const auto input = noiseBuffer (4, 256);
    auto output = input;
    processBlock (processor, output);

    for (int c = 2; c < 4; ++c)
        EXPECT_EQ (std::memcmp (input.getReadPointer (c), output.getReadPointer (c), 256 * sizeof (float)), 0) << c;

    // With mix at 50, the first channel must change, so the byte comparison of channels 2 and 3 is
    // not passing by accident.
    EXPECT_NE (std::memcmp (input.getReadPointer (0), output.getReadPointer (0), 256 * sizeof (float)), 0);
}

TEST (BlockLoop, ALengthChangeRestartsOnlyThatVoiceEvenInAnEmptyBlock)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processSamples (processor, 500);

    setPlain (processor, ids::leftLength, 10.0f);
    // Even a block with no samples applies the new length: the left voice restarts at write count
    // 0, while the right keeps its 500.
    processSamples (processor, 0);

    EXPECT_EQ (processor.getLeftEngine().getWriteCount(), 0);
    EXPECT_EQ (processor.getLeftEngine().getLengthSamples(), ControlMapping::lengthInSamples (48000.0, 10.0f));
    EXPECT_EQ (processor.getRightEngine().getWriteCount(), 500);
}

TEST (BlockLoop, BeforePrepareOnlyTheDryPartSounds)
{
    ToviReverseProcessor processor;
    setPlain (processor, ids::mix, 50.0f);

    const auto input = noiseBuffer (2, 128);
    auto output = input;
    processBlock (processor, output);

    // Before prepareToPlay only the dry gain applies; at mix 50 that gain is 0.5.
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 128; ++n)
            ASSERT_EQ (output.getSample (c, n), 0.5f * input.getSample (c, n));
}

TEST (BlockLoop, DenormalsAreFlushedInsideTheBlockOnly)
{
    // Precondition: flushing must be off before the test, or the checks after each block would
    // prove nothing.
    ASSERT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());

    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 16);
    setPlain (processor, ids::mix, 0.0f);

    // At zero mix a sample passes as dry * in + 0: a denormal survives only if not flushed.
    juce::AudioBuffer<float> tiny (2, 16);
    tiny.clear();
    // 1.0e-40 is subnormal; at zero mix it passes as dry × input + 0, so it comes out as 0 only if
    // flushing was on during the block.
    tiny.setSample (0, 0, 1.0e-40f);
    processBlock (processor, tiny);
    EXPECT_EQ (tiny.getSample (0, 0), 0.0f);
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());

    juce::AudioBuffer<float> mono (1, 16);
    // A one-channel block takes the pass-through path and must also leave the flush mode as it
    // found it.
    processBlock (processor, mono);
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());
}
