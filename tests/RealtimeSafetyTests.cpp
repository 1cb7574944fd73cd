#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace testing_helpers;

TEST (RealtimeSafety, ProcessBlockNeverAllocatesNorLocksWhateverTheParametersDo)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    auto buffer = noiseBuffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (5);
    allocationsCounted = 0;
    locksCounted = 0;

    for (int block = 0; block < 3000; ++block)
    {
        // Host automation between blocks: every parameter, lengths included, so voices restart.
        for (const auto& parameter : ParameterTable::parameters)
            parameterOf (processor, parameter.id).setValueNotifyingHost (random.nextFloat());

        const int samples = 1 + random.nextInt (256);
        buffer.setSize (2, samples, true, false, true);

        const CountAllocationsOnThisThread counting;
        processor.processBlock (buffer, midi);
    }

    EXPECT_EQ (allocationsCounted.load(), 0);
    EXPECT_EQ (locksCounted.load(), 0);
}

namespace
{
// Keeps what a route allocated out of the optimiser's reach, so the allocation really happens.
void* volatile keep = nullptr;

struct alignas (64) CacheLine
{
    float values[16];
};

struct Route
{
    const char* name;
    std::function<void()> run;
    long allocations;
    long locks = 0;
};

const Route routes[] = {
    { "malloc", [] { keep = std::malloc (100); std::free (keep); }, 1 },
    { "calloc", [] { keep = std::calloc (10, 10); std::free (keep); }, 1 },
    { "realloc growing", [] { keep = std::realloc (nullptr, 10); keep = std::realloc (keep, 100000); std::free (keep); }, 2 },
    { "aligned_alloc", [] { keep = aligned_alloc (64, 128); std::free (keep); }, 1 },
    { "posix_memalign", [] { void* memory = nullptr; (void) posix_memalign (&memory, 64, 128); keep = memory; std::free (memory); }, 1 },
    { "new", [] { auto* p = new int (1); keep = p; delete p; }, 1 },
    { "new[]", [] { auto* p = new int[10]; keep = p; delete[] p; }, 1 },
    { "nothrow new", [] { auto* p = new (std::nothrow) int (1); keep = p; delete p; }, 1 },
    { "nothrow new[]", [] { auto* p = new (std::nothrow) int[10]; keep = p; delete[] p; }, 1 },
    { "aligned new", [] { auto* p = new CacheLine(); keep = p; delete p; }, 1 },
    { "aligned new[]", [] { auto* p = new CacheLine[3]; keep = p; delete[] p; }, 1 },
    { "aligned nothrow new", [] { auto* p = new (std::nothrow) CacheLine(); keep = p; delete p; }, 1 },
    { "juce::HeapBlock", [] { juce::HeapBlock<float> block (1000); keep = block.get(); }, 1 },
    { "growing juce::AudioBuffer", [] { juce::AudioBuffer<float> b (2, 16); keep = b.getWritePointer (0); b.setSize (2, 4096, true); keep = b.getWritePointer (0); }, 2 },
    { "juce::Array", [] { juce::Array<int> a; a.add (1); keep = a.data(); }, 1 },
    { "juce::MemoryBlock", [] { juce::MemoryBlock m (1000); keep = m.getData(); }, 1 },
    { "std::mutex", [] { std::mutex m; m.lock(); m.unlock(); }, 0, 1 },
    { "juce::CriticalSection", [] { juce::CriticalSection c; const juce::ScopedLock lock (c); }, 0, 1 },
};
} // namespace

// Every route by which the product or the framework can allocate or lock is seen, exactly once
// per call; giving memory back is not counted.
TEST (RealtimeSafety, TheCounterSeesEveryRouteToTheHeapAndEveryLock)
{
    for (const auto& route : routes)
    {
        allocationsCounted = 0;
        locksCounted = 0;

        {
            const CountAllocationsOnThisThread counting;
            route.run();
        }

        EXPECT_EQ (allocationsCounted.load(), route.allocations) << route.name;
        EXPECT_EQ (locksCounted.load(), route.locks) << route.name;
    }
}

TEST (RealtimeSafety, GivingMemoryBackIsNotCounted)
{
    auto* fromMalloc = std::malloc (100);
    auto* fromNew = new int[10];
    auto* fromAlignedNew = new CacheLine();
    allocationsCounted = 0;

    {
        const CountAllocationsOnThisThread counting;
        std::free (fromMalloc);
        delete[] fromNew;
        delete fromAlignedNew;
    }

    EXPECT_EQ (allocationsCounted.load(), 0);
}
