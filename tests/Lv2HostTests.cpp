// The LV2 bundle of the build, found and run through lilv the way Linux hosts do, against the
// VST3 bundle of the same build: one processor, so the same ports' worth of controls, the same
// sound to the bit and a state that survives a session.

#include "Lv2Renders.h"

#include <gtest/gtest.h>
#include <lv2/midi/midi.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <serd/serd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace Lv2Renders;

namespace
{
using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;

// Returns a node that frees itself with lilv_node_free; a temporary such as `uriNode (...).get()`
// stays valid until the end of the full expression it appears in.
Node uriNode (LilvWorld* world, const std::string& uri) { return { lilv_new_uri (world, uri.c_str()), lilv_node_free }; }

// Gathers the string form of each node into a set, so the comparisons that use it ignore order and
// duplicates.
std::set<std::string> strings (const LilvNodes* nodes)
{
    std::set<std::string> result;

    LILV_FOREACH (nodes, i, nodes)
        result.insert (lilv_node_as_string (lilv_nodes_get (nodes, i)));

    return result;
}

// The subjects typed lv2:Parameter, in the order the plug-in's description declares them:
// the only order a host can see, since RDF itself keeps none.
std::vector<std::string> declaredParameters (const juce::File& turtle)
{
    // Keeps the serd environment, which holds the base URI and prefixes, so that prefixed and
    // relative names in the file can be expanded to the full URIs they are compared with. The
    // destructor frees that environment once reading is done.
    struct Reader
    {
        SerdEnv* env = serd_env_new (nullptr);
        std::vector<std::string> found;
        ~Reader() { serd_env_free (env); }

        // When serd_env_expand_node gives back a node with no buffer, because it cannot expand the
        // input, the node's own text is used as it stands.
        std::string expand (const SerdNode* node) const
        {
            SerdNode full = serd_env_expand_node (env, node);
            std::string text = full.buf != nullptr ? (const char*) full.buf : (const char*) node->buf;
            serd_node_free (&full);
            return text;
        }
    } reader;

    // The callbacks capture nothing, so they convert to the plain function pointers serd takes.
    // `self` is the Reader handed to serd_reader_new below.
    const auto onBase = [] (void* self, const SerdNode* uri)
    { return serd_env_set_base_uri (static_cast<Reader*> (self)->env, uri); };
    const auto onPrefix = [] (void* self, const SerdNode* name, const SerdNode* uri)
    { return serd_env_set_prefix (static_cast<Reader*> (self)->env, name, uri); };
    // Statements arrive in the order the file holds them, so `found` keeps the declaration order.
    // A subject typed lv2:Parameter twice would be pushed twice, and that would fail the
    // comparison with the expected order.
    const auto onStatement = [] (void* self, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                                 const SerdNode* predicate, const SerdNode* object, const SerdNode*, const SerdNode*)
    {
        auto& r = *static_cast<Reader*> (self);

        if (r.expand (predicate) == LILV_NS_RDF "type" && r.expand (object) == LV2_CORE_PREFIX "Parameter")
            r.found.push_back (r.expand (subject));

        return SERD_SUCCESS;
    };

    // The Reader is passed as the handle every callback receives. No end-of-anonymous-node
    // callback is needed here.
    SerdReader* serd = serd_reader_new (SERD_TURTLE, &reader, nullptr, onBase, onPrefix, onStatement, nullptr);
    // serd_reader_read_file takes a file URI, not a path, hence the conversion through juce::URL.
    const auto uri = juce::URL (turtle).toString (false);
    const auto status = serd_reader_read_file (serd, reinterpret_cast<const uint8_t*> (uri.toRawUTF8()));
    serd_reader_free (serd);
    // EXPECT rather than ASSERT, so that after a failed parse the parameters read so far are still
    // returned, and the caller's comparison shows how far reading got.
    EXPECT_EQ (status, SERD_SUCCESS) << turtle.getFullPathName();
    return reader.found;
}

} // namespace

// The world holds only this bundle's description, so exactly one plug-in is expected in it.
// lilv_plugin_verify checks that the description has what lilv needs to run the plug-in.
TEST_F (Lv2Bundle, HostFindsTheOnePluginWithItsFeaturesAndEditor)
{
    ASSERT_NE (plugin, nullptr) << "no plug-in " << pluginUri << " under " << bundle.getFullPathName();
    EXPECT_EQ (lilv_plugins_size (lilv_world_get_all_plugins (world.world)), 1u);
    EXPECT_TRUE (lilv_plugin_verify (plugin));

    // lilv_file_uri_parse returns a newly allocated path, which is why lilv_free is called after
    // the comparison.
    const auto bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
    EXPECT_EQ (juce::File (bundlePath), bundle);
    lilv_free (bundlePath);

    const Node name { lilv_plugin_get_name (plugin), lilv_node_free };
    EXPECT_STREQ (lilv_node_as_string (name.get()), "TOVI DORORUV DEVOZ");

    // A host must offer every required feature, and refuses the plug-in otherwise: only what it
    // cannot run without. The block lengths it takes as a host gives them, or does without.
    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    // Compared as a set, so an extra required feature fails this check just as a missing one does.
    EXPECT_EQ (strings (required), (std::set<std::string> { LV2_URID__map }));
    lilv_nodes_free (required);

    LilvNodes* optional = lilv_plugin_get_optional_features (plugin);
    EXPECT_EQ (strings (optional), (std::set<std::string> { LV2_CORE__hardRTCapable, LV2_OPTIONS__options,
                                                            LV2_BUF_SIZE__boundedBlockLength }));
    lilv_nodes_free (optional);

    // The editor, as an X11 UI in the plug-in's own binary.
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    // The size was asserted to be 1 above, so the first UI is the only one.
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_TRUE (lilv_ui_is_a (ui, uriNode (world.world, LV2_UI__X11UI).get()));
    // The UI's binary must be the same library as the DSP code.
    EXPECT_TRUE (lilv_node_equals (lilv_ui_get_binary_uri (ui), lilv_plugin_get_library_uri (plugin)));
    lilv_uis_free (uis);
}

TEST_F (Lv2Bundle, PortsAreStereoAudioAndTheWrappersOwnWithoutMidi)
{
    ASSERT_NE (plugin, nullptr);

    struct PortRow
    {
        const char* symbol;
        const char* type;
        bool input;
        const char* group; // audio only: the bus the channel belongs to
    };

    const PortRow rows[] {
        { "audio_in_1", LV2_CORE__AudioPort, true, "Stereo In" },
        { "audio_in_2", LV2_CORE__AudioPort, true, "Stereo In" },
        { "audio_out_1", LV2_CORE__AudioPort, false, "Stereo Out" },
        { "audio_out_2", LV2_CORE__AudioPort, false, "Stereo Out" },
        // Parameter changes (patch:Set) and the transport position, from the host.
        { "in", LV2_ATOM__AtomPort, true, nullptr },
        // Parameter changes made in the plug-in's own editor, back to the host.
        { "out", LV2_ATOM__AtomPort, false, nullptr },
        // The framework's reports and switches; hosts may leave them unconnected.
        { "latency", LV2_CORE__ControlPort, false, nullptr },
        { "freeWheeling", LV2_CORE__ControlPort, true, nullptr },
        { "enabled", LV2_CORE__ControlPort, true, nullptr }, // LV2's bypass, as "Bypass" is in VST3
    };

    // ASSERT so that the loop below never asks for an index beyond the plug-in's ports. The rows
    // are listed in port index order, and index is both the row and the port.
    ASSERT_EQ (lilv_plugin_get_num_ports (plugin), std::size (rows));

    const auto input = uriNode (world.world, LV2_CORE__InputPort);
    const auto output = uriNode (world.world, LV2_CORE__OutputPort);
    const auto midiEvent = uriNode (world.world, LV2_MIDI__MidiEvent);
    const auto groupKey = uriNode (world.world, LV2_PORT_GROUPS__group);
    const auto nameKey = uriNode (world.world, LV2_CORE__name);
    const auto optional = uriNode (world.world, LV2_CORE__connectionOptional);

    for (uint32_t index = 0; index < std::size (rows); ++index)
    {
        const auto& row = rows[index];
        SCOPED_TRACE (row.symbol);
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);

        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (plugin, port)), row.symbol);
        EXPECT_TRUE (lilv_port_is_a (plugin, port, uriNode (world.world, row.type).get()));
        EXPECT_TRUE (lilv_port_is_a (plugin, port, (row.input ? input : output).get()));
        // No port, of any type, may take MIDI events.
        EXPECT_FALSE (lilv_port_supports_event (plugin, port, midiEvent.get()));

        // The group is a separate node in the world. Its lv2:name is looked up on the world rather
        // than on the port.
        if (row.group != nullptr)
        {
            const Node group { lilv_port_get (plugin, port, groupKey.get()), lilv_node_free };
            ASSERT_NE (group.get(), nullptr);
            const Node groupName { lilv_world_get (world.world, group.get(), nameKey.get(), nullptr), lilv_node_free };
            ASSERT_NE (groupName.get(), nullptr);
            EXPECT_STREQ (lilv_node_as_string (groupName.get()), row.group);
        }
        else if (std::strcmp (row.type, LV2_CORE__ControlPort) == 0)
        {
            // Only the control ports must be marked connection-optional. The atom and audio ports
            // are not checked for it.
            EXPECT_TRUE (lilv_port_has_property (plugin, port, optional.get()));
        }
    }
}

// The framework's LV2 wrapper publishes parameters as LV2 parameters (patch:writable properties
// set with patch:Set on the control input), each named by the plug-in URI and its ID.
TEST_F (Lv2Bundle, NineParametersWithTheirNamesRangesAndDefaultsInOrder)
{
    ASSERT_NE (plugin, nullptr);
    // Called only for its side effect. Without it, the lilv_world_get queries below would find
    // none of the properties the plug-in's description gives its parameters.
    lilv_plugin_get_num_ports (plugin); // lilv reads a plug-in's own description on first use

    const auto label = uriNode (world.world, LILV_NS_RDFS "label");
    const auto range = uriNode (world.world, LILV_NS_RDFS "range");
    const auto minimum = uriNode (world.world, LV2_CORE__minimum);
    const auto maximum = uriNode (world.world, LV2_CORE__maximum);
    const auto defaultValue = uriNode (world.world, LV2_CORE__default);

    std::vector<std::string> expectedOrder;

    for (const auto& row : parameters)
    {
        SCOPED_TRACE (row.id);
        const auto uri = parameterUri (row.id);
        expectedOrder.push_back (uri);
        const auto subject = uriNode (world.world, uri);

        // A missing property yields "(none)", so the test fails with a readable value instead of
        // dereferencing a null node.
        const auto text = [&] (const Node& key)
        {
            const Node value { lilv_world_get (world.world, subject.get(), key.get(), nullptr), lilv_node_free };
            return std::string (value != nullptr ? lilv_node_as_string (value.get()) : "(none)");
        };

        const auto number = [&] (const Node& key)
        {
            const Node value { lilv_world_get (world.world, subject.get(), key.get(), nullptr), lilv_node_free };
            // NaN equals nothing, so a missing number fails EXPECT_EQ whatever the expected value
            // is.
            return value != nullptr ? lilv_node_as_float (value.get()) : std::nanf ("");
        };

        EXPECT_EQ (text (label), row.name);
        EXPECT_EQ (text (range), LV2_ATOM__Float);
        EXPECT_EQ (number (minimum), row.minimum);
        EXPECT_EQ (number (maximum), row.maximum);
        EXPECT_EQ (number (defaultValue), row.defaultValue);
    }

    const auto pluginNode = uriNode (world.world, pluginUri);
    const std::set<std::string> expected (expectedOrder.begin(), expectedOrder.end());

    // The plug-in must list exactly the same parameters as writable and as readable, with none
    // missing and none extra.
    for (const char* access : { LV2_PATCH__writable, LV2_PATCH__readable })
    {
        LilvNodes* listed = lilv_world_find_nodes (world.world, pluginNode.get(), uriNode (world.world, access).get(), nullptr);
        EXPECT_EQ (strings (listed), expected) << access;
        lilv_nodes_free (listed);
    }

    // lilv returns unordered node sets, so the order is checked against the Turtle file itself.
    EXPECT_EQ (declaredParameters (bundle.getChildFile ("dsp.ttl")), expectedOrder);
}

struct RenderCase
{
    const char* name;
    Setting setting;
    int blockSize;

    // gtest uses PrintTo to show the case in failure messages; the suite's names come from `name`
    // alone.
    friend void PrintTo (const RenderCase& c, std::ostream* os) { *os << c.name << " in blocks of " << c.blockSize; }
};

class Lv2Render : public Lv2Bundle,
                  public testing::WithParamInterface<RenderCase>
{
};

TEST_P (Lv2Render, IsBitIdenticalToTheVst3Render)
{
    ASSERT_NE (plugin, nullptr);
    const auto& [name, setting, blockSize] = GetParam();
    // Four seconds' worth of the test programme at the shared sample rate.
    const auto input = makeProgramme (4 * (int) sampleRate);

    auto instance = instantiate (blockSize);
    ASSERT_TRUE (instance->isValid());
    applyLv2 (*instance, setting);
    const auto lv2 = renderLv2 (*instance, input, blockSize);
    const auto vst3 = renderVst3 (input, setting, blockSize);

    EXPECT_TRUE (identical (lv2, vst3));
    // Inequality with the input shows the effect was not bypassed or passed through.
    EXPECT_FALSE (identical (lv2, input)); // the effect ran: not bypassed, not passed through
    EXPECT_EQ (*instance->controlValue ("latency"), 0.0f);

    // The setting reached both: it does not sound like the defaults.
    if (setting != defaults)
    {
        // Skipped for the defaults case, where the comparison would be against the same render.
        EXPECT_FALSE (identical (lv2, renderVst3 (input, defaults, blockSize)));
    }
}

INSTANTIATE_TEST_SUITE_P (SettingsAndBlockSizes,
                          Lv2Render,
                          testing::Values (RenderCase { "defaults", defaults, 1024 },
                                           RenderCase { "moderate", moderate, 333 }),
                          [] (const auto& test) { return std::string (test.param.name); });

namespace
{
// How a host may hand over the buffers of a block, beside outputs in buffers of their own: the
// output in the input's own buffers (processing in place), each channel's output in the other
// channel's input buffer, or the left output one sample into the right input's buffer.
enum class Arrangement
{
    inPlace,
    crossed,
    overlapping
};

juce::AudioBuffer<float> renderArranged (Lv2Host::Instance& instance, const juce::AudioBuffer<float>& input,
                                         int blockSize, Arrangement arrangement)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    // The buffers are reused for every block. `b` is one sample longer so that a left output
    // written from `b + 1` still has room for a full block. With a blockSize of 256, that left
    // output fills b[1] to b[256].
    std::vector<float> a ((size_t) blockSize), b ((size_t) blockSize + 1), c ((size_t) blockSize);

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // Shorter than blockSize only for the last block, when the input length is not a multiple
        // of it. Only `length` samples are copied in, run and copied out.
        const auto length = std::min (blockSize, input.getNumSamples() - start);
        std::copy_n (input.getReadPointer (0, start), length, a.data());
        std::copy_n (input.getReadPointer (1, start), length, b.data());
        // The inputs point at `a` and `b`, which the outputs may overwrite during run. That is the
        // aliasing being tested.
        const float* in[] { a.data(), b.data() };

        const auto play = [&] (float* left, float* right)
        {
            float* out[] { left, right };
            instance.run (in, out, (uint32_t) length);
            // The outputs are copied out straight after run, before the next block refills `a` and
            // `b`.
            std::copy_n (left, length, output.getWritePointer (0, start));
            std::copy_n (right, length, output.getWritePointer (1, start));
        };

        switch (arrangement)
        {
            case Arrangement::inPlace: play (a.data(), b.data()); break;
            case Arrangement::crossed: play (b.data(), a.data()); break;
            // The left output starts one sample into the right input's buffer, so writing left
            // sample n overwrites right input sample n + 1. The right output goes to `c`, a buffer
            // of its own.
            case Arrangement::overlapping: play (b.data() + 1, c.data()); break;
        }
    }

    return output;
}
} // namespace

struct ArrangementCase
{
    const char* name;
    Arrangement arrangement;

    friend void PrintTo (const ArrangementCase& c, std::ostream* os) { *os << c.name; }
};

class Lv2Buffers : public Lv2Bundle,
                   public testing::WithParamInterface<ArrangementCase>
{
};

TEST_P (Lv2Buffers, SoundTheSameHoweverTheHostArrangesThem)
{
    ASSERT_NE (plugin, nullptr);
    const int blockSize = 256;
    const auto input = makeProgramme (2 * (int) sampleRate);

    auto instance = instantiate (blockSize);
    ASSERT_TRUE (instance->isValid());
    applyLv2 (*instance, moderate);

    // Whatever the arrangement, the result must match the VST3 render of the same setting and
    // block size bit for bit.
    EXPECT_TRUE (identical (renderArranged (*instance, input, blockSize, GetParam().arrangement),
                            renderVst3 (input, moderate, blockSize)));
}

INSTANTIATE_TEST_SUITE_P (HostBuffers,
                          Lv2Buffers,
                          testing::Values (ArrangementCase { "inPlace", Arrangement::inPlace },
                                           ArrangementCase { "crossed", Arrangement::crossed },
                                           ArrangementCase { "overlapping", Arrangement::overlapping }),
                          [] (const auto& test) { return std::string (test.param.name); });

// One NaN in the input, as a broken file or an upstream plug-in might send: the output after it
// is finite, and the same as if that sample had been silent.
TEST_F (Lv2Bundle, ANotANumberInTheInputDoesNotLiveOn)
{
    ASSERT_NE (plugin, nullptr);
    const int blockSize = 512;
    // The NaN sits one second in, which falls inside a block rather than on its first sample when
    // blocks are 512 long.
    const int badSample = (int) sampleRate;
    auto input = makeProgramme (8 * (int) sampleRate);
    // The copy is taken before the NaN goes in. The reference then has that frame silenced on both
    // channels, while the tested input keeps its right sample.
    auto silenced = input;
    input.setSample (0, badSample, std::numeric_limits<float>::quiet_NaN());
    silenced.setSample (0, badSample, 0.0f);
    silenced.setSample (1, badSample, 0.0f);

    auto instance = instantiate (blockSize);
    // A second instance, so the reference render's history is independent of the one that saw the
    // NaN.
    auto reference = instantiate (blockSize);
    ASSERT_TRUE (instance->isValid() && reference->isValid());
    applyLv2 (*instance, moderate);
    applyLv2 (*reference, moderate);
    const auto output = renderLv2 (*instance, input, blockSize);
    const auto expected = renderLv2 (*reference, silenced, blockSize);

    // Only output after the bad sample is checked. ASSERT stops at the first differing frame
    // instead of reporting thousands.
    for (int n = badSample + 1; n < output.getNumSamples(); ++n)
        for (int channel = 0; channel < 2; ++channel)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (channel, n))) << "channel " << channel << ", sample " << n;
            ASSERT_EQ (output.getSample (channel, n), expected.getSample (channel, n)) << "channel " << channel << ", sample " << n;
        }
}

TEST_F (Lv2Bundle, SessionStateRestoresIntoAFreshInstance)
{
    ASSERT_NE (plugin, nullptr);
    constexpr int blockSize = 512;
    const auto quiet = silence (blockSize);

    auto saved = instantiate (blockSize);
    ASSERT_TRUE (saved->isValid());
    applyLv2 (*saved, moderate);
    // The saved instance runs one silent block between applying the setting and saving.
    renderLv2 (*saved, quiet, blockSize);

    // The URI passed here is the subject under which the session state is written out as text.
    const auto text = Lv2Host::saveState (world.world, *saved, "urn:brelm-studio:test-session-state");
    ASSERT_FALSE (text.empty());

    auto restored = instantiate (blockSize);
    ASSERT_TRUE (restored->isValid());
    // Restores into an instance that has never had the setting applied, so everything it has comes
    // from the saved text.
    ASSERT_TRUE (Lv2Host::restoreState (world.world, *restored, text));
    renderLv2 (*restored, quiet, blockSize);

    // A restored value differing from the default is reported to the host at the next run.
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto uri = parameterUri (parameters[i].id);
        ASSERT_EQ (restored->reported.count (uri), 1u) << uri;
        // `moderate` is indexed in the same order as `parameters`, one value per parameter.
        EXPECT_FLOAT_EQ (restored->reported[uri], moderate[i]) << uri;
    }

    const auto input = makeProgramme (2 * (int) sampleRate);
    // Each instance has run one silent block before this, so equal renders show that the restored
    // state matches the saved one.
    EXPECT_TRUE (identical (renderLv2 (*restored, input, blockSize), renderLv2 (*saved, input, blockSize)));
}

// What the LV2 state interface stores is the blob the VST3 component state carries before the
// VST3 wrapper's own data: a state moves between the formats unchanged.
TEST_F (Lv2Bundle, StateBlobIsTheOneTheVst3ComponentCarries)
{
    ASSERT_NE (plugin, nullptr);
    auto instance = instantiate (512);
    ASSERT_TRUE (instance->isValid());
    applyLv2 (*instance, moderate);
    renderLv2 (*instance, silence (512), 512);

    // The state interface is taken straight from the plug-in, bypassing lilv's own state handling,
    // to see the raw property values.
    const auto* state = static_cast<const LV2_State_Interface*> (
        lilv_instance_get_extension_data (instance->get(), LV2_STATE__interface));
    ASSERT_NE (state, nullptr);

    // The URID map turns each stored key back into its URI, so that values are keyed by name.
    struct Stored
    {
        Lv2Host::UridMap& urids;
        std::map<std::string, std::string> values;
    } stored { urids, {} };

    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
    {
        auto& s = *static_cast<Stored*> (handle);
        s.values[s.urids.unmap (key)] = std::string (static_cast<const char*> (value), size);
        return LV2_STATE_SUCCESS;
    };

    // Only plain-old-data values are allowed. No features are passed to save.
    ASSERT_EQ (state->save (lilv_instance_get_handle (instance->get()), store, &stored, LV2_STATE_IS_POD, nullptr),
               LV2_STATE_SUCCESS);
    // The LV2 state must consist of exactly one property.
    ASSERT_EQ (stored.values.size(), 1u);

    juce::MemoryBlock lv2Blob;
    // The stored value is base64 text. It decodes to the binary blob whose four-character header
    // is checked next.
    ASSERT_TRUE (lv2Blob.fromBase64Encoding (juce::String (stored.values.begin()->second.c_str())));
    ASSERT_GT (lv2Blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (lv2Blob.getData(), "VC2!", 4), 0);

    juce::String error;
    // The VST3 instance gets the same setting and one silent 512-frame block, matching the LV2
    // instance's history before its state is taken.
    auto loaded = HostedPlugin::load (vst3Bundle, sampleRate, 512, error);
    ASSERT_NE (loaded.instance, nullptr) << error;
    ASSERT_TRUE (HostedPlugin::prepareStereo (*loaded.instance, sampleRate, 512));
    applyVst3 (*loaded.instance, moderate);
    auto block = silence (512);
    HostedPlugin::processInBlocks (*loaded.instance, block, 512);
    juce::MemoryBlock hostState;
    loaded.instance->getStateInformation (hostState);

    juce::MemoryBlock component;
    // The hosted VST3 plug-in's state is XML. Its IComponent element holds the component state as
    // base64.
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("IComponent"), nullptr);
    component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());

    // The component state must begin with the whole LV2 blob. Whatever follows it is the VST3
    // wrapper's own data.
    ASSERT_GE (component.getSize(), lv2Blob.getSize());
    EXPECT_EQ (std::memcmp (component.getData(), lv2Blob.getData(), lv2Blob.getSize()), 0);
}
