// Reads a VST3 preset file into the built bundle through the framework's VST3 host, as a DAW's
// preset import does, and writes the plug-in's state afterwards, for the browser tests to compare
// with the state the page saved:
//
//     tovi-preset-check BUNDLE PRESET.vstpreset OUTPUT.state

#include "HostedPlugin.h"
#include "Renderer.h"

#include <iostream>

#if JUCE_LINUX
 #include <X11/Xlib.h>

// Without a window manager some of the framework's X requests fail harmlessly; Xlib's default
// handler would end the program on the first of them.
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: tovi-preset-check BUNDLE PRESET.vstpreset OUTPUT.state\n";
        return 2;
    }

#if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
#endif

    const juce::ScopedJuceInitialiser_GUI framework;
    juce::String error;
    auto loaded = HostedPlugin::load (juce::File (juce::String::fromUTF8 (argv[1])), 48000.0, 512, error);

    if (loaded.instance == nullptr)
    {
        std::cerr << "cannot load the bundle: " << error << "\n";
        return 1;
    }

    juce::MemoryBlock preset;

    if (! juce::File (juce::String::fromUTF8 (argv[2])).loadFileAsData (preset))
    {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 1;
    }

    if (! juce::VST3PluginFormat::setStateFromVSTPresetFile (loaded.instance.get(), preset))
    {
        std::cerr << "the framework's VST3 host refused the preset\n";
        return 1;
    }

    const auto state = Renderer::saveState (*loaded.instance);
    const juce::File output (juce::String::fromUTF8 (argv[3]));

    if (! output.replaceWithData (state.getData(), state.getSize()))
    {
        std::cerr << "cannot write " << argv[3] << "\n";
        return 1;
    }

    return 0;
}
