// The built bundle loaded through the framework's VST3 hosting, next to the same processor
// compiled into this program: what a host sees, hears and stores must match the product.

#include "HostedPlugin.h"
#include "ParameterIds.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
// The bundle path comes from the build through TOVI_VST3_BUNDLE.
const juce::File bundle { TOVI_VST3_BUNDLE };

std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double sampleRate = 44100.0, int blockSize = 512)
{
    juce::String error;
    auto loaded = HostedPlugin::load (bundle, sampleRate, blockSize, error);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void. Callers ASSERT on the returned pointer, which is null when loading failed.
    EXPECT_NE (loaded.instance, nullptr) << error;

    if (loaded.instance != nullptr)
    {
        // Stereo preparation is attempted only on an instance that loaded.
        EXPECT_TRUE (HostedPlugin::prepareStereo (*loaded.instance, sampleRate, blockSize));
    }

    return std::move (loaded.instance);
}

// Tones, a slow glide, noise and decaying clicks, different on each side.
juce::AudioBuffer<float> makeProgramme (double sampleRate, int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    // A fixed seed gives the same noise on every call, so hosted and in-process renders start from
    // identical input.
    juce::Random random (0x70E1);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / sampleRate;
        // fmod restarts the decay every 0.37 s, producing a train of clicks that each fall by
        // e^-40 per second.
        const double click = std::exp (-40.0 * std::fmod (t, 0.37));
        // The phase 180t + 60t^2 has instantaneous frequency 180 + 120t Hz, for example 300 Hz at
        // one second.
        const double glide = std::sin (twoPi * (180.0 * t + 60.0 * t * t));

        // The left peak is at most 0.4 + 0.2 + 0.1 = 0.7 and the right at most 0.3 + 0.5 + 0.05 =
        // 0.85, so neither side reaches full scale.
        audio.setSample (0, n, (float) (0.4 * std::sin (twoPi * 220.0 * t + 3.0 * std::sin (twoPi * 0.7 * t)) + 0.2 * glide
                                        + 0.1 * (random.nextFloat() * 2.0f - 1.0f)));
        audio.setSample (1, n, (float) (0.3 * std::sin (twoPi * 331.0 * t) + 0.5 * click * std::sin (twoPi * 1250.0 * t)
                                        + 0.05 * (random.nextFloat() * 2.0f - 1.0f)));
    }

    return audio;
}

// Plain values of the nine parameters, in creation order.
using Setting = std::array<float, 9>;

// The host's view of a setting: normalised by the product's own ranges.
std::array<float, 9> normalised (const Setting& setting)
{
    // A local processor supplies the ranges, which requires its first nine parameters to be in the
    // same order as the hosted ones. The reference dynamic_cast throws std::bad_cast if one is not
    // ranged.
    const ToviReverseProcessor reference;
    std::array<float, 9> values {};

    for (int i = 0; i < (int) values.size(); ++i)
        values[(size_t) i] = dynamic_cast<juce::RangedAudioParameter&> (*reference.getParameters()[i])
                                 .convertTo0to1 (setting[(size_t) i]);

    return values;
}

void applyAsHost (juce::AudioProcessor& hosted, const Setting& setting)
{
    const auto values = normalised (setting);

    for (int i = 0; i < (int) values.size(); ++i)
        hosted.getParameters()[i]->setValue (values[(size_t) i]);
}

void applyInProcess (juce::AudioProcessor& processor, const Setting& setting)
{
    const auto values = normalised (setting);

    // In process, setValueNotifyingHost also informs the parameter's listeners, as the product's
    // own controls would.
    for (int i = 0; i < (int) values.size(); ++i)
        processor.getParameters()[i]->setValueNotifyingHost (values[(size_t) i]);
}

// Index of the first sample that differs in its bits, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    // memcmp compares bits, so +0.0 and -0.0 differ and identical NaNs match. b must have at least
    // as many samples as a.
    for (int n = 0; n < a.getNumSamples(); ++n)
        if (std::memcmp (a.getReadPointer (channel, n), b.getReadPointer (channel, n), sizeof (float)) != 0)
            return n;

    return -1;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Sample counts are compared first so firstDifference never reads past the end of b. Only
    // channels 0 and 1 are compared.
    return a.getNumSamples() == b.getNumSamples() && firstDifference (a, b, 0) < 0 && firstDifference (a, b, 1) < 0;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

std::vector<float> valuesOf (juce::AudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

// A host's saved state in which the component part, the bytes the plug-in's wrapper gets
// through IComponent::setState, is replaced.
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    // Host state that is not the framework's binary-wrapped XML yields an empty block, which the
    // caller's size check then rejects.
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr)
        return {};

    // Any existing IComponent elements are removed first, so exactly one remains, holding the new
    // bytes in base64.
    xml->deleteAllChildElementsWithTagName ("IComponent");
    xml->createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

juce::MemoryBlock componentStateIn (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;

    // The result is empty when there is no XML or no IComponent element.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

// Order: left and right length in ms, left and right pitch in cents, left and right fine in cents,
// left and right feedback in %, mix in %. The defaults setting matches the default texts listed
// further down.
const Setting shortAndExtreme { 1, 2, -2400, 1200, -100, 100, 95, 95, 50 };
const Setting moderate { 250, 37, -700, 500, 13, -27, 40, 72.5f, 66.6f };
const Setting defaults { 1300, 1400, 0, 0, 0, 0, 0, 0, 100 };
} // namespace

TEST (HostedPlugin, HostSeesOneStereoEffect)
{
    const auto types = HostedPlugin::findTypes (bundle);
    ASSERT_EQ (types.size(), 1u);

    const auto& type = types.front();
    EXPECT_EQ (type.pluginFormatName, "VST3");
    EXPECT_EQ (type.name, "TOVI DORORUV DEVOZ");
    EXPECT_EQ (type.manufacturerName, "Brelm Studio");
    EXPECT_EQ (type.version, "0.5.0");
    EXPECT_EQ (type.category, "Fx");
    EXPECT_FALSE (type.isInstrument);
    EXPECT_EQ (type.numInputChannels, 2);
    EXPECT_EQ (type.numOutputChannels, 2);

    const auto instance = loadPrepared();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Stereo In");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Stereo Out");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    // A 6 s tail tells the host how long to keep processing after the input stops.
    EXPECT_EQ (instance->getTailLengthSeconds(), 6.0);

    const auto programLists = HostedPlugin::programLists (*instance);
    ASSERT_EQ (programLists.size(), 1u);
    EXPECT_EQ (programLists[0].name, "Factory Presets");
    EXPECT_EQ (programLists[0].programs, juce::StringArray ("D3000 measured"));
}

TEST (HostedPlugin, HostListsTheNineParametersThenBypass)
{
    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        const char* defaultText;
    };

    const Row rows[] {
        { ParameterIds::leftLength, "Left length", "ms", "1300" },
        { ParameterIds::rightLength, "Right length", "ms", "1400" },
        { ParameterIds::leftPitch, "Left pitch", "cents", "0" },
        { ParameterIds::rightPitch, "Right pitch", "cents", "0" },
        { ParameterIds::leftFine, "Left fine", "cents", "0" },
        { ParameterIds::rightFine, "Right fine", "cents", "0" },
        { ParameterIds::leftFeedback, "Left feedback", "%", "0.0" },
        { ParameterIds::rightFeedback, "Right feedback", "%", "0.0" },
        { ParameterIds::mix, "Mix", "%", "100.0" },
    };

    const auto instance = loadPrepared();
    ASSERT_NE (instance, nullptr);
    const auto& parameters = instance->getParameters();
    // Ten parameters: the nine of a Setting plus bypass.
    ASSERT_EQ (parameters.size(), 10);

    for (int i = 0; i < 9; ++i)
    {
        const auto& row = rows[i];
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (row.name);

        // Automation and saved projects refer to these numbers: a hash of the string ID.
        const auto hostId = (juce::uint32) juce::String (row.id).hashCode() & 0x7FFFFFFFu;
        EXPECT_EQ (parameter->getParameterID(), juce::String (hostId));
        EXPECT_EQ (parameter->getName (64), row.name);
        EXPECT_EQ (parameter->getLabel(), row.label);
        // The instance is freshly loaded, so its current value is the default.
        EXPECT_EQ (parameter->getText (parameter->getValue(), 64), row.defaultText);
        EXPECT_TRUE (parameter->isAutomatable());
    }

    EXPECT_EQ (parameters[9]->getName (64), "Bypass");
    EXPECT_EQ (instance->getBypassParameter(), parameters[9]);
    EXPECT_EQ (parameters[9]->getValue(), 0.0f);
}

TEST (HostedPlugin, TwoInstancesLiveAtOnceAndKeepTheirOwnSettings)
{
    const auto first = loadPrepared();
    const auto second = loadPrepared();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // All dry on the first, the default all wet on the second.
    first->getParameters()[8]->setValue (0.0f);

    const auto input = makeProgramme (44100.0, 22050);
    auto firstOut = input;
    auto secondOut = input;
    HostedPlugin::processInBlocks (*first, firstOut, 512);
    HostedPlugin::processInBlocks (*second, secondOut, 512);

    EXPECT_TRUE (identical (firstOut, input));
    EXPECT_FALSE (identical (secondOut, input));
    // The second instance's mix is still 1 after the first was changed, showing the two do not
    // share parameter state.
    EXPECT_EQ (second->getParameters()[8]->getValue(), 1.0f);
}

class HostedRender : public testing::TestWithParam<std::tuple<double, int>>
{
};

TEST_P (HostedRender, IsBitIdenticalToTheProcessorInProcess)
{
    const auto [sampleRate, blockSize] = GetParam();

    // 4.5 s split into three 1.5 s segments: 198,450 samples at 44.1 kHz, 66,150 per segment.
    const auto numSamples = (int) (4.5 * sampleRate);
    const Setting settings[] { shortAndExtreme, moderate, defaults };
    const int segmentLength = numSamples / (int) std::size (settings);

    const auto hosted = loadPrepared (sampleRate, blockSize);
    ASSERT_NE (hosted, nullptr);

    ToviReverseProcessor local;
    ASSERT_TRUE (HostedPlugin::prepareStereo (local, sampleRate, blockSize));

    const auto input = makeProgramme (sampleRate, numSamples);
    auto hostedOut = input;
    auto localOut = input;
    juce::MidiBuffer midi;
    int current = -1;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        // Settings change between blocks, as host automation lands.
        if (const int segment = juce::jmin (start / segmentLength, (int) std::size (settings) - 1); segment != current)
        {
            applyAsHost (*hosted, settings[segment]);
            applyInProcess (local, settings[segment]);
            current = segment;
        }

        const auto length = juce::jmin (blockSize, numSamples - start);
        // This constructor refers to the existing channel data from start onward without copying,
        // so processing writes straight into hostedOut and localOut.
        juce::AudioBuffer<float> hostedBlock (hostedOut.getArrayOfWritePointers(), 2, start, length);
        juce::AudioBuffer<float> localBlock (localOut.getArrayOfWritePointers(), 2, start, length);
        hosted->processBlock (hostedBlock, midi);
        local.processBlock (localBlock, midi);
    }

    EXPECT_EQ (firstDifference (hostedOut, localOut, 0), -1);
    EXPECT_EQ (firstDifference (hostedOut, localOut, 1), -1);
    // Guards against both sides merely passing audio through, which would also match.
    EXPECT_FALSE (identical (hostedOut, input));
}

// Two rates times four block sizes make eight cases. Block size 1 processes one sample per call,
// and 61 does not divide the segments. The name generator produces names such as
// 44100Hz_61Samples.
INSTANTIATE_TEST_SUITE_P (RatesAndBlockSizes,
                          HostedRender,
                          testing::Combine (testing::Values (44100.0, 96000.0), testing::Values (1, 61, 512, 4096)),
                          [] (const auto& test)
                          {
                              return std::to_string ((int) std::get<0> (test.param)) + "Hz_"
                                     + std::to_string (std::get<1> (test.param)) + "Samples";
                          });

TEST (HostedPlugin, StateCarriesEveryParameterAndBypassToAnotherInstance)
{
    // Lengths and pitches show as whole numbers and percentages with one decimal, so a feedback of
    // 40 reads 40.0.
    const char* const expectedTexts[] { "250", "37", "-700", "500", "13", "-27", "40.0", "72.5", "66.6" };

    const auto source = loadPrepared();
    const auto target = loadPrepared();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    applyAsHost (*source, moderate);
    // Bypass is set before the state is taken, so the saved bytes must carry it as well as the
    // nine values.
    source->getBypassParameter()->setValue (1.0f);

    const auto state = stateOf (*source);
    target->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 9; ++i)
    {
        auto* parameter = target->getParameters()[i];
        EXPECT_EQ (parameter->getText (parameter->getValue(), 64), expectedTexts[i]) << parameter->getName (64);
    }

    EXPECT_EQ (target->getBypassParameter()->getValue(), 1.0f);

    // The bypass reached the component too: the restored instance passes audio through.
    const auto input = makeProgramme (44100.0, 4096);
    auto output = input;
    HostedPlugin::processInBlocks (*target, output, 512);
    // Output identical to input shows the restored bypass acts on processing, not only on the
    // parameter's value.
    EXPECT_TRUE (identical (output, input));
}

TEST (HostedPlugin, GarbageStateChangesNothing)
{
    const auto instance = loadPrepared();
    ASSERT_NE (instance, nullptr);

    applyAsHost (*instance, moderate);
    instance->getBypassParameter()->setValue (1.0f);

    const auto before = stateOf (*instance);
    const auto values = valuesOf (*instance);
    const auto component = componentStateIn (before);
    // The altered cases below are built from this component state, so it must exist and hold more
    // than a few bytes.
    ASSERT_GT (component.getSize(), 9u);

    juce::MemoryBlock noise (1000);
    juce::Random random (0xBAD);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    auto alteredMagic = component;
    // Only the first byte changes, altering what the code calls the magic number while keeping the
    // rest intact.
    alteredMagic[0] = 'W';

    // sizeof counts the embedded zero bytes and the terminator, so the whole literal reaches the
    // block rather than stopping at the first zero.
    const char notXml[] = "VC2!\x0e\0\0\0not xml at all";
    const juce::MemoryBlock headerThenText (notXml, sizeof (notXml));

    const struct
    {
        const char* what;
        juce::MemoryBlock hostState;
    } cases[] {
        { "bytes that are no host state at all", juce::MemoryBlock (noise.getData(), 64) },
        { "component state of random bytes", withComponentState (before, noise) },
        { "empty component state", withComponentState (before, {}) },
        { "component state cut inside the XML", withComponentState (before, juce::MemoryBlock (component.getData(), component.getSize() / 2)) },
        { "component state with another magic number", withComponentState (before, alteredMagic) },
        { "component state whose text is not XML", withComponentState (before, headerThenText) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A parse failure in withComponentState would return an empty block and make the case test
        // nothing, so an empty state stops the test.
        ASSERT_GT (c.hostState.getSize(), 0u);

        instance->setStateInformation (c.hostState.getData(), (int) c.hostState.getSize());

        // Both the parameter values and the full saved state must be unchanged, which catches a
        // state that was only partly applied.
        EXPECT_EQ (valuesOf (*instance), values);
        EXPECT_EQ (stateOf (*instance).toBase64Encoding(), before.toBase64Encoding());
    }
}
