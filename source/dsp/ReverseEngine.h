#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "InstructionSet.h"

struct VoiceRun;

// One voice: records a mono signal into a circular buffer and plays overlapping, Hann-windowed
// grains of the recent past backwards at a speed ratio, feeding its own output back into the
// recording. Driven one sample at a time; knows nothing of parameters, channels or hosts.
class ReverseEngine
{
public:
    // Sizes the recording for about 4.3 seconds at this rate, zeroes it and resets. Allocates.
    void prepare (double newSampleRate);

    // Restarts the voice: the sample count starts again at 0, the feedback and the grains are
    // forgotten, and it is silent for the next grain length. Constant time and no allocation,
    // whatever the rate: the recording is left as it is, because nothing recorded before a
    // restart is ever read again. A grain reads only positions at or after
    // max (0, count - kept history), and the upper neighbour of a read is at most the sample just
    // recorded, so every sample a voice reads was recorded since its last restart. The same
    // holds for the window table, which refills as the first grain ages.
    void reset();

    // A new length restarts the voice; the same length changes nothing.
    void setLengthSamples (int newLength);

    // Records one sample (input plus feedback times the previous output) and returns the wet
    // output. A NaN or infinite input is heard as 0, and a sum that is not finite is recorded
    // as 0, so nothing that is not a number ever lives on in the recording. `ratio` is how many recorded samples a grain's read position moves back per
    // output sample. Returns 0 and changes nothing before the first prepare.
    float process (float input, float feedback, double ratio);

    // The same as calling process for each sample in turn, without a call per sample.
    void processBlock (const float* input, float* output, int numSamples, float feedback, double ratio);

    // Which instruction set's code runs the voice; all give the same bits. An unavailable one
    // is refused and the choice stays as it was.
    bool useInstructionSet (InstructionSet set) noexcept;
    InstructionSet getInstructionSet() const noexcept { return instructionSet; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getLengthSamples() const noexcept { return lengthSamples; }
    int64_t getWriteCount() const noexcept { return writeCount; }
    int64_t getGrainStart (int slot) const noexcept { return grainStart[(std::size_t) slot]; }
    const std::vector<float>& getBuffer() const noexcept { return buffer; }
    std::size_t getWindowTableCapacity() const noexcept { return windowTable.size(); }

    static constexpr double historySeconds = 4.3;
    static constexpr int historyGuardSamples = 16;

    // The longest grain the plug-in asks for; longer ones still play, computing their window.
    static constexpr double longestGrainSeconds = 1.4;

private:
    VoiceRun beginRun();
    void endRun (const VoiceRun& run);

    double sampleRate = 48000.0;
    std::vector<float> buffer;
    int32_t lengthSamples = 62400;
    int64_t writeCount = 0;
    int64_t nextGrainStart = 62400;
    std::array<int64_t, 2> grainStart { -1, -1 };
    int32_t nextSlot = 0;
    float lastOutput = 0.0f;

    // Where `writeCount` lands in the buffer, kept as it advances instead of divided out.
    int64_t writeIndex = 0;

    // The window depends only on age and length: each value is computed once per length, the
    // first time a grain reaches that age, and read back from here afterwards.
    std::vector<float> windowTable;
    int64_t windowAgesKnown = 0;

    InstructionSet instructionSet = fastestInstructionSet();
};
