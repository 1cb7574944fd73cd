// The threads of a real session at once: audio, state save and restore, host automation with
// gestures, and the editor opening, closing and refreshing on the message thread. Built and run
// under ThreadSanitizer as well (scripts/test-tsan.sh).

#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "helpers/EditorHelpers.h"
#include "helpers/MessageLoop.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
namespace ids = ParameterIds;
using testing_helpers::pumpMessagesFor;

// The host's last automation write, in each parameter's own unit.
const std::pair<const char*, float> lastWrite[] { { ids::leftLength, 321.0f },  { ids::rightLength, 987.0f },
                                                  { ids::leftPitch, -700.0f },  { ids::rightPitch, 300.0f },
                                                  { ids::leftFine, -41.0f },    { ids::rightFine, 58.0f },
                                                  { ids::leftFeedback, 66.6f }, { ids::rightFeedback, 12.3f },
                                                  { ids::mix, 45.6f } };

juce::MemoryBlock stateWith (const testing_helpers::ParameterValues& values)
{
    ToviReverseProcessor source;
    testing_helpers::apply (source, values);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    return blob;
}

// Ends the process with a message if the test has not finished in time: a deadlock would
// otherwise hang the run without saying where.
class Watchdog
{
public:
    Watchdog (int seconds, std::function<void()> report)
        : thread ([this, seconds, report]
                  {
                      std::unique_lock<std::mutex> lock (mutex);

                      if (! finished.wait_for (lock, std::chrono::seconds (seconds), [this] { return done; }))
                      {
                          report();
                          std::abort();
                      }
                  })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};
} // namespace

// A session with the processor driven directly, or as the format wrappers drive it: each block
// inside an audio callback and through the processing gate, which the state restores hold
// closed, and the host's automation arriving on the audio thread with the blocks (its listeners,
// the editor's knobs, hear of it later on the message thread).
static void runSession (bool likeAWrapper)
{
    ToviReverseProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    const juce::MemoryBlock states[] { stateWith ({ 5.0f, 1400.0f, 1200.0f, -2400.0f, 100.0f, -100.0f, 95.0f, 95.0f, 0.0f }),
                                       stateWith ({ 900.0f, 40.0f, -300.0f, 0.0f, 3.0f, -3.0f, 50.0f, 0.0f, 100.0f }) };

    std::atomic<bool> stopAudio { false }, stopState { false }, stopAutomation { false }, automationDone { false };
    std::atomic<bool> lastWritesDue { false };
    std::atomic<long> blocks { 0 }, restores { 0 }, gestures { 0 }, editorsOpened { 0 };

    const Watchdog watchdog (240, [&]
                             {
                                 std::fprintf (stderr, "deadlock? blocks %ld, restores %ld, gestures %ld, editors %ld\n",
                                               blocks.load(), restores.load(), gestures.load(), editorsOpened.load());
                             });

    std::thread audio ([&]
                       {
                           auto input = testing_helpers::noiseBuffer (2, 256);
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           juce::Random random (11);
                           const auto& parameters = processor.getParameters();
                           size_t lastWritten = 0;

                           while (! stopAudio)
                           {
                               buffer.makeCopyOf (input, true);

                               if (! likeAWrapper)
                               {
                                   processor.processBlock (buffer, midi);
                                   ++blocks;
                                   continue;
                               }

                               const juce::AudioProcessor::ScopedAudioCallback inCallback (processor);

                               // The host's automation with the block; once the automation thread
                               // has stopped, its last writes, one a block.
                               if (! stopAutomation)
                               {
                                   parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
                               }
                               else if (lastWritesDue && lastWritten < std::size (lastWrite))
                               {
                                   const auto& [id, value] = lastWrite[lastWritten++];
                                   auto* parameter = processor.parameterState.getParameter (id);
                                   parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
                                   automationDone = lastWritten == std::size (lastWrite);
                               }

                               const juce::AudioProcessor::ProcessingGate::ScopedEntry entry (processor.getProcessingGate());

                               if (entry.isOpen())
                                   processor.processBlock (buffer, midi);

                               ++blocks;
                           }
                       });

    std::thread state ([&]
                       {
                           juce::MemoryBlock saved;

                           const auto restore = [&] (const void* data, int size)
                           {
                               if (! likeAWrapper)
                                   return processor.setStateInformation (data, size);

                               const juce::AudioProcessor::ProcessingGate::ScopedClose processingStopped (processor.getProcessingGate());
                               processor.setStateInformation (data, size);
                           };

                           for (int round = 0; ! stopState; ++round)
                           {
                               const auto& blob = states[round % 2];
                               restore (blob.getData(), (int) blob.getSize());
                               processor.getStateInformation (saved);
                               restore (saved.getData(), (int) saved.getSize());
                               ++restores;
                           }
                       });

    std::thread automation ([&]
                            {
                                juce::Random random (7);
                                const auto& parameters = processor.getParameters();

                                const auto move = [&] (juce::AudioProcessorParameter& parameter, float target)
                                {
                                    parameter.beginChangeGesture();

                                    const auto start = parameter.getValue();

                                    for (const float part : { 0.25f, 0.5f, 0.75f })
                                        parameter.setValueNotifyingHost (start + (target - start) * part);

                                    parameter.setValueNotifyingHost (target);

                                    parameter.endChangeGesture();
                                    ++gestures;
                                };

                                while (! stopAutomation)
                                    move (*parameters[random.nextInt (parameters.size())], random.nextFloat());

                                if (likeAWrapper)
                                    return; // the audio thread makes the last writes

                                for (const auto& [id, value] : lastWrite)
                                {
                                    auto* parameter = processor.parameterState.getParameter (id);
                                    move (*parameter, parameter->convertTo0to1 (value));
                                }

                                automationDone = true;
                            });

    // The message thread: the user opens and closes the window while everything else runs; each
    // time it stays open long enough for a few refresh ticks.
    const auto openEditor = [&]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->setVisible (true);
        editor->addToDesktop (0);
        ++editorsOpened;
        return editor;
    };

    // Only an editor open while audio, restores and automation all went on counts: one open while
    // they were stuck, or after they stopped, proves nothing.
    const auto progress = [&] { return std::array<long, 3> { blocks.load(), restores.load(), gestures.load() }; };
    int editorsOpenUnderLoad = 0;
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    const auto giveUp = end + 60000;

    while (juce::Time::getMillisecondCounter() < giveUp && (juce::Time::getMillisecondCounter() < end || editorsOpenUnderLoad < 5))
    {
        const auto before = progress();
        auto editor = openEditor();
        pumpMessagesFor (200);
        const auto during = progress();
        editor.reset();
        pumpMessagesFor (10);

        if (during[0] > before[0] && during[1] > before[1] && during[2] > before[2])
            ++editorsOpenUnderLoad;
    }

    // Restores stop first, so the host's automation makes the last write, while audio runs on and
    // an open editor takes in what reaches it.
    auto editor = openEditor();
    stopState = true;
    state.join();
    stopAutomation = true;

    if (likeAWrapper)
    {
        automation.join();
        lastWritesDue = true;
    }

    while (! automationDone)
        pumpMessagesFor (1);

    if (! likeAWrapper)
        automation.join();
    pumpMessagesFor (400);
    stopAudio = true;
    audio.join();

    std::printf ("[ threads ] %ld blocks, %ld restores, %ld gestures, %ld editors opened, %d of them while all ran\n",
                 blocks.load(), restores.load(), gestures.load(), editorsOpened.load(), editorsOpenUnderLoad);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (restores.load(), 10);
    EXPECT_GT (gestures.load(), 100);
    EXPECT_GE (editorsOpenUnderLoad, 5) << "of " << editorsOpened.load() << " editors opened";

    ToviReverseProcessor reopened;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());

    std::map<juce::String, float> written;

    for (const auto& [id, value] : lastWrite)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        written[id] = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));

        EXPECT_EQ (testing_helpers::plainValue (processor, id), written[id]) << id;
        EXPECT_EQ (testing_helpers::plainValue (reopened, id), written[id]) << id << " in the saved state";
    }

    for (const auto& [id, value] : lastWrite)
        EXPECT_EQ ((float) testing_helpers::knobFor (*editor, id).getValue(), written[id]) << id << " on its knob";

    editor.reset();
    pumpMessagesFor (20);
}

TEST (Concurrency, AudioStateAutomationAndEditorAtOnce)
{
    runSession (false);
}

TEST (Concurrency, AsTheWrappersDriveItWithAutomationOnTheAudioThread)
{
    runSession (true);
}

// The gate that keeps blocks apart from state restores and the like: a block gets in only while
// no one holds the gate closed and no other block is in, and closing waits for a block in
// progress to end.
TEST (Concurrency, TheProcessingGateKeepsBlocksAndClosersApart)
{
    using Gate = juce::AudioProcessor::ProcessingGate;
    ToviReverseProcessor processor;
    auto& gate = processor.getProcessingGate();

    {
        const Gate::ScopedEntry block (gate);
        const Gate::ScopedEntry secondBlock (gate);
        EXPECT_TRUE (block.isOpen());
        EXPECT_FALSE (secondBlock.isOpen());
    }
    {
        const Gate::ScopedClose closed (gate);
        EXPECT_FALSE (Gate::ScopedEntry (gate).isOpen());
    }
    EXPECT_TRUE (Gate::ScopedEntry (gate).isOpen()); // neither left the gate held

    // A closer that comes during a block returns only once the block has ended.
    std::atomic<bool> closerThrough { false };
    {
        std::optional<Gate::ScopedEntry> block;
        block.emplace (gate);
        std::thread closer ([&] { const Gate::ScopedClose closed (gate); closerThrough = true; });
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_FALSE (closerThrough);
        block.reset();
        closer.join();
        EXPECT_TRUE (closerThrough);
    }

    // Blocks and closures in a race: neither side ever finds the other inside. Both also change
    // plain memory, so under ThreadSanitizer the gate must order the two sides as well.
    std::atomic<bool> blockInside { false }, closerInside { false }, stop { false };
    std::atomic<int> overlaps { 0 }, blocksIn { 0 };
    int touchedInside = 0;

    std::thread audio ([&]
                       {
                           while (! stop)
                           {
                               const Gate::ScopedEntry block (gate);

                               if (! block.isOpen())
                                   continue;

                               blockInside = true;
                               overlaps += closerInside ? 1 : 0;
                               ++touchedInside;
                               ++blocksIn;
                               blockInside = false;
                           }
                       });

    for (int i = 0; i < 200000 || blocksIn < 1000; ++i)
    {
        const Gate::ScopedClose closed (gate);
        closerInside = true;
        overlaps += blockInside ? 1 : 0;
        ++touchedInside;
        closerInside = false;
    }

    stop = true;
    audio.join();
    EXPECT_EQ (overlaps, 0);
    EXPECT_GE (blocksIn, 1000);
}
