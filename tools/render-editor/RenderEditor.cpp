// Renders the plug-in's editor, with the given parameter values, to a PNG file:
//
//     tovi-render-editor OUTPUT.png [parameterId=value ...]
//
// Values are in the parameters' own units (ms, cents, %), e.g. "leftPitch=-1200 mix=50".

#include "PluginEditor.h"

#include <iostream>

#if JUCE_LINUX
 #include <X11/Xlib.h>

// Without a window manager some of the framework's X requests fail harmlessly; Xlib's default
// handler would end the program on the first of them.
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

namespace
{
int usage()
{
    std::cerr << "usage: tovi-render-editor OUTPUT.png [parameterId=value ...]\n";
    return 2;
}

bool applySetting (ToviReverseProcessor& processor, const juce::String& setting)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = setting.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* parameter = processor.parameterState.getParameter (id);

    if (parameter == nullptr || ! setting.contains ("=") || ! valueText.containsOnly ("0123456789+-.eE"))
    {
        std::cerr << "cannot set \"" << setting << "\": expected parameterId=number\n";
        return false;
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (valueText.getFloatValue()));
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

#if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
#endif

    const juce::ScopedJuceInitialiser_GUI juce;
    ToviReverseProcessor processor;

    for (int i = 2; i < argc; ++i)
        if (! applySetting (processor, juce::String::fromUTF8 (argv[i])))
            return usage();

    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (snapshot, stream))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << output.getFullPathName() << "\n";
    return 0;
}
