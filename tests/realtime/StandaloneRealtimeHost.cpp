// The standalone application's audio callback under RealtimeSanitizer: the host loads the
// application's audio path (built as a library, StandaloneCallback.cpp) and calls its device
// callback from an audio thread, every call inside the sanitizer's real-time context, while the
// main thread moves knobs, opens and closes the editor and restarts the device, as a user and a
// driver do. Any report fails the run.
//
// Usage: ToviStandaloneRealtimeHost <library>

#include "RealtimeContext.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <thread>
#include <vector>

int main (int argc, char** argv)
{
    void* library = realtime::openLibraryNamedBy (argc, argv, "<standalone audio path library>");

    if (library == nullptr)
        return 2;

    const auto find = [library] (const char* name) { return dlsym (library, name); };
    const auto start = reinterpret_cast<bool (*)()> (find ("toviStandaloneStart"));
    const auto callback = reinterpret_cast<void (*) (const float* const*, float* const*, int)> (find ("toviStandaloneCallback"));
    const auto moveKnob = reinterpret_cast<void (*) (int, float)> (find ("toviStandaloneMoveKnob"));
    const auto openAndCloseEditor = reinterpret_cast<void (*)()> (find ("toviStandaloneOpenAndCloseEditor"));
    const auto restartDevice = reinterpret_cast<void (*)()> (find ("toviStandaloneRestartDevice"));
    const auto stop = reinterpret_cast<void (*)()> (find ("toviStandaloneStop"));

    if (start == nullptr || callback == nullptr || moveKnob == nullptr || openAndCloseEditor == nullptr
        || restartDevice == nullptr || stop == nullptr || ! start())
    {
        std::fprintf (stderr, "the standalone audio path did not start\n");
        return 2;
    }

    constexpr int longestCallback = 512;
    std::vector<float> in[2] = { std::vector<float> (longestCallback), std::vector<float> (longestCallback) };
    std::vector<float> out[2] = { std::vector<float> (longestCallback), std::vector<float> (longestCallback) };
    const float* inputs[] { in[0].data(), in[1].data() };
    float* outputs[] { out[0].data(), out[1].data() };

    const int quiet = realtime::kind ("Standalone device callback");
    const int busy = realtime::kind ("Standalone device callback, user busy");
    std::atomic<bool> userDone { false };
    bool sounded = false; // silence throughout would mean the audio path never processed

    std::thread audio ([&]
    {
        uint32_t random = 99;

        for (int call = 0; call < 300 || ! userDone; ++call)
        {
            random = random * 1664525u + 1013904223u;
            const int samples = 1 + (int) ((random >> 8) % longestCallback);

            for (auto& channel : in)
                for (int i = 0; i < samples; ++i)
                    channel[(size_t) i] = (float) ((random >> (i % 16)) & 0xff) / 256.0f - 0.5f;

            realtime::call (userDone ? quiet : busy, [&] { callback (inputs, outputs, samples); });

            for (auto& channel : out)
                for (int i = 0; i < samples; ++i)
                    sounded = sounded || channel[(size_t) i] != 0.0f;
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        for (int knob = 0; knob < 9; ++knob)
            moveKnob (knob + round, (float) ((round * 7 + knob) % 10) / 10.0f);

        openAndCloseEditor();

        if (round % 5 == 0)
            restartDevice();
    }

    userDone = true;
    audio.join();
    stop();

    if (! sounded)
    {
        std::fprintf (stderr, "the audio path never sounded\n");
        return 2;
    }

    return realtime::finish ("Standalone");
}
