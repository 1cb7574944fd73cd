#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation in this binary passes through here, so the test can see whether the
// audio path allocates.
namespace
{
std::atomic<bool> countingAllocations { false };
std::atomic<long> allocationsWhileCounting { 0 };

void* allocate (std::size_t size)
{
    if (countingAllocations.load())
        ++allocationsWhileCounting;

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }

using namespace testing_helpers;
namespace ids = ParameterIds;

TEST (RealtimeSafety, ProcessBlockNeverAllocatesWhateverTheParametersDo)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    const char* const everyId[] = { ids::leftLength, ids::rightLength, ids::leftPitch, ids::rightPitch, ids::leftFine,
                                    ids::rightFine, ids::leftFeedback, ids::rightFeedback, ids::mix };

    auto buffer = noiseBuffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (5);
    long blocks = 0;

    for (int block = 0; block < 3000; ++block)
    {
        // Host automation between blocks: every parameter, lengths included, so voices restart.
        for (auto* id : everyId)
            processor.parameterState.getParameter (id)->setValueNotifyingHost (random.nextFloat());

        const int samples = 1 + random.nextInt (256);
        buffer.setSize (2, samples, true, false, true);

        countingAllocations = true;
        processor.processBlock (buffer, midi);
        countingAllocations = false;
        ++blocks;
    }

    EXPECT_EQ (blocks, 3000);
    EXPECT_EQ (allocationsWhileCounting.load(), 0);
}

TEST (RealtimeSafety, TheCounterSeesAnAllocation)
{
    countingAllocations = true;
    auto* probe = new juce::String ("a string long enough to need the heap for its text");
    countingAllocations = false;
    delete probe;

    EXPECT_GT (allocationsWhileCounting.exchange (0), 0);
}
