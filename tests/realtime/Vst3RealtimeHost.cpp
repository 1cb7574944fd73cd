// A VST3 host under RealtimeSanitizer: loads a built .vst3 the way a host does (dlopen,
// ModuleEntry, GetPluginFactory; component and controller connected), then plays a few hundred
// blocks of varied lengths on an audio thread with every process call inside the sanitizer's
// real-time context: plain blocks, blocks with parameter changes, bypass toggled, blocks with no
// process context and blocks in offline mode, while the main thread opens and closes the editor.
// The host's own part of each call allocates nothing and locks nothing: its parameter queues
// have a fixed size. Any report of the sanitizer fails the run.
//
// Usage: ToviVst3RealtimeHost <binary .so inside the bundle>

#include "RealtimeContext.h"

#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#undef INIT_CLASS_IID

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
// COM objects that live as long as the host, each offering one interface: reference counts
// mean nothing to them.
#define TOVI_STATIC_COM_OBJECT(Interface)                                                                    \
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override                                 \
    {                                                                                                          \
        const bool offered = FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Interface::iid); \
        *object = offered ? this : nullptr;                                                                    \
        return offered ? kResultOk : kNoInterface;                                                             \
    }                                                                                                          \
    uint32 PLUGIN_API addRef() override { return 1; }                                                          \
    uint32 PLUGIN_API release() override { return 1; }

// Handed to both the component and the controller in initialize as their host context. Because
// createInstance refuses every class, the plug-in gets no host-made objects from it.
class HostApplication final : public Vst::IHostApplication
{
public:
    // queryInterface hands out this only for FUnknown and IHostApplication, and reference counting
    // is fixed at 1. The object sits on main's stack, so nothing is ever freed through release.
    TOVI_STATIC_COM_OBJECT (Vst::IHostApplication)

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "Tovi realtime host";
        // The bound is <= strlen, so the terminating zero is copied as well, with each char
        // widened to TChar. The 18 characters fit easily in a String128.
        for (size_t i = 0; i <= std::strlen (text); ++i)
            name[i] = (Vst::TChar) text[i];
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        // The out pointer is nulled before refusing, so a plug-in that checks only the pointer
        // sees nothing.
        return kNotImplemented;
    }
};

// One parameter's points within a block, in a fixed number of slots.
class ParameterQueue final : public Vst::IParamValueQueue
{
public:
    // The points live in a 16-slot array, so addPoint on the audio thread never allocates. A 17th
    // point is refused with kResultFalse and the caller's index is left untouched.
    TOVI_STATIC_COM_OBJECT (Vst::IParamValueQueue)

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        // An index outside 0..count-1 returns kResultFalse and leaves the caller's offset and
        // value unchanged.
        if (index < 0 || index >= count)
            return kResultFalse;

        offset = points[(size_t) index].offset;
        value = points[(size_t) index].value;
        return kResultTrue;
    }

    // Points are stored in the order they are added, with no sorting by offset.
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        if (count == (int32) points.size())
            return kResultFalse;

        points[(size_t) count] = { offset, value };
        // The new point takes the old count as its index: the first point gets index 0 and count
        // becomes 1.
        index = count++;
        return kResultTrue;
    }

    // Public so that ParameterChanges can rebind a reused slot to another parameter and empty it.
    Vst::ParamID id = 0;
    int32 count = 0;

private:
    struct Point
    {
        int32 offset;
        Vst::ParamValue value;
    };
    std::array<Point, 16> points {};
};

// Holds up to 64 queues in a fixed array. clear resets only the count, so old points stay in
// memory but cannot be reached until addParameterData hands the slot out again and zeroes its
// count.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    TOVI_STATIC_COM_OBJECT (Vst::IParameterChanges)

    int32 PLUGIN_API getParameterCount() override { return count; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // Out-of-range indices give nullptr rather than a stale queue.
        return index >= 0 && index < count ? &queues[(size_t) index] : nullptr;
    }

    // A linear search over the used slots sends a second change to the same parameter in one block
    // to its existing queue, returning that queue's index.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (int32 i = 0; i < count; ++i)
        {
            if (queues[(size_t) i].id == id)
            {
                index = i;
                return &queues[(size_t) i];
            }
        }

        // Once all 64 slots are used, the result is nullptr and index is not written.
        if (count == (int32) queues.size())
            return nullptr;

        auto& queue = queues[(size_t) count];
        queue.id = id;
        // The slot may still hold points from an earlier block, so its count must be reset here.
        queue.count = 0;
        index = count++;
        return &queue;
    }

    void clear() { count = 0; }

private:
    std::array<ParameterQueue, 64> queues {};
    int32 count = 0;
};

// Null objects and refused interfaces both give nullptr. Any reference that the object's
// queryInterface adds belongs to the caller, which is why main releases the processor and both
// connection points at the end.
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

// Varied block lengths, parameter values and choices, the same in every run.
struct Lcg
{
    uint32_t state = 12345;
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is fully defined and repeats exactly
    // from the seed.
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    // The low 8 bits are dropped before the modulo. limit must be positive; below (512) yields
    // 0..511.
    int below (int limit) { return (int) ((next() >> 8) % (uint32_t) limit); }
    // 24 bits divided by 2^24 lie in [0, 1); the largest is (2^24 - 1) / 2^24.
    double unit() { return (double) (next() >> 8) / (double) (1u << 24); }
};
} // namespace

// Follows the order a host uses: load and enter the module, create, initialise and connect the
// objects, set up and activate processing, and play blocks on a second thread. Teardown then runs
// in reverse, with every setup failure returning 2.
int main (int argc, char** argv)
{
    void* library = realtime::openLibraryNamedBy (argc, argv, "<plug-in binary inside the .vst3 bundle>");

    if (library == nullptr)
        return 2;

    using ModuleEntry = bool (*) (void*);
    using GetFactory = IPluginFactory* (*) ();
    const auto entry = reinterpret_cast<ModuleEntry> (dlsym (library, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<GetFactory> (dlsym (library, "GetPluginFactory"));

    // ModuleEntry receives the dlopen handle; a false return is treated like a missing export.
    if (entry == nullptr || getFactory == nullptr || ! entry (library))
    {
        std::fprintf (stderr, "%s is no VST3 module\n", argv[1]);
        return 2;
    }

    auto* factory = getFactory();
    Vst::IComponent* component = nullptr;

    // The first class whose category is the audio-effect class is used. The loop ends as soon as a
    // createInstance succeeds; a failed one leaves component null and the search goes on.
    for (int32 i = 0; factory != nullptr && i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info;

        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
    }

    if (component == nullptr)
    {
        std::fprintf (stderr, "no audio effect in %s\n", argv[1]);
        return 2;
    }

    // On main's stack, so it lives past both terminate calls below.
    HostApplication hostApplication;
    component->initialize (&hostApplication);

    TUID controllerId;
    Vst::IEditController* controller = nullptr;

    // Only kResultTrue counts. A component that answers kNotImplemented, as Canary does, leaves
    // controller null.
    if (component->getControllerClassId (controllerId) == kResultTrue)
        factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));

    // A plug-in without a controller (the canary) is played without parameters and editor.
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;

    // Each side connects to the other so that messages can flow both ways. Both links are cut
    // again before the controller is terminated.
    if (controller != nullptr)
    {
        controller->initialize (&hostApplication);
        componentConnection = queryFrom<Vst::IConnectionPoint> (component);
        controllerConnection = queryFrom<Vst::IConnectionPoint> (controller);
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);
    }

    // The parameters as a host lists them; the bypass among them by its flag.
    std::vector<Vst::ParamID> parameters;
    Vst::ParamID bypass = 0;
    bool hasBypass = false;

    for (int32 i = 0; controller != nullptr && i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller->getParameterInfo (i, info);

        // If several parameters carry the bypass flag, the last one listed wins. Read-only
        // parameters are left out because a host cannot set them.
        if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
        {
            bypass = info.id;
            hasBypass = true;
        }
        else if ((info.flags & Vst::ParameterInfo::kIsReadOnly) == 0)
        {
            parameters.push_back (info.id);
        }
    }

    // One stereo input and one stereo output bus, matching the two-channel buffers built below.
    auto* processor = queryFrom<Vst::IAudioProcessor> (component);
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    processor->setBusArrangements (&stereo, 1, &stereo, 1);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    constexpr int maxBlock = 512;
    constexpr double sampleRate = 48000.0;
    // The fields are processMode, symbolicSampleSize, maxSamplesPerBlock and sampleRate. With 512
    // as the maximum, every length() result fits the 512-float buffers.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
    processor->setupProcessing (setup);
    // Activation comes before setProcessing (true) and is undone after setProcessing (false), in
    // the order VST3 requires.
    component->setActive (true);
    processor->setProcessing (true);

    // Everything a block needs, made before the audio thread starts.
    std::vector<float> in[2] = { std::vector<float> (maxBlock), std::vector<float> (maxBlock) };
    // All buffers are sized and allocated here, so the host's share of each block only writes into
    // existing memory.
    std::vector<float> out[2] = { std::vector<float> (maxBlock), std::vector<float> (maxBlock) };
    float* inChannels[] { in[0].data(), in[1].data() };
    float* outChannels[] { out[0].data(), out[1].data() };
    Vst::AudioBusBuffers inputBus {}, outputBus {};
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inChannels;
    outputBus.channelBuffers32 = outChannels;
    // inputChanges is filled between blocks and emptied after each one. outputChanges is emptied
    // before each call, so the plug-in always writes into an empty set.
    ParameterChanges inputChanges, outputChanges;
    // projectTimeSamples starts at 0 and advances by each block's length; the transport is playing
    // at a valid tempo of 120.
    Vst::ProcessContext context {};
    context.sampleRate = sampleRate;
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
    context.tempo = 120.0;

    // Labels passed to realtime::call, one per sort of block played.
    const int plain = realtime::kind ("VST3 plain block");
    const int oneChange = realtime::kind ("VST3 block, 1 parameter changed");
    const int threeChanges = realtime::kind ("VST3 block, 3 parameters changed");
    const int bypassChange = realtime::kind ("VST3 block, bypass changed");
    const int noContext = realtime::kind ("VST3 block, no process context");
    const int offline = realtime::kind ("VST3 block, offline mode");
    const int withEditor = realtime::kind ("VST3 block, automation, editor opening");

    // The audio thread sets editorPhase after its 60 rounds and main waits for it. Main sets
    // editorDone after its last editor, which lets the automation loop end once 200 blocks have
    // been played.
    std::atomic<bool> editorPhase { false }, editorDone { false };
    // Written only on the audio thread and read by main after join, which orders the accesses.
    bool sounded = false; // silence throughout would mean the plug-in never processed

    std::thread audio ([&]
    {
        // A fixed seed, so every run plays the same lengths, values and offsets.
        Lcg random;
        bool bypassed = false;
        int block = 0;

        // Fills fresh input samples in [-0.5, 0.5) and builds ProcessData on the stack. Only the
        // process call itself runs inside the real-time context; the output scan and bookkeeping
        // run after it.
        const auto play = [&] (int kindIndex, int samples, bool withContext, int32 mode)
        {
            for (auto& channel : in)
                for (int i = 0; i < samples; ++i)
                    channel[(size_t) i] = (float) (random.unit() - 0.5);

            Vst::ProcessData data;
            data.processMode = mode;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = samples;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inputBus;
            data.outputs = &outputBus;
            data.inputParameterChanges = &inputChanges;
            outputChanges.clear();
            data.outputParameterChanges = &outputChanges;
            // For the no-context blocks the plug-in gets a null processContext and must cope
            // without tempo or time.
            data.processContext = withContext ? &context : nullptr;

            realtime::call (kindIndex, [&] { processor->process (data); });

            for (auto& channel : out)
                for (int i = 0; i < samples; ++i)
                    sounded = sounded || channel[(size_t) i] != 0.0f;

            // Time advances even for blocks played without a context: a block of 100 samples moves
            // projectTimeSamples by 100.
            context.projectTimeSamples += samples;
            // Cleared after the call, so the changes added before the next play belong to that
            // block alone.
            inputChanges.clear();
            ++block;
        };

        // which picks a parameter modulo their number: with 9 parameters, which 1000 picks index 1
        // (1000 = 9 * 111 + 1). The offset lies in 0..samples-1 and the value in [0, 1). With no
        // parameters, as without a controller, nothing is added.
        const auto change = [&] (size_t which, int samples)
        {
            if (parameters.empty())
                return;

            const auto id = parameters[which % parameters.size()];
            int32 index = 0, point = 0;
            auto* queue = inputChanges.addParameterData (id, index);
            queue->addPoint (random.below (samples), random.unit(), point);
        };

        // Gives 1..512 samples, so blocks of a single sample occur too.
        const auto length = [&] { return 1 + random.below (maxBlock); };

        // Each round plays five blocks, or six when bypass is toggled. That happens on rounds 0,
        // 5, ... 55, 12 toggles in all.
        for (int round = 0; round < 60; ++round)
        {
            play (plain, length(), true, Vst::kRealtime);

            auto samples = length();
            change ((size_t) random.below (1000), samples);
            play (oneChange, samples, true, Vst::kRealtime);

            samples = length();
            // Three consecutive parameters, round to round + 2, so each round moves a different
            // set.
            for (int i = 0; i < 3; ++i)
                change ((size_t) (round + i), samples);
            play (threeChanges, samples, true, Vst::kRealtime);

            // The first toggle switches bypass on (1.0). The point sits at offset 0, so it covers
            // the whole block.
            if (hasBypass && round % 5 == 0)
            {
                bypassed = ! bypassed;
                samples = length();
                int32 index = 0, point = 0;
                inputChanges.addParameterData (bypass, index)->addPoint (0, bypassed ? 1.0 : 0.0, point);
                play (bypassChange, samples, true, Vst::kRealtime);
            }

            play (noContext, length(), false, Vst::kRealtime);
            play (offline, length(), true, Vst::kOffline);
        }

        // Automation of every parameter while the main thread opens and closes the editor.
        editorPhase = true;

        // Plays at least 200 blocks and keeps going until main is done with the editors; the yield
        // leaves the main thread room to run.
        for (int round = 0; round < 200 || ! editorDone; ++round)
        {
            const auto samples = length();
            change ((size_t) round, samples);
            play (withEditor, samples, true, Vst::kRealtime);
            std::this_thread::yield();
        }
    });

    // Editors are opened only while the automation phase runs, never during the first 60 rounds.
    while (! editorPhase)
        std::this_thread::yield();

    // Each editor stays a while, its knobs attached to the parameters the audio thread changes.
    int editorsOpened = 0;

    // Up to ten editors, each held 30 ms. Only views that createView actually returns are counted;
    // with no controller, no editor is tried.
    for (int i = 0; controller != nullptr && i < 10; ++i)
    {
        if (auto* view = controller->createView (Vst::ViewType::kEditor))
        {
            ++editorsOpened;
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
            view->release();
        }
    }

    editorDone = true;
    audio.join();

    // A plug-in with a controller must open at least one editor, and every plug-in must make some
    // non-zero output. Either failure returns 2 before any teardown.
    if ((controller != nullptr && editorsOpened == 0) || ! sounded)
    {
        // When both checks fail, the silence is reported.
        std::fprintf (stderr, ! sounded ? "the plug-in never sounded\n" : "the plug-in opened no editor\n");
        return 2;
    }

    // Processing is stopped and the component deactivated before anything is disconnected or
    // terminated. The connection references from queryFrom are released before the controller's
    // own.
    processor->setProcessing (false);
    component->setActive (false);
    if (controller != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
        controller->terminate();
        componentConnection->release();
        controllerConnection->release();
        controller->release();
    }

    // The component is terminated before its two references (from queryFrom and from
    // createInstance) are released, and the factory last.
    component->terminate();
    processor->release();
    component->release();
    factory->release();

    // ModuleExit is optional; a module that lacks it is simply not called.
    if (auto exit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
        exit();

    // The exit code comes from realtime::finish once the plug-in has been torn down.
    return realtime::finish ("VST3");
}
