/*
 * Turns the render tool's command-line arguments into an Options value or into a single error
 * message, and builds the --help text. parse walks the arguments once: known flags consume the
 * values after them, ID=VALUE arguments are checked against ParameterTable and parsed strictly as
 * numbers, and everything else is collected as a file name. Only the first error is kept, so a
 * later problem never replaces the message the user sees first. After the loop, --help beats any
 * error, exactly two file names are required, relative paths are resolved against the working
 * directory, and timed changes are stably sorted by time.
 */
#include "RenderOptions.h"

#include "ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace RenderOptions
{
// Joins the IDs in table order for the unknown-parameter message; an empty table gives an empty
// string.
juce::String knownParameterIds()
{
    juce::StringArray ids;

    for (const auto& parameter : ParameterTable::parameters)
        ids.add (parameter.id);

    return ids.joinIntoString (", ");
}

juce::File defaultPlugin()
{
    const juce::String bundleName ("TOVI DORORUV DEVOZ.vst3");

#if JUCE_WINDOWS
    // Unpacked from the zip, the bundle lies beside this program; installed, it is where
    // Windows hosts look for it.
    const auto beside = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (bundleName);

    // Checked as a directory because a VST3 bundle is a folder, so a plain file with that name
    // beside the program is passed over.
    if (beside.isDirectory())
        return beside;

    // The fallback is returned without checking that it exists.
    return juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
        .getChildFile ("Common Files")
        .getChildFile ("VST3")
        .getChildFile (bundleName);
#else
    // Installed system-wide or from the package, the bundle shares this program's prefix
    // (P/bin/tovi-render, P/lib/vst3/); the main command installs it for the user in ~/.vst3.
    const auto besideProgram = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                   .getParentDirectory()
                                   .getSiblingFile ("lib")
                                   .getChildFile ("vst3")
                                   .getChildFile (bundleName);

    // When no bundle sits under the prefix's lib/vst3, the per-user path is returned without
    // checking that it exists.
    if (besideProgram.isDirectory())
        return besideProgram;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".vst3")
        .getChildFile (bundleName);
#endif
}

namespace
{
// The whole text must be a finite number: "12abc" or "nan" are refused, not read as 12 or 0.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto characters = text.toStdString();

    // The empty check is needed because strtod on "" leaves end at the string's end and yields 0,
    // which would pass the test below. Leading whitespace is refused here because strtod would
    // otherwise skip it.
    if (characters.empty() || juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) characters.front()))
        return {};

    char* end = nullptr;
    const auto value = std::strtod (characters.c_str(), &end);

    // Trailing characters, as in "12abc", leave end short of the string's end. "inf" and an
    // overflow such as "1e999" parse fully but are not finite, so they are refused as well.
    if (end != characters.c_str() + characters.size() || ! std::isfinite (value))
        return {};

    return value;
}

// "mix=50" is an assignment; "takes/a=b.wav" is a path.
bool looksLikeAssignment (const juce::String& argument)
{
    const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
    // The name must be non-empty and hold only ASCII letters, digits and underscore, so
    // "takes/a=b.wav" (a slash before '=') and "=5" are treated as file names.
    return argument.containsChar ('=') && name.isNotEmpty() && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

// Reports failure through error and returns nothing. The ID is checked before the value, so
// "bogus=abc" draws the unknown-ID message.
std::optional<Assignment> parseAssignment (const juce::String& argument, juce::String& error)
{
    const auto id = argument.upToFirstOccurrenceOf ("=", false, false);
    // Takes everything after the first '=', so "mix=1=2" gives the text "1=2", which parseNumber
    // then refuses.
    const auto text = argument.fromFirstOccurrenceOf ("=", false, false);

    if (ParameterTable::find (id.toStdString()) == nullptr)
    {
        error = "unknown parameter '" + id + "'; valid IDs: " + knownParameterIds();
        return {};
    }

    const auto value = parseNumber (text);

    if (! value)
    {
        error = "'" + text + "' is not a number (" + argument + ")";
        return {};
    }

    return Assignment { id, *value, text };
}
} // namespace

Parsed parse (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    Options options;
    // The default bundle is set before the loop so that a --plugin anywhere on the line replaces
    // it.
    options.plugin = defaultPlugin();
    juce::StringArray files;
    juce::String error;

    // Keeps only the first message. Parsing still goes on, so a --help after a bad argument takes
    // effect.
    const auto fail = [&error] (const juce::String& message)
    {
        if (error.isEmpty())
            error = message;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // True when count more arguments follow position i. If "--at 2" are the last two
        // arguments, i + 2 is past the end and the message asks for a time and an ID=VALUE.
        const auto hasValues = [&] (int count)
        {
            if (i + count < arguments.size())
                return true;

            fail (argument + " needs " + (count == 1 ? "a value" : "a time and an ID=VALUE"));
            return false;
        };

        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
        }
        else if (argument == "--plugin" && hasValues (1))
        {
            // The pre-increment consumes the value, so the loop does not read it again as a file
            // or an option.
            options.plugin = workingDirectory.getChildFile (arguments[++i]);
        }
        else if (argument == "--block" && hasValues (1))
        {
            const auto value = parseNumber (arguments[++i]);

            // Accepts whole numbers from 1 to 65536 only: "512" passes, while "512.5", "0" and
            // "1e6" fail. Because parsing is strict, " 512" fails too.
            if (value && *value >= 1.0 && *value <= 65536.0 && *value == std::floor (*value))
                options.blockSize = (int) *value;
            else
                fail ("--block needs a whole number of samples from 1 to 65536, not '" + arguments[i] + "'");
        }
        else if (argument == "--bits" && hasValues (1))
        {
            const auto text = arguments[++i];

            // Compared as exact text, so "24.0" and "024" are refused.
            if (text == "16" || text == "24" || text == "32")
                options.bits = text.getIntValue();
            else
                fail ("--bits takes 16, 24 or 32, not '" + text + "'");
        }
        else if (argument == "--no-tail")
        {
            options.appendTail = false;
        }
        else if (argument == "--force")
        {
            options.force = true;
        }
        else if (argument == "--load-state" && hasValues (1))
        {
            options.loadState = workingDirectory.getChildFile (arguments[++i]);
        }
        else if (argument == "--save-state" && hasValues (1))
        {
            options.saveState = workingDirectory.getChildFile (arguments[++i]);
        }
        else if (argument == "--at" && hasValues (2))
        {
            // Both values are consumed before either is checked, so a bad time still skips its
            // ID=VALUE instead of leaving it to be read as a setting.
            const auto seconds = parseNumber (arguments[++i]);
            const auto& change = arguments[++i];
            juce::String assignmentError;

            // Negative times are refused; a time of 0 applies from the first block.
            if (! seconds || *seconds < 0.0)
                fail ("--at needs a time in seconds, 0 or more, not '" + arguments[i - 1] + "'");
            else if (! looksLikeAssignment (change))
                fail ("--at " + arguments[i - 1] + " needs ID=VALUE, not '" + change + "'");
            else if (auto assignment = parseAssignment (change, assignmentError))
                options.changes.push_back ({ *seconds, *assignment });
            else
                fail (assignmentError);
        }
        else if (argument.startsWith ("--"))
        {
            // Reached when a value-taking option lacked its values. hasValues has already recorded
            // that error, so only names outside this list are reported as unknown.
            if (! juce::StringArray { "--plugin", "--block", "--bits", "--load-state", "--save-state", "--at" }.contains (argument))
                fail ("unknown option '" + argument + "' (see --help)");
        }
        else if (looksLikeAssignment (argument))
        {
            juce::String assignmentError;

            if (auto assignment = parseAssignment (argument, assignmentError))
                options.settings.push_back (*assignment);
            else
                fail (assignmentError);
        }
        else
        {
            // Anything else, including "takes/a=b.wav", is a file name; the first becomes the
            // input and the second the output.
            files.add (argument);
        }
    }

    // --help answers whatever else is on the line.
    if (options.help)
        return { options, {} };

    // Checked only when there is no earlier error, so a bad option is reported instead of a
    // missing file. With three names, the third is named as unexpected.
    if (error.isEmpty() && files.size() != 2)
        fail (files.size() < 2 ? juce::String ("needs an input and an output file (see --help)")
                               : "unexpected argument '" + files[2] + "'");

    if (error.isNotEmpty())
        return { std::nullopt, error };

    options.input = workingDirectory.getChildFile (files[0]);
    options.output = workingDirectory.getChildFile (files[1]);
    // A stable sort keeps equal times in command-line order, so of two changes to mix at 1.0 s,
    // the later one on the line is applied last.
    std::stable_sort (options.changes.begin(), options.changes.end(), [] (const auto& a, const auto& b)
                      { return a.seconds < b.seconds; });
    return { options, {} };
}

juce::String usage (const juce::String& readableFormats)
{
    // readableFormats is spliced into the text. The --plugin default shown is chosen by the same
    // platform test as in defaultPlugin.
    return "usage: tovi-render [options] INPUT OUTPUT [ID=VALUE ...]\n"
           "\n"
           "Plays INPUT through the TOVI DORORUV DEVOZ VST3 bundle at the file's sample rate,\n"
           "as a host would, and writes OUTPUT as a stereo WAV. INPUT is a mono or stereo\n"
           + readableFormats + " file.\n"
           "ID=VALUE sets a parameter in its own unit before processing (mix=50 leftPitch=-1200).\n"
           "\n"
           "options:\n"
#if JUCE_WINDOWS
           "  --plugin PATH          the VST3 bundle (default: TOVI DORORUV DEVOZ.vst3 beside\n"
           "                         this program, else the one in\n"
           "                         C:\\Program Files\\Common Files\\VST3)\n"
#else
           "  --plugin PATH          the VST3 bundle (default: the one installed with this\n"
           "                         program, ../lib/vst3/TOVI DORORUV DEVOZ.vst3 beside its\n"
           "                         folder, else ~/.vst3/TOVI DORORUV DEVOZ.vst3)\n"
#endif
           "  --block N              block size in samples (default 512)\n"
           "  --bits 16|24|32        16- or 24-bit integer, or 32-bit float output (default 32);\n"
           "                         integer output clips what goes beyond full scale, and says\n"
           "                         how much\n"
           "  --no-tail              stop at the end of the input; otherwise the plug-in's tail\n"
           "                         is rendered after it\n"
           "  --at SECONDS ID=VALUE  change a parameter from the first block that starts at or\n"
           "                         after SECONDS (repeat for more changes)\n"
           "  --load-state FILE      restore a saved plug-in state first; ID=VALUE settings\n"
           "                         apply on top of it\n"
           "  --save-state FILE      save the plug-in's state after processing\n"
           "  --force                overwrite OUTPUT and the --save-state file\n"
           "  --help                 this text\n";
}
} // namespace RenderOptions
