// tovi-inspect <bundle.vst3>: loads a VST3 bundle twice, as a host's scan does (the module's
// own factory) and as a host's instance (the framework's VST3 hosting), and prints what it sees.

#include "HostedPlugin.h"
#include "Vst3Module.h"

#include <X11/Xlib.h>

#include <iostream>

namespace
{
// Without a window manager some of the framework's X requests fail harmlessly; Xlib's default
// handler would end the program on the first of them.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Both overloads wrap the text in double quotes without escaping it, so an empty string shows up
// as two quotes.
std::string quoted (const juce::String& text) { return "\"" + text.toStdString() + "\""; }

std::string quoted (const std::string& text) { return "\"" + text + "\""; }

std::string factoryFlagsText (std::int32_t flags)
{
    // Only the bits listed here get names. For example, flags 17 print as "17 (kClassesDiscardable
    // | kUnicode)", and an unlisted set bit shows only in the number.
    const std::pair<std::int32_t, const char*> names[] {
        { 1 << 0, "kClassesDiscardable" },
        { 1 << 1, "kLicenseCheck" },
        { 1 << 3, "kComponentNonDiscardable" },
        { 1 << 4, "kUnicode" },
    };

    std::string text;

    for (const auto& [bit, name] : names)
        if ((flags & bit) != 0)
            text += (text.empty() ? "" : " | ") + std::string (name);

    return std::to_string (flags) + (text.empty() ? "" : " (" + text + ")");
}

void printModule (const Vst3Module::ModuleInfo& module)
{
    std::cout << "Factory\n"
              << "  vendor        " << quoted (module.factory.vendor) << "\n"
              << "  url           " << quoted (module.factory.url) << "\n"
              << "  email         " << quoted (module.factory.email) << "\n"
              << "  flags         " << factoryFlagsText (module.factory.flags) << "\n"
              << "  classes       " << module.classes.size() << "\n";

    // Only the plain class entries are printed; the Unicode entries are used only in the
    // comparison below.
    for (std::size_t i = 0; i < module.classes.size(); ++i)
    {
        const auto& entry = module.classes[i];
        // The stream switches to hex just for the cardinality and back to decimal straight after,
        // so the class flags and every later number print in decimal.
        std::cout << "Class " << i << "\n"
                  << "  cid           " << Vst3Module::toHex (entry.cid) << "\n"
                  << "  category      " << quoted (entry.category) << "\n"
                  << "  name          " << quoted (entry.name) << "\n"
                  << "  vendor        " << quoted (entry.vendor) << "\n"
                  << "  version       " << quoted (entry.version) << "\n"
                  << "  sub-categories " << quoted (entry.subCategories) << "\n"
                  << "  sdk version   " << quoted (entry.sdkVersion) << "\n"
                  << "  cardinality   0x" << std::hex << entry.cardinality << std::dec << "\n"
                  << "  class flags   " << entry.classFlags << "\n";
    }

    // An empty Unicode list means the factory lacks IPluginFactory3, so there is nothing to
    // compare.
    if (! module.unicodeClasses.empty() && module.unicodeClasses != module.classes)
        std::cout << "  warning: the Unicode class entries differ from the plain ones\n";
}

void printBuses (const juce::AudioProcessor& processor, bool isInput)
{
    for (int i = 0; i < processor.getBusCount (isInput); ++i)
    {
        // getBus is given only indices below getBusCount, so bus is never dereferenced out of
        // range.
        const auto* bus = processor.getBus (isInput, i);
        std::cout << "  " << (isInput ? "in " : "out") << " " << i << "        " << quoted (bus->getName()) << ", "
                  << bus->getNumberOfChannels() << " channels ("
                  << bus->getCurrentLayout().getDescription().toStdString() << ")"
                  << (bus->isEnabled() ? "" : ", disabled") << "\n";
    }
}

void printInstance (const juce::PluginDescription& type, juce::AudioPluginInstance& instance)
{
    std::cout << "Plug-in\n"
              << "  name          " << quoted (type.name) << "\n"
              << "  vendor        " << quoted (type.manufacturerName) << "\n"
              << "  version       " << quoted (type.version) << "\n"
              << "  category      " << quoted (type.category) << "\n"
              << "  instrument    " << (type.isInstrument ? "yes" : "no") << "\n"
              << "  identifier    " << type.createIdentifierString().toStdString() << "\n"
              << "Buses\n";

    printBuses (instance, true);
    printBuses (instance, false);

    std::cout << "MIDI            in " << (instance.acceptsMidi() ? "yes" : "no") << ", out "
              << (instance.producesMidi() ? "yes" : "no") << "\n"
              << "Tail            " << instance.getTailLengthSeconds() << " s\n"
              << "Latency         " << instance.getLatencySamples() << " samples\n"
              << "Editor          " << (instance.hasEditor() ? "yes" : "no") << "\n"
              << "Program lists   " << HostedPlugin::programLists (instance).size() << "\n";

    // Calls programLists again, which reads the plug-in's lists a second time instead of reusing
    // the count printed above.
    for (const auto& list : HostedPlugin::programLists (instance))
    {
        std::cout << "  " << quoted (list.name) << "\n";

        for (int i = 0; i < list.programs.size(); ++i)
            std::cout << "    " << i << "           " << quoted (list.programs[i]) << "\n";
    }

    const auto& parameters = instance.getParameters();
    std::cout << "Parameters      " << parameters.size() << "\n";

    for (auto* parameter : parameters)
    {
        // Only a hosted parameter carries a parameter ID; any other parameter prints an empty id.
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        const auto id = hosted != nullptr ? hosted->getParameterID() : juce::String();
        // Asking for the text at 0 and at 1 shows both ends of the range in the plug-in's own
        // display units.
        const auto text = [parameter] (float value) { return parameter->getText (value, 64).toStdString(); };

        std::cout << "  " << parameter->getParameterIndex() << "  id " << id.toStdString() << "  "
                  << quoted (parameter->getName (64)) << "  label " << quoted (parameter->getLabel())
                  << "  range " << text (0.0f) << " .. " << text (1.0f) << "  default "
                  << text (parameter->getDefaultValue()) << " (" << parameter->getDefaultValue() << ")"
                  << (parameter == instance.getBypassParameter() ? "  [bypass]" : "")
                  << (parameter->isAutomatable() ? "" : "  [not automatable]") << "\n";
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Exits with 2 for wrong usage, with 1 when the module or the instance fails to load, and with
    // 0 on success.
    if (argc != 2)
    {
        std::cerr << "usage: tovi-inspect <path to bundle.vst3>\n";
        return 2;
    }

    // XInitThreads has to come before any other Xlib call, so it runs before the framework starts.
    XInitThreads();
    XSetErrorHandler (ignoreXError);

    // Starts the message manager, which makes this the message thread that HostedPlugin's instance
    // creation checks for.
    const juce::ScopedJuceInitialiser_GUI framework;
    // A relative argument is resolved against the working directory; an absolute path stays as
    // given.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    std::cout << "Bundle          " << bundle.getFullPathName().toStdString() << "\n";

    std::string moduleError;
    // The module is read first, and a failure here ends the program before any instance is
    // created.
    const auto module = Vst3Module::read (bundle.getFullPathName().toStdString(), &moduleError);

    if (! module)
    {
        std::cerr << "tovi-inspect: " << moduleError << "\n";
        return 1;
    }

    printModule (*module);

    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;
    juce::String error;
    // The rate and block size are used only to create and prepare the instance; no audio is
    // processed.
    auto loaded = HostedPlugin::load (bundle, sampleRate, blockSize, error);

    if (loaded.instance == nullptr || ! HostedPlugin::prepareStereo (*loaded.instance, sampleRate, blockSize))
    {
        // Load leaves error empty when it succeeds, so a refused stereo layout gets the fixed
        // message instead.
        std::cerr << "tovi-inspect: " << (error.isEmpty() ? "the plug-in refuses stereo in and out" : error.toStdString())
                  << "\n";
        return 1;
    }

    printInstance (loaded.description, *loaded.instance);
    // Releases the resources that prepareToPlay in prepareStereo allocated.
    loaded.instance->releaseResources();
    return 0;
}
