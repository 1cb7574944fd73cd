#include "InstructionSet.h"
#include "PluginProcessor.h"
#include "ReverseEngine.h"
#include "helpers/ReferenceVoice.h"
#include "helpers/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
const InstructionSet everyInstructionSet[] = { InstructionSet::portable,
                                               InstructionSet::fusedMultiplyAdd,
                                               InstructionSet::avx2,
                                               InstructionSet::avx512 };


struct VoicePaths : testing::TestWithParam<InstructionSet>
{
    void SetUp() override
    {
        if (! isAvailable (GetParam()))
            GTEST_SKIP() << nameOf (GetParam()) << " is not available on this processor";
    }
};

// Input that visits what the lanes must get exactly right: full-scale noise, denormals, silence,
// and now and then a NaN or an infinity.
float hostileInput (std::minstd_rand& random)
{
    const auto pick = random() % 1000;

    if (pick == 0)
        return std::numeric_limits<float>::quiet_NaN();
    if (pick == 1)
        return std::numeric_limits<float>::infinity();
    if (pick == 2)
        return -std::numeric_limits<float>::infinity();
    if (pick < 30)
        return 1.0e-40f;
    if (pick < 60)
        return 0.0f;

    return std::uniform_real_distribution<float> (-1.0f, 1.0f) (random);
}
} // namespace

// One voice, blocks of random sizes, ratio and feedback moving between blocks, and a length
// change halfway: every sample equal to the direct evaluation on every instruction set.
TEST_P (VoicePaths, MatchTheDirectEvaluationBitForBit)
{
    struct Case
    {
        double rate;
        int firstLength, secondLength;
    };

    // 200 Hz keeps a history of 876 samples: long grains at high ratios run out of reach of it,
    // and indices wrap every few blocks.
    const Case cases[] = { { 200.0, 48, 401 }, { 200.0, 300, 49 }, { 48000.0, 48, 1399 }, { 48000.0, 4001, 62257 } };
    const double ratios[] = { 1.0, std::exp2 (1300.0 / 1200.0), std::exp2 (-2500.0 / 1200.0), std::exp2 (700.0 / 1200.0),
                              std::exp2 (-1.0 / 1200.0), 2.0, 0.5 };

    for (const auto& c : cases)
    {
        ReverseEngine voice;
        ASSERT_TRUE (voice.useInstructionSet (GetParam()));
        voice.prepare (c.rate);
        voice.setLengthSamples (c.firstLength);
        auto reference = std::make_unique<ReferenceVoice> ((int64_t) voice.getBuffer().size(), c.firstLength);

        std::minstd_rand random (7);
        const int total = 3 * c.secondLength + 20000;
        std::vector<float> input (1024), output (1024);
        int64_t sounding = 0;

        for (int done = 0; done < total;)
        {
            if (done >= total / 2 && voice.getLengthSamples() != c.secondLength)
            {
                voice.setLengthSamples (c.secondLength);
                reference = std::make_unique<ReferenceVoice> ((int64_t) voice.getBuffer().size(), c.secondLength);
            }

            const int count = 1 + (int) (random() % 700);
            const double ratio = ratios[random() % std::size (ratios)];
            const float feedback = random() % 2 == 0 ? 0.0f : 0.95f;

            for (int n = 0; n < count; ++n)
                input[(size_t) n] = hostileInput (random);

            voice.processBlock (input.data(), output.data(), count, feedback, ratio);

            for (int n = 0; n < count; ++n)
            {
                const float expected = reference->process (input[(size_t) n], feedback, ratio);
                ASSERT_TRUE (sameBits (output[(size_t) n], expected))
                    << nameOf (GetParam()) << ", " << c.rate << " Hz, lengths " << c.firstLength << "/" << c.secondLength
                    << ", sample " << done + n << ": " << output[(size_t) n] << " instead of " << expected;
                sounding += expected != 0.0f ? 1 : 0;
            }

            done += count;
        }

        EXPECT_GT (sounding, total / 4) << "the grains must be heard";
    }
}

// A length change restarts the voice without clearing its recording. At the highest rate, where
// the recording is largest, a voice with a long, loud history behind it plays from the restart
// on exactly as a freshly prepared one fed the same input: nothing from before is ever read.
TEST_P (VoicePaths, ARestartForgetsEverythingBeforeIt)
{
    constexpr double rate = 384000.0;
    const auto grain = [] (double milliseconds) { return (int) std::lround (milliseconds * rate / 1000.0); };

    struct Change
    {
        const char* name;
        int before, after;
    };

    const Change changes[] = { { "shrinks", grain (1400.0), grain (5.0) }, { "grows", grain (5.0), grain (1400.0) } };

    for (const auto& change : changes)
    {
        ReverseEngine restarted, fresh;
        ASSERT_TRUE (restarted.useInstructionSet (GetParam()));
        ASSERT_TRUE (fresh.useInstructionSet (GetParam()));
        restarted.prepare (rate);
        fresh.prepare (rate);

        // Full-scale noise at the highest feedback, for longer than the recording holds, so every
        // slot of it is loud when the length changes.
        std::minstd_rand random (11);
        std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);
        restarted.setLengthSamples (change.before);
        const auto history = (int) restarted.getBuffer().size();
        std::vector<float> input (700), output (700), expected (700);

        for (int done = 0; done < history + change.before;)
        {
            const int count = std::min (700, history + change.before - done);

            for (int n = 0; n < count; ++n)
                input[(size_t) n] = fullScale (random);

            restarted.processBlock (input.data(), output.data(), count, 0.95f, std::exp2 (-700.0 / 1200.0));
            done += count;
        }

        restarted.setLengthSamples (change.after);
        fresh.setLengthSamples (change.after);

        // From the restart on, the same input into both, past the point where the recording wraps,
        // with pitches that read far back and close behind.
        const double ratios[] = { 1.0, 2.0, std::exp2 (-2500.0 / 1200.0), std::exp2 (1300.0 / 1200.0) };
        int64_t sounding = 0;
        const int total = history + 3 * change.after;

        for (int done = 0; done < total;)
        {
            const int count = std::min (total - done, 1 + (int) (random() % 700));
            const double ratio = ratios[random() % std::size (ratios)];

            for (int n = 0; n < count; ++n)
                input[(size_t) n] = fullScale (random);

            restarted.processBlock (input.data(), output.data(), count, 0.95f, ratio);
            fresh.processBlock (input.data(), expected.data(), count, 0.95f, ratio);

            for (int n = 0; n < count; ++n)
            {
                ASSERT_TRUE (sameBits (output[(size_t) n], expected[(size_t) n]))
                    << nameOf (GetParam()) << ", length " << change.name << ", sample " << done + n << " after the restart: "
                    << output[(size_t) n] << " instead of " << expected[(size_t) n];
                sounding += expected[(size_t) n] != 0.0f ? 1 : 0;
            }

            done += count;
        }

        EXPECT_GT (sounding, total / 2) << "the grains must be heard";
    }
}

INSTANTIATE_TEST_SUITE_P (EveryInstructionSet,
                          VoicePaths,
                          testing::ValuesIn (everyInstructionSet),
                          [] (const testing::TestParamInfo<InstructionSet>& row) { return std::string (nameOf (row.param)); });

TEST (VoicePaths, FastestIsAvailableAndUnavailableOnesAreRefused)
{
    EXPECT_TRUE (isAvailable (fastestInstructionSet()));
    EXPECT_TRUE (isAvailable (InstructionSet::portable));

    ReverseEngine voice;
    EXPECT_EQ (voice.getInstructionSet(), fastestInstructionSet());

    for (auto set : everyInstructionSet)
    {
        const auto before = voice.getInstructionSet();
        EXPECT_EQ (voice.useInstructionSet (set), isAvailable (set)) << nameOf (set);
        EXPECT_EQ (voice.getInstructionSet(), isAvailable (set) ? set : before) << nameOf (set);
    }
}

// The suite runs again with TOVI_INSTRUCTION_SET naming each slower path: it must take effect.
TEST (VoicePaths, FastestHonoursTheCapOfTheEnvironment)
{
    const char* cap = std::getenv ("TOVI_INSTRUCTION_SET");

    if (cap == nullptr)
        GTEST_SKIP() << "no cap set: the fastest path runs";

    for (auto set : everyInstructionSet)
        if (std::string (cap) == nameOf (set) && isAvailable (set))
            EXPECT_EQ (fastestInstructionSet(), set);

    EXPECT_STREQ (nameOf (ToviReverseProcessor().getVoices().getInstructionSet()), nameOf (fastestInstructionSet()));
}
