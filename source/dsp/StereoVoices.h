#pragma once

#include "ControlMapping.h"
#include "InstructionSet.h"
#include "ReverseEngine.h"

// The effect's audio path without the framework: both voices hear the mono sum of the input,
// the left voice feeds the left channel and the right voice the right one, each mixed with
// that channel's dry input. Chooses the instruction set for all of it.
class StereoVoices
{
public:
    struct VoiceControls
    {
        int lengthSamples;
        float feedback;
        double ratio;
    };

    // Sizes and zeroes both recordings for this rate. Allocates.
    void prepare (double sampleRate);

    // One block, in place on the two channels. Lengths are set first, even for an empty block,
    // and restart only the voice whose length changed.
    void process (float* left, float* right, int numSamples, VoiceControls leftControls, VoiceControls rightControls, ControlMapping::MixGains gains);

    // All instruction sets give the same bits; tests run each one. An unavailable one is refused.
    bool useInstructionSet (InstructionSet set) noexcept;
    InstructionSet getInstructionSet() const noexcept { return instructionSet; }

    double getSampleRate() const noexcept { return leftEngine.getSampleRate(); }
    const ReverseEngine& getLeftEngine() const noexcept { return leftEngine; }
    const ReverseEngine& getRightEngine() const noexcept { return rightEngine; }

private:
    ReverseEngine leftEngine;
    ReverseEngine rightEngine;
    InstructionSet instructionSet = fastestInstructionSet();
};
