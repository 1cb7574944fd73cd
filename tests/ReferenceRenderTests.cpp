/*
 * Checks that the product's processor, on every instruction set, renders bit for bit what a plain
 * per-sample evaluation over two reference voices renders while random automation moves every
 * parameter. ReferenceProcessor rebuilds the signal path from parameter values: both voices take
 * the mono average of the input, each at its own pitch ratio and feedback, and their outputs are
 * mixed back with the dry channels. The test feeds both the same noise blocks and sets new
 * grid-aligned values about every 50 ms. After each block, the reference is given the values read
 * back from the processor, so both sides use identical settings.
 */
#include "ParameterIds.h"
#include "PitchRatios.h"
#include "PluginProcessor.h"
#include "helpers/ProcessorHelpers.h"
#include "helpers/ReferenceVoice.h"
#include "helpers/UnavailablePath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace testing_helpers;
namespace ids = ParameterIds;

namespace
{
// 2^(cents / 1200) as x86-64 glibc rounds it: the voices' defined ratio, the same on every
// platform (the knobs set whole cents).
double ratioFor (float cents)
{
    // Whole cents inside the table's range take the tabulated ratio; for example, -1200 + 5 =
    // -1195 reads entry -1195 - lowestCents. Any other value falls back to exp2.
    if (cents == std::floor (cents) && cents >= PitchRatios::lowestCents && cents <= PitchRatios::highestCents)
        return PitchRatios::byCents[(int) cents - PitchRatios::lowestCents];

    return std::exp2 ((double) cents / 1200.0);
}

// The block loop written out directly from its definition, over two reference voices.
class ReferenceProcessor
{
public:
    // The history is fixed for the processor's life and passed to every voice it creates; at 44100
    // Hz it is ceil(189630) + 16 = 189646 samples.
    explicit ReferenceProcessor (double rate)
        : sampleRate (rate), historySize ((int64_t) std::ceil (rate * 4.3) + 16)
    {
    }

    void process (juce::AudioBuffer<float>& block, const ParameterValues& s)
    {
        // Lengths are checked first, so a changed length restarts its voice before this block's
        // samples pass through it; an unchanged length keeps the voice and its state across
        // blocks.
        restartIfLengthChanged (left, leftLength, s.leftLength);
        restartIfLengthChanged (right, rightLength, s.rightLength);

        const double leftRatio = ratioFor (s.leftPitch + s.leftFine);
        const double rightRatio = ratioFor (s.rightPitch + s.rightFine);
        const float leftFeedback = s.leftFeedback / 100.0f;
        const float rightFeedback = s.rightFeedback / 100.0f;
        // Mix is in percent: 75 gives m = 0.75, so dry is 0.25 and wet is 0.75 times the fixed
        // gain.
        const float m = s.mix / 100.0f;
        const float dry = 1.0f - m;
        const float wet = m * 2.2387211f;

        for (int n = 0; n < block.getNumSamples(); ++n)
        {
            const float inL = block.getSample (0, n);
            const float inR = block.getSample (1, n);
            // Both voices hear the same mono average of the two input channels; only the dry part
            // keeps the stereo input.
            const float mono = (inL + inR) * 0.5f;
            const float outL = left->process (mono, leftFeedback, leftRatio);
            const float outR = right->process (mono, rightFeedback, rightRatio);
            // std::fma adds dry * in to the already rounded wet * out with a single rounding,
            // pinning the exact arithmetic the bit-for-bit comparison expects.
            block.setSample (0, n, std::fma (dry, inL, wet * outL));
            block.setSample (1, n, std::fma (dry, inR, wet * outR));
        }
    }

private:
    void restartIfLengthChanged (std::unique_ptr<ReferenceVoice>& voice, int& current, float milliseconds)
    {
        // Converts milliseconds to samples, rounds, and applies a floor of 48: at 44100 Hz, 1 ms
        // gives round(44.1 * 0.997708) = 44, which is raised to 48.
        const int length = std::max (48, (int) std::round ((sampleRate * (double) milliseconds) * 0.997708 / 1000.0));

        // The first call always builds the voice, since it starts null; after that, only a
        // different sample length replaces it and discards its state.
        if (voice == nullptr || length != current)
        {
            voice = std::make_unique<ReferenceVoice> (historySize, length);
            current = length;
        }
    }

    double sampleRate;
    int64_t historySize;
    std::unique_ptr<ReferenceVoice> left, right;
    int leftLength = 62400, rightLength = 62400;
};

// Values on each parameter's grid, as a host's automation would leave them.
ParameterValues randomParameterValues (std::minstd_rand& random, const ParameterValues& previous, bool moveLengths)
{
    // Draws one of steps + 1 grid points: pick(36, -2400, 100) spans -2400 to 1200 cents in whole
    // semitones.
    auto pick = [&random] (int steps, float minimum, float step)
    { return minimum + step * (float) std::uniform_int_distribution<int> (0, steps) (random); };

    ParameterValues s = previous;
    s.leftPitch = pick (36, -2400.0f, 100.0f);
    s.rightPitch = pick (36, -2400.0f, 100.0f);
    s.leftFine = pick (200, -100.0f, 1.0f);
    s.rightFine = pick (200, -100.0f, 1.0f);
    // Feedback often at its ends: 0 records the input itself, 95 % feeds back the most.
    const auto feedback = [&random] { return random() % 3 == 0 ? (random() % 2 == 0 ? 0.0f : 95.0f) : (float) std::uniform_int_distribution<int> (0, 950) (random) * 0.1f; };
    s.leftFeedback = feedback();
    s.rightFeedback = feedback();
    // Mix lies on a 0.1 % grid from 0 to 100.
    s.mix = (float) std::uniform_int_distribution<int> (0, 1000) (random) * 0.1f;

    // Lengths move only when asked, so most changes keep the voices running; pick(60, 1, 1) gives
    // 1 to 61 ms and pick(1399, 1, 1) gives 1 to 1400 ms.
    if (moveLengths)
    {
        // Mostly short grains, so each one completes and the window table refills many times.
        s.leftLength = pick (random() % 4 == 0 ? 1399 : 60, 1.0f, 1.0f);
        s.rightLength = pick (random() % 4 == 0 ? 1399 : 60, 1.0f, 1.0f);
    }

    return s;
}

} // namespace

struct ReferenceRender : testing::TestWithParam<InstructionSet>
{
    void SetUp() override
    {
        // Instruction sets that this machine or build cannot run are skipped rather than failed.
        if (! isAvailable (GetParam()))
            GTEST_SKIP() << whyUnavailable (GetParam());
    }
};

// Long automated runs: every parameter moves, lengths included, so voices restart and their
// window tables refill mid-run; the output must be exactly what the direct evaluation gives, on
// every instruction set.
TEST_P (ReferenceRender, AutomatedRunsMatchTheDirectEvaluationBitForBit)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        for (int blockSize : { 1, 64, 512, 4096 })
        {
            ToviReverseProcessor processor;
            // Each rate and block size gets a fresh processor, forced onto the instruction set
            // under test; the assert fails if the set is refused.
            ASSERT_TRUE (processor.getVoices().useInstructionSet (GetParam()));
            processor.prepareToPlay (rate, blockSize);
            ReferenceProcessor reference (rate);
            // Seeded by block size, so each block size has its own automation and every run
            // repeats it.
            std::minstd_rand random ((unsigned) blockSize);
            ParameterValues settings;

            // At 44100 Hz this is 176400 samples in all, with a change every 2205 samples.
            const int totalSamples = (int) (rate * 4.0);
            const int samplesPerChange = (int) (rate * 0.05);
            int sinceChange = 0;
            int changes = 0;
            int soundingSamples = 0;

            for (int first = 0; first < totalSamples; first += blockSize)
            {
                // Changes land only at block starts, so with blocks of 4096 one comes before every
                // block but the first; every sixth change also moves the lengths.
                if (sinceChange >= samplesPerChange)
                {
                    settings = randomParameterValues (random, settings, ++changes % 6 == 0);
                    apply (processor, settings);
                    sinceChange = 0;
                }

                // Each block start gets fresh noise, and the reference gets a copy of the same
                // input.
                auto block = noiseBuffer (2, blockSize, (unsigned) first + 1);
                auto expected = block;
                processBlock (processor, block);
                // The reference runs after the processor and takes the values the processor now
                // holds, so it sees exactly what the processor used, not just what was set.
                reference.process (expected, currentValues (processor));
                sinceChange += blockSize;

                ASSERT_TRUE (bitIdentical (block, expected))
                    << nameOf (GetParam()) << ", " << rate << " Hz, blocks of " << blockSize << ", at sample " << first;
                // Only the wet part can take a full-scale input above 1.
                soundingSamples += block.getMagnitude (0, 0, blockSize) > 1.0f ? blockSize : 0;
            }

            // At 44100 Hz, blocks of 4096 give 43 changes and blocks of 512 about 68, so 20 is a
            // floor that every combination clears.
            EXPECT_GT (changes, 20);
            // Counts whole blocks whose peak tops 1, so the test fails if the voices stay silent
            // and only the dry part is compared.
            EXPECT_GT (soundingSamples, totalSamples / 20) << "the voices must be heard in the comparison";
        }
    }
}

// Each instantiation is named after its instruction set, so a failure report names the set.
INSTANTIATE_TEST_SUITE_P (EveryInstructionSet,
                          ReferenceRender,
                          testing::Values (InstructionSet::portable, InstructionSet::fusedMultiplyAdd, InstructionSet::avx2, InstructionSet::avx512),
                          [] (const testing::TestParamInfo<InstructionSet>& row) { return std::string (nameOf (row.param)); });
