// Renders a fixed stereo signal through one LV2 bundle, as a host handed that bundle does, and
// writes the output as raw interleaved 32-bit floats. Two renders compare bit for bit: an
// installed bundle against the build tree's, or one machine's build against another's.
//
//   ToviLv2Render --bundle DIR --uri URI --out FILE.raw [--rate HZ] [--block N] [--seconds S] [ID=VALUE ...]
//
// IDs are the plug-in's parameter IDs, values plain (in the parameter's own unit).

#include "Lv2Host.h"
#include "ParameterTable.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Parsed command line. Flags left out keep these defaults, and the ID=VALUE settings are kept in
// the order they were given, so main applies them in that order.
struct Options
{
    std::string bundle, uri, out;
    double rate = 48000.0;
    uint32_t block = 512;
    double seconds = 2.0;
    std::vector<std::pair<std::string, float>> settings;
};

// Prints the problem and the usage line to stderr and exits with status 2. That keeps bad
// arguments apart from the status 1 that main returns when loading, instantiating or writing
// fails.
[[noreturn]] void usage (const std::string& problem)
{
    std::fprintf (stderr,
                  "ToviLv2Render: %s\n"
                  "usage: ToviLv2Render --bundle DIR --uri URI --out FILE.raw [--rate HZ] [--block N] [--seconds S] [ID=VALUE ...]\n",
                  problem.c_str());
    std::exit (2);
}

// Accepts the text only if strtod consumes all of it. For example, "48k" stops at 'k' and is
// rejected. Empty text is rejected by its own test, because there strtod consumes nothing yet
// leaves end on the terminator.
double number (const std::string& text, const std::string& what)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);

    if (text.empty() || *end != '\0')
        usage (what + " is not a number: " + text);

    return value;
}

Options parse (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        // Takes the next argument by advancing i, so the outer loop skips it. At the last argument
        // it exits through usage instead of reading past argv.
        const auto value = [&]
        {
            if (i + 1 >= argc)
                usage (word + " needs a value");

            return std::string (argv[++i]);
        };

        if (word == "--bundle")
            options.bundle = value();
        else if (word == "--uri")
            options.uri = value();
        else if (word == "--out")
            options.out = value();
        else if (word == "--rate")
            options.rate = number (value(), word);
        else if (word == "--block")
            options.block = (uint32_t) number (value(), word);
        else if (word == "--seconds")
            options.seconds = number (value(), word);
        else if (const auto equals = word.find ('='); equals != std::string::npos && word.rfind ("--", 0) != 0)
        {
            // Any word containing '=' that does not start with "--" is a setting, split at the
            // first '=': "mix=50" gives ID "mix" and value 50. The value is parsed before the ID
            // is looked up, so a bad value is reported even for an unknown ID.
            const auto id = word.substr (0, equals);
            const auto* parameter = ParameterTable::find (id);
            const auto plain = number (word.substr (equals + 1), id);

            if (parameter == nullptr)
                usage ("no parameter " + id);

            // The range test is inclusive and uses the table's plain units. Only a value that
            // passes it is narrowed to float.
            if (plain < parameter->minimum || plain > parameter->maximum)
                usage (id + " outside " + std::to_string (parameter->minimum) + " to " + std::to_string (parameter->maximum));

            options.settings.emplace_back (id, (float) plain);
        }
        else
            usage ("unknown argument " + word);
    }

    if (options.bundle.empty() || options.uri.empty() || options.out.empty())
        usage ("--bundle, --uri and --out are required");

    // Bounds on the render: 8 kHz to 384 kHz, 1 to 8192 frames per block, and more than 0 up to
    // 600 seconds.
    if (options.rate < 8000.0 || options.rate > 384000.0 || options.block < 1 || options.block > 8192
        || options.seconds <= 0.0 || options.seconds > 600.0)
        usage ("rate, block or length out of range");

    return options;
}

// Noise from integers alone, so every machine makes the same bits, with what a host may pass on:
// a few subnormal samples and one NaN, half a second in.
std::vector<float> makeInput (int channel, uint32_t numFrames, double rate)
{
    std::vector<float> samples (numFrames);
    // Each channel starts the generator from the constant plus its channel index, so the two
    // channels differ but each is fixed by its index alone.
    uint32_t state = 0x9E3779B9u + (uint32_t) channel;

    for (auto& sample : samples)
    {
        // A 32-bit xorshift step with shifts 13, 17 and 5. It uses only integer operations, so
        // every platform produces the same sequence.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits give 0 to 2^24-1, which becomes -2^23 to 2^23-1 after the subtraction
        // and -0.5 to just under 0.5 after the scaling. Every such integer fits float's 24-bit
        // significand, so nothing is rounded.
        sample = (float) ((int32_t) (state >> 8) - (1 << 23)) * 0x1p-24f; // [-0.5, 0.5), exactly
    }

    const float subnormals[] { std::numeric_limits<float>::denorm_min(), -1.0e-40f, 3.0e-39f };

    // Each subnormal goes at a fifth of the length, plus the channel index. At 96000 frames that
    // is 19200, 38400 and 57600 on channel 0, one frame later on channel 1. The bound check drops
    // positions past the end in very short renders.
    for (uint32_t i = 0; i < std::size (subnormals); ++i)
        if (const auto at = (uint32_t) (numFrames / 5) * (i + 1) + (uint32_t) channel; at < numFrames)
            samples[at] = subnormals[i];

    // The NaN goes only on channel 0, at half a second's worth of frames but no later than a
    // quarter of the length. At 48 kHz for 2 s that is min(24000, 24000) = 24000.
    if (const auto at = std::min ((uint32_t) (rate / 2), numFrames / 4); channel == 0)
        samples[at] = std::numeric_limits<float>::quiet_NaN();

    return samples;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);

    Lv2Host::World world { "" };
    world.loadBundle (options.bundle);
    const auto* plugin = world.plugin (options.uri.c_str());

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "ToviLv2Render: no plug-in %s in %s\n", options.uri.c_str(), options.bundle.c_str());
        return 1;
    }

    Lv2Host::UridMap urids;
    Lv2Host::Instance instance (world.world, plugin, urids, options.rate, (int) options.block);

    if (! instance.isValid())
    {
        std::fprintf (stderr, "ToviLv2Render: %s did not instantiate\n", options.uri.c_str());
        return 1;
    }

    // Settings go in before any audio is run, each addressed by the URI built from the plug-in URI
    // and the parameter ID.
    for (const auto& [id, value] : options.settings)
        instance.setParameter (Lv2Host::parameterUri (options.uri, id.c_str()), value);

    // A fractional frame is dropped. The default 2 s at 48 kHz gives 96000 frames per channel.
    const auto numFrames = (uint32_t) (options.seconds * options.rate);
    const std::vector<float> input[] { makeInput (0, numFrames, options.rate), makeInput (1, numFrames, options.rate) };
    std::vector<float> output[] { std::vector<float> (numFrames), std::vector<float> (numFrames) };
    const float* in[] { input[0].data(), input[1].data() };
    float* out[] { output[0].data(), output[1].data() };
    instance.runInBlocks (in, out, numFrames, options.block);

    std::vector<float> interleaved;
    interleaved.reserve (2 * (size_t) numFrames);

    // Frames are written left then right, so the file holds 2 × numFrames floats in the machine's
    // byte order, 8 bytes per frame.
    for (uint32_t i = 0; i < numFrames; ++i)
        interleaved.insert (interleaved.end(), { output[0][i], output[1][i] });

    FILE* file = std::fopen (options.out.c_str(), "wb");

    // A failed open, a short write and a failing close all give the same message and status 1. The
    // close is checked because buffered data is flushed there.
    if (file == nullptr || std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), file) != interleaved.size()
        || std::fclose (file) != 0)
    {
        std::fprintf (stderr, "ToviLv2Render: cannot write %s\n", options.out.c_str());
        return 1;
    }

    return 0;
}
