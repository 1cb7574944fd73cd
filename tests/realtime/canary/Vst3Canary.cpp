// The VST3 host's canary: a plug-in module, loaded as the product's bundle is, whose process
// allocates and locks, as no audio call may. It has a component and no controller.

#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#undef INIT_CLASS_IID

#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace Steinberg;

namespace
{
// The class id that getClassInfo reports and createInstance requires.
const FUID canaryId (0x54766331, 0x43616e61, 0x72795674, 0x33000001);

// One reference-counted object serves as both the component and the processor, and deletes itself
// when its count reaches zero.
class Canary final : public Vst::IComponent, public Vst::IAudioProcessor
{
public:
    // FUnknown, IPluginBase and IComponent all map to the IComponent base, so those queries return
    // the same pointer. IAudioProcessor gives the other base's address. Each success adds a
    // reference that the caller must release.
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginBase::iid)
            || FUnknownPrivate::iidEqual (iid, Vst::IComponent::iid))
            *object = static_cast<Vst::IComponent*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Vst::IAudioProcessor::iid))
            *object = static_cast<Vst::IAudioProcessor*> (this);
        else
            return (*object = nullptr, kNoInterface);

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        // The count is decremented first. At zero the object is deleted, and the copy in left is
        // what is returned.
        const auto left = --references;

        if (left == 0)
            delete this;

        return left;
    }

    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    // Refusing a controller id makes the host play it without parameters or an editor.
    tresult PLUGIN_API getControllerClassId (TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return kResultOk; }
    // One audio bus in each direction and no event buses, whatever the direction asked for.
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override { return type == Vst::kAudio ? 1 : 0; }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection direction, int32 index, Vst::BusInfo& info) override
    {
        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;

        info = {};
        info.mediaType = type;
        info.direction = direction;
        info.channelCount = 2;
        info.busType = Vst::kMain;
        // The single bus is a main, default-active, two-channel bus, matching the stereo
        // arrangement the host sets.
        info.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

    // Every arrangement is accepted; process still copies exactly two channels.
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement*, int32, Vst::SpeakerArrangement*, int32) override { return kResultOk; }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection, int32, Vst::SpeakerArrangement& arrangement) override
    {
        arrangement = Vst::SpeakerArr::kStereo;
        return kResultOk;
    }

    // Only 32-bit samples are accepted, the size the host sets up.
    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return size == Vst::kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    // The mutex is taken before the allocation, and both happen on every call, even with zero
    // samples. Parameter changes, context and mode are ignored. Bus 0's two channels are copied
    // through scratch, and the copy is skipped when either side has no bus.
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const std::lock_guard<std::mutex> locked (mutex);
        auto* scratch = static_cast<float*> (std::malloc (sizeof (float) * (size_t) data.numSamples));

        for (int32 channel = 0; channel < 2 && data.numInputs > 0 && data.numOutputs > 0; ++channel)
        {
            std::memcpy (scratch, data.inputs[0].channelBuffers32[channel], sizeof (float) * (size_t) data.numSamples);
            std::memcpy (data.outputs[0].channelBuffers32[channel], scratch, sizeof (float) * (size_t) data.numSamples);
        }

        std::free (scratch);
        return kResultOk;
    }

private:
    // Starts at 1 for the creator, which createInstance then hands over.
    uint32 references = 1;
    std::mutex mutex;
};

// A single static factory, so addRef and release keep the count constant.
class Factory final : public IPluginFactory
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginFactory::iid))
            return (*object = this, kResultOk);

        return (*object = nullptr, kNoInterface);
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        *info = PFactoryInfo ("Brelm Studio", "", "", PFactoryInfo::kNoFlags);
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index != 0)
            return kInvalidArgument;

        TUID id;
        canaryId.toTUID (id);
        *info = PClassInfo (id, PClassInfo::kManyInstances, kVstAudioEffectClass, "Realtime canary");
        return kResultOk;
    }

    // A wrong class id yields kInvalidArgument. Otherwise the count goes from 1 to 2 in
    // queryInterface and back to 1 on release, leaving the caller the only reference. If the
    // interface is refused, release drops the count to 0, deletes the object and kNoInterface is
    // returned.
    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** object) override
    {
        TUID id;
        canaryId.toTUID (id);

        if (! FUnknownPrivate::iidEqual (cid, id))
            return (*object = nullptr, kInvalidArgument);

        auto* canary = new Canary();
        const auto result = canary->queryInterface (iid, object);
        canary->release();
        return result;
    }
};

// A namespace-scope object, so GetPluginFactory can return its address for as long as the module
// is loaded.
Factory factory;
} // namespace

extern "C"
{
// Default visibility keeps the three entry points findable by dlsym; ModuleEntry ignores the
// handle it is given.
__attribute__ ((visibility ("default"))) bool ModuleEntry (void*) { return true; }
__attribute__ ((visibility ("default"))) bool ModuleExit() { return true; }
__attribute__ ((visibility ("default"))) IPluginFactory* GetPluginFactory() { return &factory; }
}
