// The LV2 entry points hosts call. The framework's LV2 wrapper refuses to start in hosts that
// people use: Debian's Audacity 3.2.4 states the block lengths as atom:Int values of 8 bytes,
// which the wrapper does not read, and some hosts do not promise bounded blocks or state no
// maximum at all. These entry points sit in front of the wrapper (compiled with its exported
// descriptors renamed, see CMakeLists.txt) and make up for that:
//   - the maximum block length is read as atom:Int of 4 or 8 bytes, atom:Long, atom:Float or
//     atom:Double, and handed to the wrapper as the 4-byte atom:Int it reads;
//   - with no usable maximum the plug-in starts with a length of its own;
//   - the wrapper is always promised bounded blocks, and a run longer than it was prepared for
//     is handed to it in pieces, so a host that makes no such promise is served too. (The
//     wrapper, as this project patches it, keeps its buffer's capacity: pieces of any length up
//     to the prepared one allocate nothing.)
// The instance a host holds is this file's; the wrapper's own sits inside it. The two places
// where the wrapper receives an instance from elsewhere (its state interface, and its editor
// through instance access) are given the wrapper's instance back.

// The atom header's own iteration macros trip a warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "Lv2BlockLength.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// The framework's descriptors, under the names its wrapper is compiled with.
extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juceLv2UiDescriptor (uint32_t index);

namespace
{
// The wrapper numbers its ports audio inputs first, then audio outputs, then its atom input and
// output, then its control ports (which need nothing here). Stereo in and out makes these.
constexpr uint32_t audioPortCount = 4;
constexpr uint32_t atomInputPort = 4;
constexpr uint32_t atomOutputPort = 5;

using namespace Lv2BlockLength;

const LV2_Descriptor& framework() { return *juceLv2Descriptor (0); }

const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;

    return nullptr;
}

class TolerantInstance
{
public:
    static TolerantInstance* create (double sampleRate, const char* bundlePath, const LV2_Feature* const* hostFeatures)
    {
        const auto* feature = findFeature (hostFeatures, LV2_URID__map);

        if (feature == nullptr || feature->data == nullptr)
            return nullptr; // the wrapper cannot run without it, and the bundle says so

        auto instance = std::make_unique<TolerantInstance> (*static_cast<const LV2_URID_Map*> (feature->data), hostFeatures);
        instance->wrapped = instance->wrapper.instantiate (&instance->wrapper, sampleRate, bundlePath, instance->features.data());
        return instance->wrapped != nullptr ? instance.release() : nullptr;
    }

    TolerantInstance (const LV2_URID_Map& map, const LV2_Feature* const* hostFeatures)
        : longestPiece (blockLengthToPrepare (optionsOf (hostFeatures), map)),
          sequenceType (map.map (map.handle, LV2_ATOM__Sequence))
    {
        // The host's options with the maximum replaced by the length the wrapper is prepared for.
        const auto maxBlockLength = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);

        for (auto* option = optionsOf (hostFeatures); option != nullptr && ! isEnd (*option); ++option)
            if (option->key != maxBlockLength)
                options.push_back (*option);

        preparedLength = (int32_t) longestPiece;
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxBlockLength, sizeof (int32_t),
                             map.map (map.handle, LV2_ATOM__Int), &preparedLength });
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        // The host's features with these options, and the bounded blocks this class guarantees.
        for (auto* feature = hostFeatures; feature != nullptr && *feature != nullptr; ++feature)
            if (std::strcmp ((*feature)->URI, LV2_OPTIONS__options) != 0
                && std::strcmp ((*feature)->URI, LV2_BUF_SIZE__boundedBlockLength) != 0)
                features.push_back (*feature);

        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedBlocksFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features.push_back (&optionsFeature);
        features.push_back (&boundedBlocksFeature);
        features.push_back (nullptr);

        noEvents.atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
    }

    ~TolerantInstance()
    {
        if (wrapped != nullptr)
            framework().cleanup (wrapped);
    }

    TolerantInstance (const TolerantInstance&) = delete;
    TolerantInstance& operator= (const TolerantInstance&) = delete;

    // Hosts connect every audio port again before every run, mostly to the buffers it already
    // has: the wrapper hears only of a change.
    void connect (uint32_t port, void* data)
    {
        if (port < audioPortCount)
        {
            if (hostAudio[port] == data)
                return;

            hostAudio[port] = static_cast<float*> (data);
        }
        else if (port == atomInputPort)
        {
            hostEvents = static_cast<LV2_Atom_Sequence*> (data);
        }
        else if (port == atomOutputPort)
        {
            hostReports = static_cast<LV2_Atom_Sequence*> (data);
        }

        wrapper.connect_port (wrapped, port, data);
    }

    void run (uint32_t frames)
    {
        if (frames <= longestPiece)
            wrapper.run (wrapped, frames);
        else
            runInPieces (frames);
    }

    LV2_Handle getWrapped() const { return wrapped; }

private:
    static const LV2_Options_Option* optionsOf (const LV2_Feature* const* features)
    {
        const auto* feature = findFeature (features, LV2_OPTIONS__options);
        return feature != nullptr ? static_cast<const LV2_Options_Option*> (feature->data) : nullptr;
    }

    // The pieces give exactly what one long block would. The wrapper applies every event of a
    // run (parameter changes included) before it processes any of the run's audio, whatever the
    // event's frame: so the whole input sequence goes to the first piece and an empty one to the
    // others, and every sample is processed with the same parameters as in one long block. The
    // voices carry on from block to block sample by sample, so where a block ends changes
    // nothing they give. Nothing is allocated: the pieces are the host's own buffers at an
    // offset, and the wrapper's reports of each piece go to a buffer of this instance, to be
    // appended to the host's sequence at their place in the whole run.
    void runInPieces (uint32_t frames)
    {
        const auto reportCapacity = startHostReports();

        for (uint32_t done = 0; done < frames;)
        {
            const auto piece = std::min (longestPiece, frames - done);

            for (uint32_t port = 0; port < audioPortCount; ++port)
                framework().connect_port (wrapped, port, hostAudio[port] != nullptr ? hostAudio[port] + done : nullptr);

            framework().connect_port (wrapped, atomInputPort, done == 0 ? hostEvents : &noEvents);
            pieceReports.sequence.atom.size = (uint32_t) (sizeof (pieceReports) - sizeof (LV2_Atom));
            framework().connect_port (wrapped, atomOutputPort, &pieceReports.sequence);

            framework().run (wrapped, piece);
            appendPieceReports (done, reportCapacity);
            done += piece;
        }

        for (uint32_t port = 0; port < audioPortCount; ++port)
            framework().connect_port (wrapped, port, hostAudio[port]);

        framework().connect_port (wrapped, atomInputPort, hostEvents);
        framework().connect_port (wrapped, atomOutputPort, hostReports);
    }

    // An empty sequence in the host's buffer; returns the room the host gave for its events,
    // rounded down to whole 8-byte steps: appending checks an event's size unpadded but adds it
    // padded, so any other capacity could be written past.
    uint32_t startHostReports()
    {
        if (hostReports == nullptr || hostReports->atom.size < sizeof (LV2_Atom_Sequence_Body))
            return 0;

        const auto capacity = hostReports->atom.size & ~uint32_t { 7 };
        hostReports->atom.type = sequenceType;
        hostReports->body = { 0, 0 };
        lv2_atom_sequence_clear (hostReports);
        return capacity;
    }

    void appendPieceReports (uint32_t pieceStart, uint32_t capacity)
    {
        if (capacity == 0 || pieceReports.sequence.atom.type != sequenceType)
            return;

        auto& reports = pieceReports.sequence;

        for (auto* event = lv2_atom_sequence_begin (&reports.body);
             ! lv2_atom_sequence_is_end (&reports.body, reports.atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (auto* appended = lv2_atom_sequence_append_event (hostReports, capacity, event))
                appended->time.frames += pieceStart;
        }
    }

    // Held here so that a run costs no call to find it.
    const LV2_Descriptor& wrapper = framework();
    LV2_Handle wrapped = nullptr;
    const uint32_t longestPiece;
    const LV2_URID sequenceType;

    int32_t preparedLength = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature optionsFeature {}, boundedBlocksFeature {};
    std::vector<const LV2_Feature*> features;

    std::array<float*, audioPortCount> hostAudio {};
    LV2_Atom_Sequence* hostEvents = nullptr;
    LV2_Atom_Sequence* hostReports = nullptr;

    LV2_Atom_Sequence noEvents {};

    // Room for everything the wrapper reports in one piece: all parameters at once, with space
    // to spare, as the size it asks hosts for.
    union
    {
        LV2_Atom_Sequence sequence;
        std::array<uint64_t, 2048> storage;
    } pieceReports {};
};

TolerantInstance& tolerant (LV2_Handle handle) { return *static_cast<TolerantInstance*> (handle); }

const LV2_State_Interface& frameworkState()
{
    return *static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

const LV2_State_Interface stateInterface {
    [] (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
    { return frameworkState().save (tolerant (handle).getWrapped(), store, state, flags, features); },
    [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
    { return frameworkState().restore (tolerant (handle).getWrapped(), retrieve, state, flags, features); }
};

// The framework's other extension data (its own build-time Turtle writer) takes no instance.
const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;

    return framework().extension_data (uri);
}

// The editor reaches the processor through the host's instance access: it is given the
// wrapper's instance in place of this file's.
LV2UI_Handle instantiateEditor (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                                LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                const LV2_Feature* const* hostFeatures)
{
    std::vector<LV2_Feature> copies;

    for (auto* feature = hostFeatures; feature != nullptr && *feature != nullptr; ++feature)
    {
        copies.push_back (**feature);

        if (std::strcmp (copies.back().URI, LV2_INSTANCE_ACCESS_URI) == 0 && copies.back().data != nullptr)
            copies.back().data = tolerant (copies.back().data).getWrapped();
    }

    std::vector<const LV2_Feature*> features;

    for (const auto& copy : copies)
        features.push_back (&copy);

    features.push_back (nullptr);

    const auto& editor = *juceLv2UiDescriptor (0);
    return editor.instantiate (&editor, pluginUri, bundlePath, write, controller, widget, features.data());
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor {
        framework().URI,
        [] (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features) -> LV2_Handle
        { return TolerantInstance::create (sampleRate, bundlePath, features); },
        [] (LV2_Handle handle, uint32_t port, void* data) { tolerant (handle).connect (port, data); },
        [] (LV2_Handle handle) { framework().activate (tolerant (handle).getWrapped()); },
        [] (LV2_Handle handle, uint32_t frames) { tolerant (handle).run (frames); },
        [] (LV2_Handle handle) { framework().deactivate (tolerant (handle).getWrapped()); },
        [] (LV2_Handle handle) { delete &tolerant (handle); },
        extensionData
    };

    return index == 0 ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor = []
    {
        auto editor = *juceLv2UiDescriptor (0);
        editor.instantiate = instantiateEditor;
        return editor;
    }();

    return index == 0 ? &descriptor : nullptr;
}
