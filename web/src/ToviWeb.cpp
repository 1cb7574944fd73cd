// The voices for the browser: a C API over the same classes the plug-in runs, the parameter
// table included, so the page never repeats a range or a default by hand. One instance holds both
// voices, the nine values as the plug-in would hold them, and two channel buffers the page writes
// its input into and reads the output from.

#include "ControlMapping.h"
#include "ParameterIds.h"
#include "ParameterTable.h"
#include "StereoVoices.h"

#include <array>
#include <cmath>
#include <cstring>

namespace
{
constexpr int blockCapacity = 8192;
constexpr int parameterCount = (int) ParameterTable::parameters.size();

bool isParameter (int index) { return index >= 0 && index < parameterCount; }

const ParameterTable::Parameter& row (int index) { return ParameterTable::parameters[(size_t) index]; }

int indexOf (const char* id)
{
    for (int i = 0; i < parameterCount; ++i)
        if (std::strcmp (row (i).id, id) == 0)
            return i;

    return -1;
}

// The plug-in's processor reads a subnormal input sample as zero (its denormal flush modes);
// WebAssembly has no such mode, so the samples are flushed on their way in. Inside the voices
// every result that can come out subnormal is flushed as the plug-in's processor would
// (flushedAsInThePlugin, VoiceStep.h).
float flushed (float sample) { return std::fabs (sample) < 1.17549435e-38f ? 0.0f * sample : sample; }

struct Instance
{
    StereoVoices voices;
    std::array<float, ParameterTable::parameters.size()> values {};
    float left[blockCapacity];
    float right[blockCapacity];

    float value (const char* id) const { return values[(size_t) indexOf (id)]; }

    // The plug-in's block: the values read once, mapped to the voices' controls, then the samples.
    void process (int numSamples)
    {
        using namespace ControlMapping;
        namespace Id = ParameterIds;
        const double sampleRate = voices.getSampleRate();

        const StereoVoices::VoiceControls leftControls { lengthInSamples (sampleRate, value (Id::leftLength)),
                                                         percentToFactor (value (Id::leftFeedback)),
                                                         speedRatio (value (Id::leftPitch), value (Id::leftFine)) };
        const StereoVoices::VoiceControls rightControls { lengthInSamples (sampleRate, value (Id::rightLength)),
                                                          percentToFactor (value (Id::rightFeedback)),
                                                          speedRatio (value (Id::rightPitch), value (Id::rightFine)) };

        for (int n = 0; n < numSamples; ++n)
        {
            left[n] = flushed (left[n]);
            right[n] = flushed (right[n]);
        }

        voices.process (left, right, numSamples, leftControls, rightControls, mixGains (value (Id::mix)));
    }
};
} // namespace

extern "C"
{
int tovi_parameter_count() { return parameterCount; }
const char* tovi_parameter_id (int index) { return isParameter (index) ? row (index).id : nullptr; }
const char* tovi_parameter_name (int index) { return isParameter (index) ? row (index).name : nullptr; }
const char* tovi_parameter_unit (int index) { return isParameter (index) ? row (index).unit : nullptr; }
float tovi_parameter_minimum (int index) { return isParameter (index) ? row (index).minimum : 0.0f; }
float tovi_parameter_maximum (int index) { return isParameter (index) ? row (index).maximum : 0.0f; }
float tovi_parameter_step (int index) { return isParameter (index) ? row (index).step : 0.0f; }
float tovi_parameter_default (int index) { return isParameter (index) ? row (index).defaultValue : 0.0f; }
int tovi_parameter_decimals (int index) { return isParameter (index) ? row (index).decimals() : 0; }

// What the plug-in holds after being set to `value`: the page shows and saves exactly this.
float tovi_value_as_set (int index, float value) { return isParameter (index) ? row (index).valueAsSet (value) : value; }

Instance* tovi_create (double sampleRate)
{
    auto* instance = new Instance();

    for (int i = 0; i < parameterCount; ++i)
        instance->values[(size_t) i] = row (i).defaultValue;

    instance->voices.prepare (sampleRate);
    return instance;
}

void tovi_destroy (Instance* instance) { delete instance; }
float* tovi_left (Instance* instance) { return instance->left; }
float* tovi_right (Instance* instance) { return instance->right; }
int tovi_block_capacity() { return blockCapacity; }

void tovi_set_parameter (Instance* instance, int index, float value)
{
    if (isParameter (index))
        instance->values[(size_t) index] = row (index).valueAsSet (value);
}

float tovi_get_parameter (Instance* instance, int index) { return isParameter (index) ? instance->values[(size_t) index] : 0.0f; }

// In place on the instance's two buffers; at most tovi_block_capacity() samples.
void tovi_process (Instance* instance, int numSamples)
{
    if (numSamples > 0 && numSamples <= blockCapacity)
        instance->process (numSamples);
}
}
