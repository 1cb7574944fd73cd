#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
 #define TOVI_ALWAYS_INLINE __attribute__ ((always_inline)) inline
 #define TOVI_UNLIKELY(condition) __builtin_expect (! ! (condition), 0)
#else
 #define TOVI_ALWAYS_INLINE inline
 #define TOVI_UNLIKELY(condition) (condition)
#endif

// One voice's state for the duration of a stretch of samples, copied out of the engine so the
// compiler can keep it in registers instead of reloading it around every store into the
// recording. The scalar code below is the voice's arithmetic, step by step; every faster path
// must give exactly its bits.
struct VoiceRun
{
    float* recording;
    int64_t size;
    float* windows;
    int64_t windowCapacity;
    int64_t length;
    int64_t hop;

    int64_t count;
    int64_t countIndex;
    int64_t grainDue;
    int64_t starts[2];
    int32_t slotForNextGrain;
    float previousOutput;
    int64_t agesKnown;

    // Sample numbers stay far below 2^53, so these doubles are exact and save conversions.
    double countAsDouble;
    double keptAsDouble;
    double startsAsDouble[2];
};

// Hann window sampled at half-sample offsets: never exactly 0 at either end. Out of line: once
// the first grain after a reset has played, it is read from the window table instead.
float hannWindow (int64_t age, int64_t length);

// What the voice records when the input or the sum is not finite; out of line, as it is rare.
float healedRecording (float previousOutput, float feedback, float input);

// The plug-in runs the voices with subnormal results flushed to zero (the processor's flush
// modes, set around every block). WebAssembly has no such mode, so the browser build flushes each
// float result that can come out subnormal here, and gives the plug-in's bits. Elsewhere this is
// nothing at all: the native output cannot change.
TOVI_ALWAYS_INLINE float flushedAsInThePlugin (float value)
{
#if defined(__EMSCRIPTEN__)
    return std::fabs (value) < 1.17549435e-38f ? 0.0f * value : value; // a flushed result keeps its sign
#else
    return value;
#endif
}

TOVI_ALWAYS_INLINE bool isFiniteSample (float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

// Input plus feedback times the previous output. NaN or infinity never enters the recording:
// a grain would read it back for as long as it is kept, and feed it back forever.
TOVI_ALWAYS_INLINE float recordedSample (float previousOutput, float feedback, float input)
{
    const float recorded = flushedAsInThePlugin (std::fma (previousOutput, feedback, input));

    if (TOVI_UNLIKELY (! isFiniteSample (recorded)))
        return healedRecording (previousOutput, feedback, input);

    return recorded;
}

TOVI_ALWAYS_INLINE void recordAndStartGrain (VoiceRun& v, float input, float feedback)
{
    v.recording[v.countIndex] = recordedSample (v.previousOutput, feedback, input);

    if (v.count >= v.grainDue)
    {
        // Written per slot rather than indexed, so the state can stay in registers.
        if (v.slotForNextGrain == 0)
        {
            v.starts[0] = v.count;
            v.startsAsDouble[0] = v.countAsDouble;
        }
        else
        {
            v.starts[1] = v.count;
            v.startsAsDouble[1] = v.countAsDouble;
        }

        v.slotForNextGrain = 1 - v.slotForNextGrain;
        v.grainDue += v.hop;
    }
}

// The windowed sum of the sounding grains at the current sample.
TOVI_ALWAYS_INLINE float playGrains (VoiceRun& v, double ratio)
{
    // Grains read nothing before the first recorded sample, nor anything older than the oldest
    // sample still in the history that they may interpolate from.
    const double firstReadable = std::max (0.0, v.countAsDouble - v.keptAsDouble);
    float out = 0.0f;

    for (int k = 0; k < 2; ++k)
    {
        auto& start = v.starts[k];

        if (start < 0)
            continue;

        const int64_t age = v.count - start;

        if (age >= v.length)
        {
            start = -1;
            continue;
        }

        float window;

        if (age < v.agesKnown)
        {
            window = v.windows[age];
        }
        else
        {
            // Grains age one sample at a time from 0, so the table fills in order.
            window = hannWindow (age, v.length);

            if (age == v.agesKnown && age < v.windowCapacity)
                v.windows[v.agesKnown++] = window;
        }

        const double ageAsDouble = v.countAsDouble - v.startsAsDouble[k];
        const double position = std::fma (-ageAsDouble, ratio, v.startsAsDouble[k] - 1.0);

        // Out of reach: silent for this sample, the grain runs on.
        if (position < firstReadable)
            continue;

        const auto index = (int64_t) position;
        const auto frac = (float) (position - (double) index);

        // The same slots as index mod size, found from the write position without a division.
        const int64_t samplesBack = v.count - index;
        int64_t slot = v.countIndex - samplesBack;

        if (samplesBack <= 0 || samplesBack >= v.size)
            slot = index % v.size;
        else if (slot < 0)
            slot += v.size;

        const float a = v.recording[slot];
        const float b = v.recording[slot + 1 == v.size ? 0 : slot + 1];
        const float sample = flushedAsInThePlugin (std::fma (frac, flushedAsInThePlugin (b - a), a));

        out = flushedAsInThePlugin (std::fma (window, sample, out));
    }

    return out;
}

TOVI_ALWAYS_INLINE void advance (VoiceRun& v, float output)
{
    v.previousOutput = output;
    ++v.count;
    v.countAsDouble += 1.0;

    if (++v.countIndex == v.size)
        v.countIndex = 0;
}

TOVI_ALWAYS_INLINE float stepOneSample (VoiceRun& v, float input, float feedback, double ratio)
{
    recordAndStartGrain (v, input, feedback);
    const float out = playGrains (v, ratio);
    advance (v, out);
    return out;
}

// The whole stretch one sample at a time: the reference every other path is held to.
TOVI_ALWAYS_INLINE void runVoiceSampleBySample (VoiceRun& shared, const float* input, float* output, int numSamples, float feedback, double ratio)
{
    auto v = shared;

    for (int n = 0; n < numSamples; ++n)
        output[n] = stepOneSample (v, input[n], feedback, ratio);

    shared = v;
}

// Each instruction set's code for a stretch of one voice. Those the processor lacks are never
// called; on other architectures the vector ones are the scalar code.
void runVoicePortable (VoiceRun&, const float* input, float* output, int numSamples, float feedback, double ratio);
void runVoiceWithFma (VoiceRun&, const float* input, float* output, int numSamples, float feedback, double ratio);
void runVoiceAvx2 (VoiceRun&, const float* input, float* output, int numSamples, float feedback, double ratio);
void runVoiceAvx512 (VoiceRun&, const float* input, float* output, int numSamples, float feedback, double ratio);
