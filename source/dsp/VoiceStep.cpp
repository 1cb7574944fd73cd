#include "VoiceStep.h"

// The voice's rare and first-grain steps, out of line so every path's inner loop stays small.

float hannWindow (int64_t age, int64_t length)
{
    const double phase = ((double) age + 0.5) / (double) length * 6.283185307179586;
    return (float) std::fma (std::cos (phase), -0.5, 0.5);
}

float healedRecording (float previousOutput, float feedback, float input)
{
    const float heard = isFiniteSample (input) ? input : 0.0f;
    const float recorded = flushedAsInThePlugin (std::fma (previousOutput, feedback, heard));
    return isFiniteSample (recorded) ? recorded : 0.0f;
}
