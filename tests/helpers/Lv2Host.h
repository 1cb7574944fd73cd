#pragma once

// A small LV2 host on lilv, the library most Linux hosts use: it finds bundles on a search
// path, gives an instance the features the framework's LV2 wrapper asks for (URID map, options
// with the block lengths, bounded block length) or, as some hosts do, less of them or the
// lengths in other number types; wires every port to plain buffers, sends parameter changes as
// patch:Set messages and reads back the values the plug-in reports.

#include <lilv/lilv.h>

// The atom headers' iteration macros trip a warning of their own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Lv2Host
{
// The number type a host states the block lengths in. LV2 means atom:Int to be 4 bytes;
// Debian's Audacity 3.2.4 gives 8.
enum class LengthType
{
    int32,
    int64AsInt,
    int64AsLong,
    float32,
    float64
};

// What a host gives an instance: by default what the framework's wrapper asks for.
struct Offer
{
    bool options = true;
    bool maxBlockLength = true; // among the options, beside the minimum
    LengthType lengthType = LengthType::int32;
    bool boundedBlockLength = true;
};

// The framework's LV2 wrapper names each parameter by the plug-in's URI and the parameter's ID.
inline std::string parameterUri (const std::string& pluginUri, const char* id) { return pluginUri + ":" + id; }

class UridMap
{
public:
    UridMap() = default;
    UridMap (const UridMap&) = delete;
    UridMap& operator= (const UridMap&) = delete;

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        return ids[uris.back()] = (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle self, const char* uri)
                              { return static_cast<UridMap*> (self)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle self, LV2_URID id)
                                  { return static_cast<UridMap*> (self)->unmap (id); } };

private:
    std::mutex mutex;
    std::deque<std::string> uris; // a deque keeps unmapped strings where they are
    std::unordered_map<std::string, LV2_URID> ids;
};

// The plug-ins found in one folder, as a host finds them on its LV2 search path.
class World
{
public:
    // An empty search path finds nothing: load a bundle by its folder instead.
    explicit World (const std::string& searchPath)
    {
        LilvNode* path = lilv_new_string (world, searchPath.c_str());
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);
    }

    ~World() { lilv_world_free (world); }

    World (const World&) = delete;
    World& operator= (const World&) = delete;

    // One bundle alone, as a host handed a bundle's folder loads it: no other copy can answer.
    void loadBundle (std::string folder)
    {
        if (folder.empty() || folder.back() != '/')
            folder += '/';

        LilvNode* uri = lilv_new_file_uri (world, nullptr, folder.c_str());
        lilv_world_load_bundle (world, uri);
        lilv_node_free (uri);
    }

    const LilvPlugin* plugin (const char* uri) const
    {
        LilvNode* node = lilv_new_uri (world, uri);
        const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return found;
    }

    LilvWorld* const world = lilv_world_new();
};

class Instance
{
public:
    Instance (LilvWorld* world, const LilvPlugin* pluginIn, UridMap& urids, double sampleRate, int64_t maxBlockSize,
              const Offer& offer = {})
        : plugin (pluginIn), map (urids)
    {
        if (offer.maxBlockLength)
            addLengthOption (LV2_BUF_SIZE__maxBlockLength, maxBlockSize, offer.lengthType);

        addLengthOption (LV2_BUF_SIZE__minBlockLength, 1, offer.lengthType);
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        mapFeature = { LV2_URID__map, &map.mapFeature };
        unmapFeature = { LV2_URID__unmap, &map.unmapFeature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &unmapFeature };

        if (offer.options)
            features.push_back (&optionsFeature);

        if (offer.boundedBlockLength)
            features.push_back (&boundedFeature);

        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

        if (instance == nullptr)
            return;

        connectPorts (world);
        lv2_atom_forge_init (&forge, &map.mapFeature);
        startInputSequence();
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const { return instance != nullptr; }

    // Queued on the control input, delivered with the next run at the given frame of it (in time
    // order with the others).
    void setParameter (const std::string& uri, float value, int64_t frame = 0)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, frame);
        lv2_atom_forge_object (&forge, &object, 0, map.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, map.map (uri.c_str()));
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }

    // One block, the way a host's audio callback hands it over; split into the three steps so
    // that a measurement can time the plug-in's run alone.
    void run (const float* const* inputs, float* const* outputs, uint32_t frames)
    {
        connectAudio (inputs, outputs);
        runConnected (frames);
        collectReports();
    }

    // Planar stereo in and out, played through in blocks of at most blockSize frames.
    void runInBlocks (const float* const* inputs, float* const* outputs, uint32_t numFrames, uint32_t blockSize)
    {
        for (uint32_t start = 0; start < numFrames; start += blockSize)
        {
            const float* in[] { inputs[0] + start, inputs[1] + start };
            float* out[] { outputs[0] + start, outputs[1] + start };
            run (in, out, std::min (blockSize, numFrames - start));
        }
    }

    void connectAudio (const float* const* inputs, float* const* outputs)
    {
        for (size_t i = 0; i < audioInputs.size(); ++i)
            lilv_instance_connect_port (instance, audioInputs[i], const_cast<float*> (inputs[i]));

        for (size_t i = 0; i < audioOutputs.size(); ++i)
            lilv_instance_connect_port (instance, audioOutputs[i], outputs[i]);

        // The plug-in may write up to the whole capacity of the notification port.
        notifications.atom.type = 0;
        notifications.atom.size = (uint32_t) (sizeof (notificationStorage) - sizeof (LV2_Atom));
    }

    void runConnected (uint32_t frames) { lilv_instance_run (instance, frames); }

    // Reads the parameter values reported on the notification port and empties the control input.
    void collectReports()
    {
        lastReportFrames.clear();

        if (notifications.atom.type != forge.Sequence)
        {
            startInputSequence();
            return;
        }

        for (auto* event = lv2_atom_sequence_begin (&notifications.body);
             ! lv2_atom_sequence_is_end (&notifications.body, notifications.atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype != patchSet)
                continue;

            const LV2_Atom* key = nullptr;
            const LV2_Atom* number = nullptr;
            lv2_atom_object_get (object, patchProperty, &key, patchValue, &number, 0);

            if (key != nullptr && number != nullptr && number->type == forge.Float)
            {
                reported[map.unmap (reinterpret_cast<const LV2_Atom_URID*> (key)->body)]
                    = reinterpret_cast<const LV2_Atom_Float*> (number)->body;
                lastReportFrames.push_back (event->time.frames);
            }
        }

        startInputSequence();
    }

    float* controlValue (const char* symbol)
    {
        const auto found = controlIndexBySymbol.find (symbol);
        return found != controlIndexBySymbol.end() ? &controls[found->second] : nullptr;
    }

    LilvInstance* get() const { return instance; }
    const LilvPlugin* getPlugin() const { return plugin; }
    UridMap& urids() const { return map; }

    // Values reported through patch:Set, by parameter URI, since this instance was made.
    std::map<std::string, float> reported;

    // The frames, within the last run, of the patch:Set reports it carried, in their order.
    std::vector<int64_t> lastReportFrames;

private:
    void addLengthOption (const char* key, int64_t length, LengthType type)
    {
        auto& value = lengthValues[options.size()];
        const auto store = [&value] (auto number) { std::memcpy (value.data(), &number, sizeof (number)); };
        const char* atomType = LV2_ATOM__Int;
        uint32_t size = sizeof (int32_t);

        switch (type)
        {
            case LengthType::int32: store ((int32_t) length); break;
            case LengthType::int64AsInt: store ((int64_t) length); size = sizeof (int64_t); break;
            case LengthType::int64AsLong: store ((int64_t) length); size = sizeof (int64_t); atomType = LV2_ATOM__Long; break;
            case LengthType::float32: store ((float) length); atomType = LV2_ATOM__Float; break;
            case LengthType::float64: store ((double) length); size = sizeof (double); atomType = LV2_ATOM__Double; break;
        }

        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (key), size, map.map (atomType), value.data() });
    }

    void connectPorts (LilvWorld* world)
    {
        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.resize (numPorts);
        std::vector<float> defaults (numPorts, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                (isInput ? audioInputs : audioOutputs).push_back (index);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                lilv_instance_connect_port (instance, index, isInput ? (void*) inputStorage : (void*) notificationStorage);
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                controls[index] = std::isnan (defaults[index]) ? 0.0f : defaults[index];
                controlIndexBySymbol[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = index;
                lilv_instance_connect_port (instance, index, &controls[index]);
            }
        }

        for (auto* node : { audioClass, controlClass, atomClass, inputClass })
            lilv_node_free (node);
    }

    void startInputSequence()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputStorage), sizeof (inputStorage));
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    }

    const LilvPlugin* plugin;
    UridMap& map;
    LilvInstance* instance = nullptr;

    // Mapped once, as hosts do, not in every run.
    const LV2_URID patchSet = map.map (LV2_PATCH__Set);
    const LV2_URID patchProperty = map.map (LV2_PATCH__property);
    const LV2_URID patchValue = map.map (LV2_PATCH__value);

    // The block lengths' values, each 8 bytes wide and aligned, whatever type states them.
    struct alignas (8) LengthValue : std::array<unsigned char, 8>
    {
    };
    std::array<LengthValue, 2> lengthValues {};

    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;

    std::vector<uint32_t> audioInputs, audioOutputs;
    std::vector<float> controls;
    std::map<std::string, uint32_t> controlIndexBySymbol;

    // Atom buffers well above the wrapper's declared minimum size, 8-byte aligned as atoms must be.
    alignas (8) uint64_t inputStorage[4096] {};
    union
    {
        uint64_t notificationStorage[4096] {};
        LV2_Atom_Sequence notifications;
    };

    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequence {};
};

// The instance's state as a host keeps it in a session: saved through the plug-in's state
// interface (with the control input values), written out as Turtle text.
inline std::string saveState (LilvWorld* world, Instance& instance, const char* stateUri)
{
    auto& urids = instance.urids();
    const auto getValue = [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void*
    {
        auto& owner = *static_cast<Instance*> (self);
        *size = sizeof (float);
        *type = owner.urids().map (LV2_ATOM__Float);
        return owner.controlValue (symbol);
    };

    LilvState* state = lilv_state_new_from_instance (instance.getPlugin(), instance.get(), &urids.mapFeature,
                                                     nullptr, nullptr, nullptr, nullptr, getValue, &instance,
                                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);

    if (state == nullptr)
        return {};

    char* text = lilv_state_to_string (world, &urids.mapFeature, &urids.unmapFeature, state, stateUri, nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

// Reads a session's state text back and restores it into the instance, control inputs included.
inline bool restoreState (LilvWorld* world, Instance& instance, const std::string& text)
{
    LilvState* state = lilv_state_new_from_string (world, &instance.urids().mapFeature, text.c_str());

    if (state == nullptr)
        return false;

    const auto setValue = [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t)
    {
        if (auto* control = static_cast<Instance*> (self)->controlValue (symbol); control != nullptr && size == sizeof (float))
            std::memcpy (control, value, sizeof (float));
    };

    lilv_state_restore (state, instance.get(), setValue, &instance, 0, nullptr);
    lilv_state_free (state);
    return true;
}
} // namespace Lv2Host
