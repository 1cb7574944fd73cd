/*
 * Uses the per-thread counters from AllocationCounter.h: while a CountAllocationsOnThisThread
 * object lives, heap allocations and lock acquisitions on the calling thread add to
 * allocationsCounted and locksCounted. The counters accumulate, so each test resets them before
 * the stretch it measures. The first test expects zero of both across 3000 processBlock calls with
 * changing parameters and block sizes. The remaining tests confirm the counter: every allocation
 * and lock route is counted exactly once, freeing is not counted, and a library loaded with dlopen
 * binds to the counting functions and is counted.
 */
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <mutex>

using namespace testing_helpers;

// The voices keep playing: every parameter but the lengths changes on some blocks, the lengths
// (which restart a voice) rarely, and the wet signal must be heard, so grains really play.
TEST (RealtimeSafety, ProcessBlockNeverAllocatesNorLocksWhateverTheParametersDo)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    auto input = noiseBuffer (2, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (5);
    // Reset here because earlier setup, such as building the noise buffer, may already have
    // counted.
    allocationsCounted = 0;
    locksCounted = 0;
    double wetEnergy = 0.0;

    const auto isLength = [] (const char* id) { return juce::String (id).endsWith ("Length"); };
    const auto isMix = [] (const char* id) { return juce::String (id) == "mix"; };

    for (int block = 0; block < 3000; ++block)
    {
        for (const auto& parameter : ParameterTable::parameters)
        {
            // Length parameters change only at blocks 500, 1500 and 2500. Every other parameter
            // except mix changes on every third block. Mix keeps its default, 100 % wet.
            const bool changes = isLength (parameter.id) ? block % 1000 == 500 : block % 3 == 0 && ! isMix (parameter.id);

            if (changes)
                parameterOf (processor, parameter.id).setValueNotifyingHost (random.nextFloat());
        }

        // Block sizes run from 1 to 256 samples, never empty and never longer than the 256 given
        // to prepareToPlay.
        const int samples = 1 + random.nextInt (256);
        buffer.setSize (2, samples, false, false, true);

        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, input, channel, 0, samples);

        {
            // Counting covers only processBlock; parameter changes and buffer copies happen
            // outside this scope and are not counted.
            const CountAllocationsOnThisThread counting;
            processor.processBlock (buffer, midi);
        }

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < samples; ++i)
                wetEnergy += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    }

    EXPECT_EQ (allocationsCounted.load(), 0);
    EXPECT_EQ (locksCounted.load(), 0);
    EXPECT_GT (wetEnergy, 1.0) << "the mix is all wet: silence means no grain played";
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
    // Expected allocation count for one run. locks defaults to 0, so only the lock routes below
    // set it.
    long allocations;
    long locks = 0;
};

// The realloc-growing route counts two: one for each realloc. The growing AudioBuffer also counts
// two: one for construction and one for setSize to 4096.
const Route routes[] = {
    { "malloc", [] { keep = std::malloc (100); std::free (keep); }, 1 },
    { "calloc", [] { keep = std::calloc (10, 10); std::free (keep); }, 1 },
    { "realloc growing", [] { keep = std::realloc (nullptr, 10); keep = std::realloc (keep, 100000); std::free (keep); }, 2 },
    { "realloc (nullptr, 0)", [] { keep = std::realloc (nullptr, 0); std::free (keep); }, 1 },
    { "aligned_alloc", [] { keep = aligned_alloc (64, 128); std::free (keep); }, 1 },
    { "memalign", [] { keep = memalign (64, 128); std::free (keep); }, 1 },
    { "valloc", [] { keep = valloc (128); std::free (keep); }, 1 },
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
    // Reset after the three allocations above, so only what happens inside the scope is measured.
    allocationsCounted = 0;

    {
        const CountAllocationsOnThisThread counting;
        std::free (fromMalloc);
        delete[] fromNew;
        delete fromAlignedNew;
    }

    EXPECT_EQ (allocationsCounted.load(), 0);
}

namespace
{
// The probe library (helpers/AllocationProbe.c), loaded as a host loads a plug-in.
struct Probe
{
    // RTLD_NOW resolves every symbol at load time, so the bindings checked below already exist.
    // RTLD_LOCAL keeps the probe's own symbols out of the global namespace.
    Probe() : library (dlopen (TOVI_ALLOCATION_PROBE, RTLD_NOW | RTLD_LOCAL)) {}
    ~Probe()
    {
        if (library != nullptr)
            dlclose (library);
    }

    template <typename Function>
    Function* find (const char* name) const
    {
        // Returns null when the library lacks the name; callers assert on that before calling.
        return reinterpret_cast<Function*> (dlsym (library, name));
    }

    void* const library;
};
} // namespace

// A library finds the counter's definitions, not the C library's: they are exported.
TEST (RealtimeSafety, ALoadedLibraryBindsToTheCountersFunctions)
{
    const Probe probe;
    ASSERT_NE (probe.library, nullptr) << dlerror();
    const auto lookUp = probe.find<void* (const char*)> ("probeLookUp");
    ASSERT_NE (lookUp, nullptr);

    // Pairs each name with the address this executable resolves it to.
    const std::pair<const char*, void*> names[] = {
        { "malloc", reinterpret_cast<void*> (&::malloc) },
        { "calloc", reinterpret_cast<void*> (&::calloc) },
        { "realloc", reinterpret_cast<void*> (&::realloc) },
        { "free", reinterpret_cast<void*> (&::free) },
        { "aligned_alloc", reinterpret_cast<void*> (&::aligned_alloc) },
        { "memalign", reinterpret_cast<void*> (&::memalign) },
        { "valloc", reinterpret_cast<void*> (&::valloc) },
        { "posix_memalign", reinterpret_cast<void*> (&::posix_memalign) },
        { "pthread_mutex_lock", reinterpret_cast<void*> (&::pthread_mutex_lock) },
    };

    // The address the loaded library resolves each name to must equal this executable's address
    // for it, so both use the same definition.
    for (const auto& [name, counters] : names)
        EXPECT_EQ (lookUp (name), counters) << name;
}

// What a loaded library asks for is counted, route by route.
TEST (RealtimeSafety, TheCounterSeesWhatALoadedLibraryAllocatesAndLocks)
{
    const Probe probe;
    ASSERT_NE (probe.library, nullptr) << dlerror();

    struct Case
    {
        const char* function;
        long allocations, locks;
    };

    // Covers the plain, memalign and posix_memalign routes and a lock, each made from inside the
    // loaded library.
    for (const auto& c : { Case { "probeMalloc", 1, 0 },
                           Case { "probeMemalign", 1, 0 },
                           Case { "probePosixMemalign", 1, 0 },
                           Case { "probeLock", 0, 1 } })
    {
        const auto run = probe.find<void()> (c.function);
        ASSERT_NE (run, nullptr) << c.function;
        allocationsCounted = 0;
        locksCounted = 0;

        {
            const CountAllocationsOnThisThread counting;
            run();
        }

        EXPECT_EQ (allocationsCounted.load(), c.allocations) << c.function;
        EXPECT_EQ (locksCounted.load(), c.locks) << c.function;
    }
}
