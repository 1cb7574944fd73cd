// The LV2 bundle in hosts that give less than the framework's wrapper asks for, or state the
// block lengths in other number types, and that run blocks of any length: the plug-in starts in
// each, sounds to the bit as the VST3 bundle does, and allocates nothing of its own while it runs.

#include "AllocationCounter.h"
#include "Lv2BlockLength.h"
#include "Lv2Renders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Lv2Renders;

namespace
{
using Lv2Host::LengthType;

Lv2Host::Offer statedAs (LengthType type)
{
    Lv2Host::Offer offer;
    offer.lengthType = type;
    return offer;
}

Lv2Host::Offer withoutBoundedBlocks()
{
    Lv2Host::Offer offer;
    offer.boundedBlockLength = false;
    return offer;
}

Lv2Host::Offer withoutMaximum()
{
    auto offer = withoutBoundedBlocks();
    offer.maxBlockLength = false;
    return offer;
}

Lv2Host::Offer withoutOptions()
{
    auto offer = withoutBoundedBlocks();
    offer.options = false;
    return offer;
}

struct HostCase
{
    const char* name;
    Lv2Host::Offer offer;
    int64_t announcedMaximum; // as the host states it, where it does
    int runLength;            // what the host hands over in each run

    friend void PrintTo (const HostCase& c, std::ostream* os) { *os << c.name; }
};

// Renders in runs of runLength, counting what the plug-in allocates and locks inside each run.
juce::AudioBuffer<float> renderInRuns (Lv2Host::Instance& instance, const juce::AudioBuffer<float>& input,
                                       int runLength, long& allocationsInRun, long& locksInRun)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());

    for (int start = 0; start < input.getNumSamples(); start += runLength)
    {
        const auto length = juce::jmin (runLength, input.getNumSamples() - start);
        const float* in[] { input.getReadPointer (0, start), input.getReadPointer (1, start) };
        float* out[] { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        instance.connectAudio (in, out);

        const auto allocationsBefore = testing_helpers::allocationsCounted.load();
        const auto locksBefore = testing_helpers::locksCounted.load();
        {
            const testing_helpers::CountAllocationsOnThisThread counting;
            instance.runConnected ((uint32_t) length);
        }
        allocationsInRun += testing_helpers::allocationsCounted.load() - allocationsBefore;
        locksInRun += testing_helpers::locksCounted.load() - locksBefore;

        instance.collectReports();
    }

    return output;
}

class Lv2HostOffer : public Lv2Bundle,
                     public testing::WithParamInterface<HostCase>
{
};
} // namespace

// Each render is held to the VST3 bundle processing one block per LV2 run: a run longer than
// the plug-in was prepared for gives exactly what one long block gives.
// The wrapper allocates when it is handed a run longer than it was prepared for, so no allocation
// in any run also means it never was: the plug-in bounds what reaches it.
TEST_P (Lv2HostOffer, StartsAndRendersAsTheVst3BundleAllocatingAndLockingNothing)
{
    ASSERT_NE (plugin, nullptr);
    const auto& c = GetParam();
    const auto input = makeProgramme (3 * (int) sampleRate / 2);

    Lv2Host::Instance instance (world.world, plugin, urids, sampleRate, c.announcedMaximum, c.offer);
    ASSERT_TRUE (instance.isValid()) << "the plug-in refused to start";
    applyLv2 (instance, moderate);

    long allocationsInRun = 0, locksInRun = 0;
    const auto lv2 = renderInRuns (instance, input, c.runLength, allocationsInRun, locksInRun);

    EXPECT_EQ (allocationsInRun, 0);
    EXPECT_EQ (locksInRun, 0);
    EXPECT_TRUE (identical (lv2, renderVst3 (input, moderate, c.runLength)));
    EXPECT_FALSE (identical (lv2, input)); // the effect ran: not bypassed, not passed through
}

INSTANTIATE_TEST_SUITE_P (
    HostsInUse,
    Lv2HostOffer,
    testing::Values (HostCase { "usualFeatures", {}, 512, 512 },
                     // Without the promise a host may hand over more than its maximum.
                     HostCase { "noBoundedBlockLength", withoutBoundedBlocks(), 512, 2000 },
                     // Debian's Audacity 3.2.4 states the lengths as 8-byte atom:Int values.
                     HostCase { "lengthsAsEightByteInt", statedAs (LengthType::int64AsInt), 1024, 1024 },
                     HostCase { "lengthsAsLong", statedAs (LengthType::int64AsLong), 1024, 700 },
                     HostCase { "lengthsAsFloat", statedAs (LengthType::float32), 512, 512 },
                     HostCase { "lengthsAsDouble", statedAs (LengthType::float64), 512, 300 },
                     // Longer runs than the plug-in's own length, with nothing stated.
                     HostCase { "noMaxBlockLength", withoutMaximum(), 0, 5000 },
                     HostCase { "noOptionsAtAll", withoutOptions(), 0, 9000 },
                     // Maxima the wrapper cannot prepare for as they are.
                     HostCase { "maximumOfZero", {}, 0, 600 },
                     HostCase { "maximumBeyondAnyBlock", statedAs (LengthType::int64AsLong), int64_t { 1 } << 40, 4096 },
                     HostCase { "runsOfOneSample", {}, 512, 1 },
                     HostCase { "runsOfAnOddSize", {}, 512, 333 },
                     HostCase { "runsOfSeveralTimesTheMaximum", {}, 256, 5 * 256 + 3 }),
    [] (const auto& test) { return std::string (test.param.name); });

// The wrapper applies every parameter change of a run before any of its audio, wherever in the
// run the change lies. A run handed over in pieces keeps that: a change late in a long run acts
// from its first sample, as in one long block.
TEST_F (Lv2Bundle, AChangeLateInALongRunActsFromItsStartAsInOneBlock)
{
    ASSERT_NE (plugin, nullptr);
    constexpr int maximum = 256;
    constexpr int runLength = 6 * maximum;
    const auto input = makeProgramme (runLength * 20);

    auto changed = moderate;
    changed.back() = 20.0f; // mix

    auto instance = instantiate (maximum);
    ASSERT_TRUE (instance->isValid());
    applyLv2 (*instance, moderate);
    instance->setParameter (parameterUri (ParameterIds::mix), changed.back(), 4 * maximum + 10);
    const auto lv2 = renderLv2 (*instance, input, runLength);

    EXPECT_TRUE (identical (lv2, renderVst3 (input, changed, runLength)));
}

// What the wrapper reports while a run is handed over in pieces reaches the host's sequence,
// at frames within the run and in order.
TEST_F (Lv2Bundle, ReportsOfARunInPiecesReachTheHost)
{
    ASSERT_NE (plugin, nullptr);
    constexpr int maximum = 256;
    constexpr int runLength = 4 * maximum + 1;

    auto saved = instantiate (maximum);
    ASSERT_TRUE (saved->isValid());
    applyLv2 (*saved, moderate);
    renderLv2 (*saved, silence (maximum), maximum);
    const auto text = Lv2Host::saveState (world.world, *saved, "urn:brelm-studio:test-session-state");

    auto restored = instantiate (maximum);
    ASSERT_TRUE (restored->isValid());
    ASSERT_TRUE (Lv2Host::restoreState (world.world, *restored, text));
    renderLv2 (*restored, silence (runLength), runLength);

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto uri = parameterUri (parameters[i].id);
        ASSERT_EQ (restored->reported.count (uri), 1u) << uri;
        EXPECT_FLOAT_EQ (restored->reported[uri], moderate[i]) << uri;
    }

    ASSERT_EQ (restored->lastReportFrames.size(), parameters.size());
    EXPECT_TRUE (std::is_sorted (restored->lastReportFrames.begin(), restored->lastReportFrames.end()));
    EXPECT_GE (restored->lastReportFrames.front(), 0);
    EXPECT_LT (restored->lastReportFrames.back(), runLength);
}

// The length the plug-in prepares the framework's wrapper for, from the host's options: the
// stated maximum in every number type hosts use, its own length where none is usable, and never
// more than it can prepare for.
TEST (Lv2BlockLength, EveryNumberTypeGivesTheStatedMaximum)
{
    Lv2Host::UridMap urids;
    const auto id = [&] (const char* uri) { return urids.map (uri); };

    struct Case
    {
        const char* name;
        const char* type;
        uint32_t size;
        double stated;
        uint32_t expected;
    };

    const Case cases[] = {
        { "4-byte atom:Int", LV2_ATOM__Int, 4, 1000, 1000 },
        { "8-byte atom:Int", LV2_ATOM__Int, 8, 5000, 5000 },
        { "8-byte atom:Int above 32 bits", LV2_ATOM__Int, 8, 4294967296.0 + 512, Lv2BlockLength::longestPreparedBlock },
        { "atom:Long", LV2_ATOM__Long, 8, 3000, 3000 },
        { "4-byte atom:Long", LV2_ATOM__Long, 4, 2000, 2000 },
        { "atom:Float", LV2_ATOM__Float, 4, 777.9, 777 },
        { "atom:Double", LV2_ATOM__Double, 8, 8192, 8192 },
        { "beyond any block", LV2_ATOM__Long, 8, 1.0e12, Lv2BlockLength::longestPreparedBlock },
        { "zero", LV2_ATOM__Int, 4, 0, Lv2BlockLength::defaultBlockLength },
        { "negative", LV2_ATOM__Int, 4, -5, Lv2BlockLength::defaultBlockLength },
        { "not a number", LV2_ATOM__Double, 8, std::nan (""), Lv2BlockLength::defaultBlockLength },
        { "a float of the wrong size", LV2_ATOM__Float, 8, 512, Lv2BlockLength::defaultBlockLength },
        { "a type lengths are not stated in", LV2_ATOM__String, 4, 512, Lv2BlockLength::defaultBlockLength },
    };

    for (const auto& c : cases)
    {
        alignas (8) unsigned char value[8] {};
        const auto store = [&] (auto number) { std::memcpy (value, &number, sizeof (number)); };

        if (c.type == std::string (LV2_ATOM__Float) && c.size == 4)
            store ((float) c.stated);
        else if (c.type == std::string (LV2_ATOM__Float) || c.type == std::string (LV2_ATOM__Double))
            store (c.stated);
        else if (c.size == 8)
            store ((int64_t) c.stated);
        else
            store ((int32_t) c.stated);

        // The minimum first, as hosts list it, so the maximum is found among others.
        const int32_t minimum = 1;
        const LV2_Options_Option options[] {
            { LV2_OPTIONS_INSTANCE, 0, id (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), id (LV2_ATOM__Int), &minimum },
            { LV2_OPTIONS_INSTANCE, 0, id (LV2_BUF_SIZE__maxBlockLength), c.size, id (c.type), value },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
        };

        EXPECT_EQ (Lv2BlockLength::blockLengthToPrepare (options, urids.mapFeature), c.expected) << c.name;
    }

    EXPECT_EQ (Lv2BlockLength::blockLengthToPrepare (nullptr, urids.mapFeature), Lv2BlockLength::defaultBlockLength) << "no options";
}
