#include "ReverseEngine.h"
#include "helpers/ReferenceVoice.h"
#include "helpers/SameBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace
{
ReverseEngine preparedEngine (double sampleRate, int length)
{
    ReverseEngine engine;
    engine.prepare (sampleRate);
    engine.setLengthSamples (length);
    return engine;
}

std::vector<float> run (ReverseEngine& engine, const std::vector<float>& input, float feedback, double ratio)
{
    std::vector<float> output;
    output.reserve (input.size());

    for (auto sample : input)
        output.push_back (engine.process (sample, feedback, ratio));

    return output;
}

} // namespace

TEST (ReverseEngine, InertBeforePrepare)
{
    ReverseEngine engine;

    EXPECT_EQ (engine.process (1.0f, 0.5f, 1.0), 0.0f);
    EXPECT_EQ (engine.getWriteCount(), 0);
    EXPECT_TRUE (engine.getBuffer().empty());
}

TEST (ReverseEngine, HistoryCoversAboutFourPointThreeSeconds)
{
    const std::pair<double, size_t> cases[] = { { 44100.0, 189646 }, { 48000.0, 206416 }, { 96000.0, 412816 } };

    for (const auto& [rate, size] : cases)
    {
        ReverseEngine engine;
        engine.prepare (rate);
        EXPECT_EQ (engine.getBuffer().size(), size) << rate;
        EXPECT_EQ (engine.getLengthSamples(), 62400) << "prepare keeps the length";
    }
}

TEST (ReverseEngine, ConstantInputFadesInAfterOneGrainLength)
{
    auto engine = preparedEngine (48000.0, 48);
    const auto output = run (engine, std::vector<float> (400, 1.0f), 0.0f, 1.0);

    for (int n = 0; n < 48; ++n)
        EXPECT_EQ (output[(size_t) n], 0.0f) << n;

    EXPECT_NEAR (output[48], 0.00107f, 0.00001f);

    // From here both grains sound and their windows add up to unity.
    for (size_t n = 72; n < output.size(); ++n)
        ASSERT_EQ (output[n], 1.0f) << n;
}

TEST (ReverseEngine, ImpulseComesOutOnceReversedAndWindowed)
{
    auto engine = preparedEngine (48000.0, 48);
    std::vector<float> input (300, 0.0f);
    input[10] = 1.0f;

    auto output = run (engine, input, 0.0f, 1.0);

    // The grain that starts at 48 reads sample 10 at age 37.
    EXPECT_NEAR (output[85], 0.4025f, 0.0001f);
    EXPECT_TRUE (sameBits (output[85], ReferenceVoice::window (37, 48)));

    output[85] = 0.0f;

    for (size_t n = 0; n < output.size(); ++n)
        EXPECT_EQ (output[n], 0.0f) << n;
}

TEST (ReverseEngine, OddLengthRestartsEachSlotOneSampleEarly)
{
    auto engine = preparedEngine (48000.0, 49);
    int64_t previousStart[2] = { -1, -1 };

    for (int n = 0; n < 500; ++n)
    {
        engine.process (0.5f, 0.0f, 1.0);

        for (int slot = 0; slot < 2; ++slot)
        {
            const auto start = engine.getGrainStart (slot);

            if (start != previousStart[slot] && previousStart[slot] >= 0)
            {
                EXPECT_EQ (start - previousStart[slot], 48) << "slot " << slot << " at " << n;
            }

            // Restarted before its age reaches the length: never left idle.
            if (previousStart[slot] >= 0)
            {
                EXPECT_GE (start, 0);
            }

            previousStart[slot] = start;
        }
    }

    EXPECT_EQ (engine.getGrainStart (0), 481);
    EXPECT_EQ (engine.getGrainStart (1), 457);
}

TEST (ReverseEngine, ReadsPositionZeroButNothingBeforeIt)
{
    // Grain starting at 48 reaches position 0 at age 47 with ratio 1.
    {
        auto engine = preparedEngine (48000.0, 48);
        std::vector<float> input (100, 0.0f);
        input[0] = 1.0f;
        const auto output = run (engine, input, 0.0f, 1.0);
        EXPECT_TRUE (sameBits (output[95], ReferenceVoice::window (47, 48)));
    }

    // A slightly faster grain lands a quarter sample before the recording began: silent, even
    // though the samples around it are not.
    {
        auto engine = preparedEngine (48000.0, 48);
        std::vector<float> input (100, 0.0f);
        input[0] = 1.0f;
        const auto output = run (engine, input, 0.0f, 47.25 / 47.0);
        EXPECT_GT (output[94], 0.0f);
        EXPECT_EQ (output[95], 0.0f);
    }
}

TEST (ReverseEngine, ReadsTheOldestKeptSampleButNothingOverwritten)
{
    // A small rate keeps the history short. With ratio 1 a grain lags 1 + 2 * age samples, so
    // the last readable age is (N - 3) / 2.
    auto engine = preparedEngine (1010.0, 3000);
    const auto historySize = (int64_t) engine.getBuffer().size();
    ASSERT_EQ ((historySize - 3) % 2, 0);
    const int64_t lastReadableAge = (historySize - 3) / 2;

    const auto output = run (engine, std::vector<float> (9000, 1.0f), 0.0f, 1.0);

    // Grains start at 3000, 4500, 6000: at the sample where the 4500 grain is at its last
    // readable age, the 6000 grain sounds too; one sample later only the 6000 grain does.
    const int64_t at = 4500 + lastReadableAge;
    const auto olderAge = lastReadableAge;
    const auto newerAge = at - 6000;
    ASSERT_GE (newerAge, 0);

    EXPECT_TRUE (sameBits (output[(size_t) at], ReferenceVoice::window (newerAge, 3000) + ReferenceVoice::window (olderAge, 3000)));
    EXPECT_TRUE (sameBits (output[(size_t) at + 1], ReferenceVoice::window (newerAge + 1, 3000)));
}

TEST (ReverseEngine, LongestHighestGrainGoesSilentWhereItsHistoryEnds)
{
    // 1400 ms at 48 kHz, an octave and a semitone up: a grain runs out of kept history before
    // its end. With a constant input every readable grain contributes exactly its window.
    const int length = 67046;
    const int64_t lastReadableAge = 66180;
    const double ratio = std::exp2 (1300.0 / 1200.0);
    auto engine = preparedEngine (48000.0, length);
    const auto historySize = (int64_t) engine.getBuffer().size();
    ASSERT_EQ (historySize, 206416);

    int silentAgesSeen = 0;

    for (int64_t n = 0; n < 3 * historySize; ++n)
    {
        const float out = engine.process (1.0f, 0.0f, ratio);

        if (n <= historySize)
            continue;

        float expected = 0.0f;

        for (int slot = 0; slot < 2; ++slot)
        {
            const auto start = engine.getGrainStart (slot);
            const auto age = n - start;

            if (start >= 0 && age <= lastReadableAge)
                expected += ReferenceVoice::window (age, length);
            else if (start >= 0)
                ++silentAgesSeen;
        }

        ASSERT_TRUE (sameBits (out, expected)) << n;
    }

    EXPECT_GT (silentAgesSeen, 1000);
}

TEST (ReverseEngine, MatchesTheReferenceAcrossManyHistoryWraps)
{
    // A short history wraps every few hundred samples: indices must wrap without a sound of it.
    struct Case
    {
        double rate;
        int length;
        float feedback;
        double ratio;
    };

    const Case cases[] = {
        { 200.0, 48, 0.0f, 1.0 },
        { 200.0, 300, 0.95f, std::exp2 (1300.0 / 1200.0) },
        { 200.0, 401, 0.5f, std::exp2 (-2500.0 / 1200.0) },
        { 1000.0, 1399, 0.3f, std::exp2 (700.0 / 1200.0) },
    };

    for (const auto& c : cases)
    {
        auto engine = preparedEngine (c.rate, c.length);
        ReferenceVoice reference ((int64_t) engine.getBuffer().size(), c.length);
        std::minstd_rand random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int n = 0; n < 20000; ++n)
        {
            const float in = noise (random);
            ASSERT_TRUE (sameBits (engine.process (in, c.feedback, c.ratio), reference.process (in, c.feedback, c.ratio)))
                << "length " << c.length << " sample " << n;
        }
    }
}

TEST (ReverseEngine, SameLengthKeepsPlayingNewLengthStartsOver)
{
    auto engine = preparedEngine (48000.0, 48);
    auto untouched = preparedEngine (48000.0, 48);
    run (engine, std::vector<float> (200, 1.0f), 0.5f, 1.0);
    run (untouched, std::vector<float> (200, 1.0f), 0.5f, 1.0);

    engine.setLengthSamples (48);
    EXPECT_EQ (engine.getWriteCount(), 200);

    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE (sameBits (engine.process (0.25f, 0.5f, 1.0), untouched.process (0.25f, 0.5f, 1.0))) << n;

    engine.setLengthSamples (60);
    EXPECT_EQ (engine.getWriteCount(), 0);
    EXPECT_EQ (engine.getGrainStart (0), -1);
    EXPECT_EQ (engine.getGrainStart (1), -1);

    // Recording and feedback start over: silent for one new grain length, then sounding exactly
    // as a voice that never played before.
    auto fresh = preparedEngine (48000.0, 60);
    const auto output = run (engine, std::vector<float> (200, 1.0f), 0.9f, 1.0);
    const auto expected = run (fresh, std::vector<float> (200, 1.0f), 0.9f, 1.0);

    for (int n = 0; n < 60; ++n)
        EXPECT_EQ (output[(size_t) n], 0.0f) << n;

    EXPECT_GT (output[60], 0.0f);

    for (size_t n = 0; n < output.size(); ++n)
        ASSERT_TRUE (sameBits (output[n], expected[n])) << n;
}
