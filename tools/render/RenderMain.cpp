// tovi-render: plays an audio file through the VST3 bundle, hosted as a DAW hosts it, and
// writes the result. See usage() or --help.

#include "HostedPlugin.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "StateRestore.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#if JUCE_WINDOWS
 #include <io.h>
 #include <windows.h>
#else
 #include <unistd.h>
#endif

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace
{
#if JUCE_LINUX
// Without a window manager some of the framework's X requests fail harmlessly; Xlib's default
// handler would end the program on the first of them.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

// An interrupted render leaves no half-written file behind: the handler may only unlink. On
// Windows the path stays UTF-16, as the file system names it; the ANSI calls would lose any
// character outside the user's code page.
#if JUCE_WINDOWS
wchar_t partialFile[4096] {};

void unlinkPartialFile() { _wunlink (partialFile); }
#else
char partialFile[4096] {};

void unlinkPartialFile() { unlink (partialFile); }
#endif

void removePartialFileAndStop (int signalNumber)
{
    if (partialFile[0] != 0)
        unlinkPartialFile();

    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void watchPartialFile (const juce::File& file)
{
    const auto& path = file.getFullPathName();
#if JUCE_WINDOWS
    path.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (partialFile), sizeof (partialFile));
#else
    path.copyToUTF8 (partialFile, sizeof (partialFile));
#endif

    // After the framework's start-up, which claims SIGINT for its own message loop.
#ifdef SIGHUP
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
#else
    for (auto signalNumber : { SIGINT, SIGTERM })
#endif
        std::signal (signalNumber, removePartialFileAndStop);
}

int fail (const juce::String& message)
{
    std::cerr << "tovi-render: " << message << std::endl;
    return 1;
}

void warn (const juce::String& message) { std::cerr << "tovi-render: warning: " << message << std::endl; }

class ProgressBar
{
public:
    explicit ProgressBar (bool shown) : visible (shown) {}

    void show (double fraction)
    {
        const auto percent = (int) (fraction * 100.0);

        if (! visible || percent == shownPercent)
            return;

        shownPercent = percent;
        constexpr int width = 40;
        const auto filled = percent * width / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
    }

private:
    bool visible;
    int shownPercent = -1;
};

int showHelp (const RenderOptions::Options& options)
{
    juce::String loadError;
    auto loaded = HostedPlugin::load (options.plugin, 44100.0, 512, loadError);
    std::cout << RenderOptions::usage (Renderer::readableFormats()) << "\n";

    if (loaded.instance != nullptr)
        std::cout << "parameters, read from " << options.plugin.getFullPathName() << ":\n";
    else
        std::cout << "parameters (no plug-in loaded: " << loadError << "):\n";

    std::cout << Renderer::describeParameters (loaded.instance.get());
    return 0;
}

int run (const RenderOptions::Options& options)
{
    if (options.help)
        return showHelp (options);

    const auto& input = options.input;
    const auto& output = options.output;

    if (! input.existsAsFile())
        return fail ("no such file: " + input.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

    if (reader == nullptr)
        return fail ("cannot read " + input.getFullPathName() + " as " + Renderer::readableFormats());

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return fail (input.getFullPathName() + " has " + juce::String (reader->numChannels)
                     + " channels; only mono and stereo files can be rendered");

    if (output.exists() && ! options.force)
        return fail (output.getFullPathName() + " exists (--force overwrites it)");

    if (! output.getParentDirectory().isDirectory())
        return fail ("no such folder: " + output.getParentDirectory().getFullPathName());

    if (options.saveState != juce::File() && options.saveState.exists() && ! options.force)
        return fail (options.saveState.getFullPathName() + " exists (--force overwrites it)");

    if (options.saveState != juce::File() && ! options.saveState.getParentDirectory().isDirectory())
        return fail ("no such folder: " + options.saveState.getParentDirectory().getFullPathName());

    juce::MemoryBlock stateToLoad;

    if (options.loadState != juce::File())
    {
        if (! options.loadState.loadFileAsData (stateToLoad))
            return fail ("cannot read the state file " + options.loadState.getFullPathName());

        // The plug-in would quietly keep its defaults: say so instead of rendering with them.
        const auto refusal = StateRestore::checkSavedFile (stateToLoad.getData(), (int) stateToLoad.getSize());

        if (refusal != StateRestore::Refusal::none)
            return fail (options.loadState.getFullPathName() + " is not a saved state of TOVI DORORUV DEVOZ ("
                         + StateRestore::describe (refusal) + ")");
    }

    const auto sampleRate = reader->sampleRate;
    juce::String error;
    auto loaded = HostedPlugin::load (options.plugin, sampleRate, options.blockSize, error);

    if (loaded.instance == nullptr)
        return fail ("cannot load the plug-in: " + error);

    auto& plugin = *loaded.instance;
    plugin.setNonRealtime (true);

    if (! HostedPlugin::prepareStereo (plugin, sampleRate, options.blockSize))
        return fail ("the plug-in refuses stereo in and out");

    const auto tailSamples = options.appendTail ? Renderer::tailSamples (plugin, sampleRate) : 0;
    const auto totalSamples = reader->lengthInSamples + tailSamples;

    // Every ID is matched to the plug-in before anything is written.
    const auto parameterFor = [&plugin, &options] (const RenderOptions::Assignment& assignment)
    {
        auto* parameter = Renderer::findParameter (plugin, assignment.id);

        if (parameter == nullptr)
            fail ("the plug-in at " + options.plugin.getFullPathName() + " has no parameter '" + assignment.id + "'");

        return parameter;
    };

    std::vector<Renderer::Change> changes;

    for (const auto& change : options.changes)
    {
        auto* parameter = parameterFor (change.assignment);

        if (parameter == nullptr)
            return 1;

        const auto sample = (juce::int64) std::llround (change.seconds * sampleRate);

        if (sample < totalSamples)
            changes.push_back ({ sample, parameter, change.assignment });
        else
            warn ("--at " + juce::String (change.seconds) + " " + change.assignment.id + "=" + change.assignment.text
                  + " comes after the end (" + juce::String ((double) totalSamples / sampleRate, 3) + " s); ignored");
    }

    std::vector<juce::AudioProcessorParameter*> settingParameters;

    for (const auto& setting : options.settings)
    {
        settingParameters.push_back (parameterFor (setting));

        if (settingParameters.back() == nullptr)
            return 1;
    }

    if (options.loadState != juce::File())
        Renderer::loadState (plugin, stateToLoad);

    for (size_t i = 0; i < options.settings.size(); ++i)
    {
        const auto warning = Renderer::apply (*settingParameters[i], options.settings[i]);

        if (warning.isNotEmpty())
            warn (warning);
    }

    if (reader->numChannels == 1)
        std::cerr << "tovi-render: mono input: duplicated to both channels" << std::endl;

    // Written beside the target and renamed only when complete.
    juce::TemporaryFile partial (output, juce::TemporaryFile::useHiddenFile);
    watchPartialFile (partial.getFile());
    std::unique_ptr<juce::AudioFormatWriter> writer;

    {
        auto stream = std::make_unique<juce::FileOutputStream> (partial.getFile());
        juce::WavAudioFormat wav;

        if (! stream->failedToOpen())
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, options.bits, {}, 0));

        if (writer == nullptr)
            return fail ("cannot write in " + output.getParentDirectory().getFullPathName());

        stream.release(); // the writer owns it now
    }

#if JUCE_WINDOWS
    const auto errorsToTerminal = _isatty (_fileno (stderr)) != 0;
#else
    const auto errorsToTerminal = isatty (STDERR_FILENO) != 0;
#endif
    ProgressBar progressBar (errorsToTerminal && reader->lengthInSamples > (juce::int64) (5.0 * sampleRate));
    Renderer::Job job { plugin, *reader, *writer, options.blockSize, tailSamples, std::move (changes) };
    job.warn = warn;
    job.progress = [&progressBar] (double fraction) { progressBar.show (fraction); };

    if (! Renderer::render (job, error))
        return fail (error);

    writer.reset(); // completes the header

    const auto levelWarning = Renderer::describeLevels (job.levels, options.bits);

    if (levelWarning.isNotEmpty())
        warn (levelWarning);

    if (options.saveState != juce::File())
    {
        const auto state = Renderer::saveState (plugin);

        if (! options.saveState.replaceWithData (state.getData(), state.getSize()))
            return fail ("cannot write the state file " + options.saveState.getFullPathName());
    }

    if (! partial.overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished file to " + output.getFullPathName());

    partialFile[0] = 0;
    plugin.releaseResources();

    std::cout << "wrote " << output.getFullPathName() << " (" << sampleRate << " Hz, "
              << (options.bits == 32 ? juce::String ("32-bit float") : juce::String (options.bits) + "-bit") << ", "
              << juce::String ((double) totalSamples / sampleRate, 3) << " s";

    if (tailSamples > 0)
        std::cout << " with " << juce::String ((double) tailSamples / sampleRate, 3) << " s of tail";

    std::cout << ")" << std::endl;
    return 0;
}
} // namespace

#if JUCE_WINDOWS
// Windows hands main() its arguments in the ANSI code page, which cannot hold every file name:
// wmain takes them in UTF-16, as the file system has them. What this program prints is UTF-8, so
// the console is told so.
int wmain (int argc, wchar_t** argv)
{
    SetConsoleOutputCP (CP_UTF8);
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String (argv[i]));
#else
int main (int argc, char** argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
#endif

    const auto parsed = RenderOptions::parse (arguments, juce::File::getCurrentWorkingDirectory());

    if (! parsed.options)
    {
        std::cerr << "tovi-render: " << parsed.error << std::endl;
        return 2;
    }

#if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
#endif
    const juce::ScopedJuceInitialiser_GUI framework;
    return run (*parsed.options);
}
