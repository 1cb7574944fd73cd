// An LV2 host on lilv under RealtimeSanitizer: loads a bundle, starts the plug-in the ways hosts
// do (the usual features, or no options and no promise of bounded blocks), and plays a few
// hundred runs of varied lengths, runs longer than the stated maximum among them, with every run
// inside the sanitizer's real-time context. Some runs carry a patch:Set of every parameter the
// plug-in declares writable. The host's own part of a run allocates and locks nothing: the
// messages are forged into a fixed buffer with URIDs mapped beforehand. Any report fails the run.
//
// Usage: ToviLv2RealtimeHost <bundle folder> <plug-in URI>

#include "RealtimeContext.h"

#include <lilv/lilv.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Every URI mapped before the audio starts; the plug-in maps its own when it is made.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); } };

private:
    std::vector<std::string> uris;
};

struct Parameter
{
    LV2_URID property;
    float minimum, maximum;
};

struct Lcg
{
    uint32_t state = 4242;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    int below (int limit) { return (int) ((next() >> 8) % (uint32_t) limit); }
    float unit() { return (float) (next() >> 8) / (float) (1u << 24); }
};

float numberOf (LilvWorld* world, const LilvNode* subject, const char* predicateUri, float fallback)
{
    LilvNode* predicate = lilv_new_uri (world, predicateUri);
    LilvNode* value = lilv_world_get (world, subject, predicate, nullptr);
    const auto number = value != nullptr && lilv_node_is_float (value) ? lilv_node_as_float (value)
                      : value != nullptr && lilv_node_is_int (value) ? (float) lilv_node_as_int (value)
                                                                      : fallback;
    lilv_node_free (value);
    lilv_node_free (predicate);
    return number;
}

// One instance, played in a host's way; returns false when it cannot be made.
// Sets sounded when any output sample is not silent.
bool play (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids, const std::vector<Parameter>& parameters,
           bool usualFeatures, const char* label, bool& sounded)
{
    constexpr int statedMaximum = 512;
    constexpr int longestRun = 4 * statedMaximum + 7; // beyond the maximum where nothing bounds the runs
    const int32_t maximum = statedMaximum, minimum = 1;
    const LV2_URID intType = urids.map (LV2_ATOM__Int);

    LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maximum },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minimum },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };

    LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* usual[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    const LV2_Feature* least[] { &mapFeature, nullptr };

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.feature);
    const auto patchSet = urids.map (LV2_PATCH__Set);
    const auto patchProperty = urids.map (LV2_PATCH__property);
    const auto patchValue = urids.map (LV2_PATCH__value);

    LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, usualFeatures ? usual : least);

    if (instance == nullptr)
        return false;

    const int maxRun = usualFeatures ? statedMaximum : longestRun;
    std::vector<std::vector<float>> audio;
    std::vector<size_t> outputs;
    alignas (8) static uint64_t eventsIn[2048], eventsOut[2048];
    std::vector<float> controls (lilv_plugin_get_num_ports (plugin), 0.0f);
    std::vector<LV2_Atom_Sequence*> outputSequences;

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    audio.reserve (controls.size());

    for (uint32_t index = 0; index < controls.size(); ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            audio.emplace_back ((size_t) maxRun, 0.0f);
            lilv_instance_connect_port (instance, index, audio.back().data());

            if (! lilv_port_is_a (plugin, port, inputClass))
                outputs.push_back (audio.size() - 1);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);
            lilv_instance_connect_port (instance, index, isInput ? (void*) eventsIn : (void*) eventsOut);
        }
        else
        {
            lilv_instance_connect_port (instance, index, &controls[index]);
        }
    }

    for (auto* node : { audioClass, atomClass, inputClass })
        lilv_node_free (node);

    lilv_instance_activate (instance);

    const std::string prefix = std::string ("LV2 ") + label;
    const int plainRun = realtime::kind ((prefix + ", plain run").c_str());
    const int everyParameter = realtime::kind ((prefix + ", patch:Set of every parameter").c_str());
    const int longer = realtime::kind ((prefix + ", run longer than the one before").c_str());

    Lcg random;
    int previous = statedMaximum;

    for (int run = 0; run < 300; ++run)
    {
        const int frames = 1 + random.below (maxRun);

        for (auto& channel : audio)
            for (int i = 0; i < frames; ++i)
                channel[(size_t) i] = random.unit() - 0.5f;

        const bool setAll = run % 4 == 1;
        const int kindIndex = setAll ? everyParameter : frames > previous ? longer : plainRun;
        previous = frames;

        realtime::call (kindIndex, [&]
        {
            // What a host's audio callback does each run: the input sequence forged in place,
            // the output sequence's capacity stated, then the plug-in's run.
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsIn), sizeof (eventsIn));
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);

            if (setAll)
            {
                for (const auto& parameter : parameters)
                {
                    LV2_Atom_Forge_Frame object;
                    lv2_atom_forge_frame_time (&forge, random.below (frames));
                    lv2_atom_forge_object (&forge, &object, 0, patchSet);
                    lv2_atom_forge_key (&forge, patchProperty);
                    lv2_atom_forge_urid (&forge, parameter.property);
                    lv2_atom_forge_key (&forge, patchValue);
                    lv2_atom_forge_float (&forge, parameter.minimum + random.unit() * (parameter.maximum - parameter.minimum));
                    lv2_atom_forge_pop (&forge, &object);
                }
            }

            lv2_atom_forge_pop (&forge, &sequence);

            auto* out = reinterpret_cast<LV2_Atom_Sequence*> (eventsOut);
            out->atom.type = 0;
            out->atom.size = (uint32_t) (sizeof (eventsOut) - sizeof (LV2_Atom));

            lilv_instance_run (instance, (uint32_t) frames);
        });

        for (const auto channel : outputs)
            for (int i = 0; i < frames; ++i)
                sounded = sounded || audio[channel][(size_t) i] != 0.0f;
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <bundle folder> <plug-in URI>\n", argv[0]);
        return 2;
    }

    LilvWorld* world = lilv_world_new();
    std::string folder = argv[1];

    if (folder.back() != '/')
        folder += '/';

    LilvNode* bundle = lilv_new_file_uri (world, nullptr, folder.c_str());
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);

    LilvNode* uri = lilv_new_uri (world, argv[2]);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s in %s\n", argv[2], argv[1]);
        return 2;
    }

    // The parameters the plug-in declares writable, with their ranges.
    UridMap urids;
    std::vector<Parameter> parameters;
    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);
    LilvNodes* found = lilv_plugin_get_value (plugin, writable); // loads the plug-in's data

    LILV_FOREACH (nodes, i, found)
    {
        const auto* node = lilv_nodes_get (found, i);
        parameters.push_back ({ urids.map (lilv_node_as_uri (node)),
                                numberOf (world, node, LV2_CORE__minimum, 0.0f),
                                numberOf (world, node, LV2_CORE__maximum, 1.0f) });
    }

    lilv_nodes_free (found);
    lilv_node_free (writable);
    std::printf ("%zu writable parameters\n", parameters.size());

    bool sounded = false; // silence throughout would mean the plug-in never processed
    const bool started = play (world, plugin, urids, parameters, true, "usual features", sounded)
                      && play (world, plugin, urids, parameters, false, "no options, unbounded runs", sounded);

    lilv_node_free (uri);
    lilv_world_free (world);

    if (! started || ! sounded)
    {
        std::fprintf (stderr, started ? "the plug-in never sounded\n" : "the plug-in did not start\n");
        return 2;
    }

    return realtime::finish ("LV2");
}
