// tovi-render run as a user runs it, on the built bundle, next to the processor compiled into
// this program: what it writes must be what the product makes of the same blocks.

#include "HostedPlugin.h"
#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "RenderOptions.h"
#include "helpers/ProcessorHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// Paths fixed at build time: the bundle under test and the command-line tool that loads it.
const juce::File bundle { TOVI_VST3_BUNDLE };
const juce::File tool { TOVI_RENDER_TOOL };

struct Run
{
    // Stays -1 when the process cannot start or does not finish within 60 seconds, so any test
    // that asserts exit code 0 fails then.
    int exitCode = -1;
    juce::String output; // standard output and error together
};

// Every run names the built bundle first; cases that pass their own --plugin add it afterwards,
// and the tests expect that later one to be used.
Run runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { tool.getFullPathName(), "--plugin", bundle.getFullPathName() };
    command.addArray (arguments);

    juce::ChildProcess process;
    Run run;

    if (! process.start (command))
        return run;

    // The combined output is collected before the wait, then the exit code is fetched once the
    // process has ended.
    run.output = process.readAllProcessOutput();

    if (process.waitForProcessToFinish (60000))
        run.exitCode = (int) process.getExitCode();

    return run;
}

// A folder of its own for each test, gone afterwards.
struct Scratch
{
    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }

    // scratch / "in.wav" gives the file itself, while scratch.path ("in.wav") gives its full path
    // as text for the tool's arguments.
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    // A name of its own: CTest runs these tests in parallel processes.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("tovi-render-test-" + juce::Uuid().toString());
};

// Uniform noise within plus or minus 0.5, reproducible from the seed, so a test can rebuild the
// exact buffer it wrote to disk.
juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> audio (channels, samples);
    juce::Random random (seed);

    for (int channel = 0; channel < channels; ++channel)
        for (int n = 0; n < samples; ++n)
            audio.setSample (channel, n, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    return audio;
}

// Returns void so the ASSERT macros can end it early; the writer flushes and closes the file when
// it goes out of scope at the end.
void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Released only once the writer exists: on success the writer owns the stream, and on failure
    // the unique_ptr still deletes it.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

// Read as the tool reads: a mono file fills both channels.
Audio readAudio (const juce::File& file)
{
    // Reads the same file the tool read; rate, bit depth and whether samples are float all come
    // from the file itself.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;

    // An unreadable file yields an empty buffer with rate 0, which the callers' comparisons then
    // reject.
    if (reader == nullptr)
        return audio;

    // Always two channels, whatever the file holds.
    audio.samples.setSize (2, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    audio.rate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

// Returns the first sample index at or after from where either of the first two channels differs;
// -1 means equal lengths and no difference. If all shared samples match but the lengths differ,
// the shorter length is returned, for example 90 for buffers of 100 and 90 samples.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    const auto length = juce::jmin (a.getNumSamples(), b.getNumSamples());

    for (int n = from; n < length; ++n)
        for (int channel = 0; channel < 2; ++channel)
            if (a.getSample (channel, n) != b.getSample (channel, n))
                return n;

    return a.getNumSamples() == b.getNumSamples() ? -1 : length;
}

// A parameter set before the given zero-based block index, matching the tool's rule that timed
// changes take effect at block starts.
struct Change
{
    int block; // applied before this block
    const char* id;
    float value;
};

// The product in this process, fed the same blocks a host would feed it.
juce::AudioBuffer<float> renderInProcess (const juce::File& input,
                                          int blockSize,
                                          bool appendTail,
                                          const std::vector<std::pair<const char*, float>>& settings,
                                          const std::vector<Change>& changes = {})
{
    // Reads back the written file rather than the noise buffer, so 16-bit quantisation and Ogg
    // Vorbis decoding affect both renders alike.
    const auto source = readAudio (input);
    ToviReverseProcessor processor;
    // EXPECT rather than ASSERT, because the function returns a buffer; a failed preparation is
    // reported and rendering continues.
    EXPECT_TRUE (HostedPlugin::prepareStereo (processor, source.rate, blockSize));

    const auto set = [&processor] (const char* id, float value) { testing_helpers::setPlain (processor, id, value); };

    // Settings apply before the first block, as the tool's plain ID=VALUE arguments do.
    for (const auto& [id, value] : settings)
        set (id, value);

    // The tail is the reported seconds times the rate, rounded: 6 s at 48000 Hz gives 288000
    // samples.
    const auto tail = appendTail ? (int) std::llround (processor.getTailLengthSeconds() * source.rate) : 0;
    juce::AudioBuffer<float> audio (2, source.samples.getNumSamples() + tail);
    // Cleared so the tail after the copied input is silence.
    audio.clear();
    audio.copyFrom (0, 0, source.samples, 0, 0, source.samples.getNumSamples());
    audio.copyFrom (1, 0, source.samples, 1, 0, source.samples.getNumSamples());

    juce::MidiBuffer midi;

    // Blocks are blockSize long, with a shorter last one: 0.4 s at 22050 Hz is 8820 samples, so
    // blocks of 64 give 137 full blocks and a final block of 52.
    for (int start = 0, block = 0; start < audio.getNumSamples(); start += blockSize, ++block)
    {
        // Changes for the same block apply in list order, before that block is processed.
        for (const auto& change : changes)
            if (change.block == block)
                set (change.id, change.value);

        // The view points into audio itself, so processing writes the result in place with no copy
        // back.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, audio.getNumSamples() - start));
        processor.processBlock (view, midi);
    }

    return audio;
}

// Returns whole file contents, used to compare renders and states byte for byte.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

TEST (RenderTool, WritesWhatTheProcessorMakesOfTheSameBlocksBitForBit)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg; // --help names it: the Linux build reads it

    // Each case pairs the tool's command line with the same settings and block-indexed changes
    // passed to renderInProcess, which must produce the same samples.
    struct Case
    {
        const char* name;
        const char* file;
        juce::AudioFormat& format;
        int channels;
        double rate;
        int bits;
        juce::StringArray arguments;
        int blockSize;
        bool tail;
        std::vector<std::pair<const char*, float>> settings;
        std::vector<Change> changes;
    };

    // Only the AIFF case is mono; the others are stereo, and every case uses its own format, rate,
    // bit depth and block size.
    const Case cases[] {
        { "float WAV, stereo, 44.1 kHz, defaults", "in.wav", wav, 2, 44100.0, 32, {}, 512, true, {}, {} },
        { "mono 24-bit AIFF, 48 kHz, blocks of 100, both voices moved",
          "in.aiff", aiff, 1, 48000.0, 24,
          { "--block", "100", "leftPitch=-1200", "rightPitch=700", "leftLength=250", "rightFeedback=60", "mix=75" },
          100, true,
          { { ParameterIds::leftPitch, -1200.0f }, { ParameterIds::rightPitch, 700.0f }, { ParameterIds::leftLength, 250.0f },
            { ParameterIds::rightFeedback, 60.0f }, { ParameterIds::mix, 75.0f } },
          {} },
        // 0.1 s is sample 2205: the block of 64 that starts at 2240, the 36th; 0.25 s is 5512.5,
        // rounded to 5513: the block at 5568, the 88th.
        { "16-bit FLAC, 22.05 kHz, blocks of 64, short grains, timed changes, no tail",
          "in.flac", flac, 2, 22050.0, 16,
          { "--block", "64", "--no-tail", "leftLength=5", "--at", "0.25", "rightPitch=-2400", "--at", "0.1", "mix=30" },
          64, false,
          { { ParameterIds::leftLength, 5.0f } },
          { { 35, ParameterIds::mix, 30.0f }, { 87, ParameterIds::rightPitch, -2400.0f } } },
        { "Ogg Vorbis, stereo, 44.1 kHz, no tail", "in.ogg", ogg, 2, 44100.0, 16, { "--no-tail" }, 512, false, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Scratch scratch;
        // 0.4 s of input, which is 17640 samples at 44100 Hz.
        const auto inputLength = (int) (0.4 * c.rate);
        // Seed 7 for every case, so only format, rate and channel count differ between inputs.
        writeAudio (scratch / c.file, c.format, noise (c.channels, inputLength, 7), c.rate, c.bits);

        auto arguments = c.arguments;
        // Input and output come after the case's options and settings; the output is always a WAV.
        arguments.addArray ({ scratch.path (c.file), scratch.path ("out.wav") });
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The mono notice must appear for the one-channel case and never for the stereo ones.
        EXPECT_EQ (run.output.contains ("mono input: duplicated to both channels"), c.channels == 1) << run.output;

        const auto rendered = readAudio (scratch / "out.wav");
        // Whatever the input format, the output defaults to 32-bit float at the input's rate.
        EXPECT_TRUE (rendered.isFloat);
        EXPECT_EQ (rendered.bits, 32);
        EXPECT_EQ (rendered.rate, c.rate);

        // The plug-in reports a 6-second tail, rendered after the input unless --no-tail.
        EXPECT_EQ (rendered.samples.getNumSamples(), inputLength + (c.tail ? (int) std::llround (6.0 * c.rate) : 0));

        const auto expected = renderInProcess (scratch / c.file, c.blockSize, c.tail, c.settings, c.changes);
        // Every sample of both channels must match, and the lengths must match too.
        EXPECT_EQ (firstDifference (rendered.samples, expected), -1);
    }
}

TEST (RenderTool, ChangeAtATimeLandsAtTheNextBlockBoundary)
{
    struct Case
    {
        const char* time;
        int blockSize;
        int boundary; // first sample of the block from which the change holds
    };

    const Case cases[] {
        { "0.3", 256, 13312 },                         // sample 13230, inside the block at 13056
        { "0.2321995464852608", 512, 10240 },          // exactly sample 10240, a block start
        { "0.23", 512, 10240 },                         // sample 10143, inside the block at 9728
        { "0", 512, 0 },
    };

    // Half a second at 44100 Hz, 22050 samples, written once and reused by every case.
    const Scratch scratch;
    const auto input = noise (2, 22050, 3);
    juce::WavAudioFormat wav;
    writeAudio (scratch / "in.wav", wav, input, 44100.0, 32);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.time);
        const auto output = scratch / "out.wav";
        // Removed first, because these runs omit --force and the tool refuses to replace an
        // existing output.
        output.deleteFile();

        // All dry from the change on: the output is the input there, exactly.
        const auto run = runTool ({ "--block", juce::String (c.blockSize), "--no-tail", "--at", c.time, "mix=0",
                                    scratch.path ("in.wav"), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto rendered = readAudio (output);
        ASSERT_EQ (rendered.samples.getNumSamples(), input.getNumSamples());
        // From the boundary on, the output must equal the input exactly, since mix=0 leaves only
        // the dry signal.
        EXPECT_EQ (firstDifference (rendered.samples, input, c.boundary), -1);

        // With the default mix of 100 the sample just before the boundary is still processed, so
        // it must differ from the input; this shows the change did not take effect a block early.
        if (c.boundary > 0)
        {
            EXPECT_NE (rendered.samples.getSample (0, c.boundary - 1), input.getSample (0, c.boundary - 1));
        }
    }
}

TEST (RenderTool, OutOfRangeAndOffGridValuesAreSetAsTheHostSetsThemWithAWarning)
{
    struct Case
    {
        const char* given;
        const char* equivalent;
        const char* warning;
    };

    // Each pair must render the same bytes, because clamping or snapping turns the given value
    // into the one its equivalent names.
    const Case cases[] {
        { "mix=150", "mix=100", "mix=150 is out of range; clamped to 100.0 %" },
        { "leftLength=-5", "leftLength=1", "leftLength=-5 is out of range; clamped to 1 ms" },
        { "leftPitch=150", "leftPitch=200", "leftPitch=150 snapped to 200 cents" },
        { "rightFeedback=33.33", "rightFeedback=33.3", "rightFeedback=33.33 snapped to 33.3 %" },
    };

    const Scratch scratch;
    juce::WavAudioFormat wav;
    writeAudio (scratch / "in.wav", wav, noise (2, 11025, 5), 44100.0, 32);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        const auto given = scratch / "given.wav";
        const auto equivalent = scratch / "equivalent.wav";
        // --force lets each case overwrite the two outputs left by the previous case.
        const auto first = runTool ({ "--no-tail", "--force", scratch.path ("in.wav"), given.getFullPathName(), c.given });
        const auto second = runTool ({ "--no-tail", "--force", scratch.path ("in.wav"), equivalent.getFullPathName(), c.equivalent });

        ASSERT_EQ (first.exitCode, 0) << first.output;
        ASSERT_EQ (second.exitCode, 0) << second.output;
        EXPECT_TRUE (first.output.contains ("tovi-render: warning: " + juce::String (c.warning))) << first.output;
        // The output's level may be reported (full scale); no setting is.
        for (const auto& line : juce::StringArray::fromLines (second.output))
            EXPECT_FALSE (line.contains ("warning") && ! line.contains ("full scale")) << second.output;

        // Whole files are compared, header included, so the given value must render exactly as its
        // equivalent does.
        EXPECT_EQ (bytesOf (given), bytesOf (equivalent));
    }
}

TEST (RenderTool, StateSavedByOneRunRestoresTheParametersInAnother)
{
    const Scratch scratch;
    juce::WavAudioFormat wav;
    writeAudio (scratch / "in.wav", wav, noise (2, 22050, 11), 44100.0, 32);

    // The values the first run sets, used to build the expected state directly in this process.
    const std::vector<std::pair<const char*, float>> settings {
        { ParameterIds::leftLength, 700.0f }, { ParameterIds::leftPitch, -1200.0f }, { ParameterIds::rightFine, -13.0f },
        { ParameterIds::leftFeedback, 40.5f }, { ParameterIds::mix, 50.0f },
    };

    // --save-state must write the state as it stands after the line's settings are applied.
    const auto first = runTool ({ "--no-tail", scratch.path ("in.wav"), scratch.path ("first.wav"), "leftLength=700",
                                  "leftPitch=-1200", "rightFine=-13", "leftFeedback=40.5", "mix=50", "--save-state",
                                  scratch.path ("first.state") });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // The blob is the plug-in's own, byte for byte what the processor writes for these values.
    {
        ToviReverseProcessor processor;

        for (const auto& [id, value] : settings)
            testing_helpers::setPlain (processor, id, value);

        juce::MemoryBlock expected;
        processor.getStateInformation (expected);
        EXPECT_EQ (bytesOf (scratch / "first.state"), expected);
    }

    const auto second = runTool ({ "--no-tail", scratch.path ("in.wav"), scratch.path ("second.wav"), "--load-state",
                                   scratch.path ("first.state"), "--save-state", scratch.path ("second.state") });
    ASSERT_EQ (second.exitCode, 0) << second.output;
    // Loading and saving again changes nothing, and the loaded state renders the same output as
    // the settings it came from.
    EXPECT_EQ (bytesOf (scratch / "second.state"), bytesOf (scratch / "first.state"));
    EXPECT_EQ (bytesOf (scratch / "second.wav"), bytesOf (scratch / "first.wav"));

    // Settings on the line apply on top of the loaded state.
    const auto third = runTool ({ "--no-tail", scratch.path ("in.wav"), scratch.path ("third.wav"), "--load-state",
                                  scratch.path ("first.state"), "mix=100", "--save-state", scratch.path ("third.state") });
    // Once restored from the third state, mix takes the line's 100, while leftPitch and
    // leftFeedback keep their loaded values.
    ASSERT_EQ (third.exitCode, 0) << third.output;

    ToviReverseProcessor restored;
    const auto thirdState = bytesOf (scratch / "third.state");
    restored.setStateInformation (thirdState.getData(), (int) thirdState.getSize());
    EXPECT_EQ (restored.parameterState.getRawParameterValue (ParameterIds::mix)->load(), 100.0f);
    EXPECT_EQ (restored.parameterState.getRawParameterValue (ParameterIds::leftPitch)->load(), -1200.0f);
    EXPECT_EQ (restored.parameterState.getRawParameterValue (ParameterIds::leftFeedback)->load(), 40.5f);
}

TEST (RenderTool, BadInputGivesOneErrorLineAFailureAndNoOutput)
{
    const Scratch scratch;
    juce::WavAudioFormat wav;
    writeAudio (scratch / "in.wav", wav, noise (2, 4410, 1), 44100.0, 32);
    writeAudio (scratch / "three.wav", wav, noise (3, 4410, 2), 44100.0, 32);
    (scratch / "text.wav").replaceWithText ("not audio\n");
    (scratch / "taken.wav").replaceWithText ("keep me");
    (scratch / "taken.state").replaceWithText ("keep me");
    (scratch / "empty.vst3").createDirectory();

    // State files that are not this plug-in's saved state, whole.
    {
        // 512 seeded random bytes, which the tool must reject for lacking the expected header.
        juce::MemoryBlock noise (512);
        juce::Random random (3);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        (scratch / "noise.state").replaceWithData (noise.getData(), noise.getSize());

        (scratch / "other.state").replaceWithText ("<?xml version=\"1.0\"?><OtherPlugin gain=\"0.5\"/>");

        // A real saved state cut to half its length, so its start is intact but its length field
        // points past the end.
        ToviReverseProcessor processor;
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        (scratch / "cut.state").replaceWithData (saved.getData(), saved.getSize() / 2);
    }

    // Builds the single message the tool gives for any state file it rejects, with the reason in
    // parentheses.
    const auto notAState = [&scratch] (const char* name, const char* why)
    { return scratch.path (name) + " is not a saved state of TOVI DORORUV DEVOZ (" + why + ")"; };

    const auto in = scratch.path ("in.wav");
    const auto out = scratch.path ("out.wav");

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        juce::String message;
    };

    // Each case triggers one refusal; the shared prefix and newline are added at the comparison.
    const Case cases[] {
        { "missing input", { scratch.path ("missing.wav"), out }, "no such file: " + scratch.path ("missing.wav") },
        { "input that is no audio", { scratch.path ("text.wav"), out }, "cannot read " + scratch.path ("text.wav") + " as WAV, AIFF, FLAC or Ogg Vorbis" },
        { "unknown parameter", { in, out, "wetness=5" },
          "unknown parameter 'wetness'; valid IDs: leftLength, rightLength, leftPitch, rightPitch, leftFine, rightFine, "
          "leftFeedback, rightFeedback, mix" },
        { "value that is no number", { in, out, "mix=loud" }, "'loud' is not a number (mix=loud)" },
        { "value with trailing text", { in, out, "leftPitch=-12st" }, "'-12st' is not a number (leftPitch=-12st)" },
        { "timed change that is no number", { in, out, "--at", "1", "mix=half" }, "'half' is not a number (mix=half)" },
        { "time that is no number", { in, out, "--at", "soon", "mix=0" }, "--at needs a time in seconds, 0 or more, not 'soon'" },
        { "three channels", { scratch.path ("three.wav"), out }, scratch.path ("three.wav") + " has 3 channels; only mono and stereo files can be rendered" },
        { "output exists", { in, scratch.path ("taken.wav") }, scratch.path ("taken.wav") + " exists (--force overwrites it)" },
        { "state file exists", { in, out, "--save-state", scratch.path ("taken.state") }, scratch.path ("taken.state") + " exists (--force overwrites it)" },
        { "state to a missing folder", { in, out, "--save-state", scratch.path ("nowhere/a.state") }, "no such folder: " + scratch.path ("nowhere") },
        { "output to a missing folder", { in, scratch.path ("nowhere/out.wav") }, "no such folder: " + scratch.path ("nowhere") },
        { "missing state to load", { in, out, "--load-state", scratch.path ("missing.state") }, "cannot read the state file " + scratch.path ("missing.state") },
        { "random bytes as the state", { in, out, "--load-state", scratch.path ("noise.state") }, notAState ("noise.state", "no \"VC2!\" header") },
        { "another plug-in's state", { in, out, "--load-state", scratch.path ("other.state") }, notAState ("other.state", "no \"VC2!\" header") },
        { "a state cut short", { in, out, "--load-state", scratch.path ("cut.state") },
          notAState ("cut.state", "its length field runs past the end of the file") },
        { "no bundle there", { "--plugin", scratch.path ("missing.vst3"), in, out }, "cannot load the plug-in: no VST3 bundle at " + scratch.path ("missing.vst3") },
        { "bundle without a plug-in", { "--plugin", scratch.path ("empty.vst3"), in, out }, "cannot load the plug-in: 0 plug-in types in " + scratch.path ("empty.vst3") + ", expected one" },
        { "bad block size", { "--block", "0", in, out }, "--block needs a whole number of samples from 1 to 65536, not '0'" },
        { "bad sample format", { "--bits", "20", in, out }, "--bits takes 16, 24 or 32, not '20'" },
        { "no output named", { in }, "needs an input and an output file (see --help)" },
    };

    // Taken after the fixtures are written, so any file or folder a failed run leaves behind
    // changes the count.
    const auto filesBefore = scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runTool (c.arguments);

        EXPECT_NE (run.exitCode, 0);
        // Exactly one line: the whole output is the prefixed message followed by its newline.
        EXPECT_EQ (run.output, "tovi-render: " + c.message + "\n");
        EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), filesBefore.size());
        EXPECT_FALSE ((scratch / "out.wav").exists());
        // The pre-existing files named by the output and state cases must keep their contents.
        EXPECT_EQ ((scratch / "taken.wav").loadFileAsString(), "keep me");
        EXPECT_EQ ((scratch / "taken.state").loadFileAsString(), "keep me");
    }
}

TEST (RenderTool, ForceOverwritesAndIntegerFormatsHoldTheFloatRenderToTheirLastBit)
{
    const Scratch scratch;
    juce::WavAudioFormat wav;
    writeAudio (scratch / "in.wav", wav, noise (2, 11025, 9), 44100.0, 32);
    (scratch / "out.wav").replaceWithText ("old\n");

    // The float render at mix=40 is the reference that each integer render is measured against.
    const auto reference = runTool ({ "--no-tail", "--force", scratch.path ("in.wav"), scratch.path ("float.wav"), "mix=40" });
    ASSERT_EQ (reference.exitCode, 0) << reference.output;
    const auto floatRender = readAudio (scratch / "float.wav").samples;

    // Both runs write out.wav over the planted text file or the previous run's output, so they
    // succeed only because of --force.
    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        const auto run = runTool ({ "--no-tail", "--force", "--bits", juce::String (bits), scratch.path ("in.wav"),
                                    scratch.path ("out.wav"), "mix=40" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto rendered = readAudio (scratch / "out.wav");
        EXPECT_EQ (rendered.bits, bits);
        EXPECT_FALSE (rendered.isFloat);
        ASSERT_EQ (rendered.samples.getNumSamples(), floatRender.getNumSamples());

        // One step of a signed integer full scale is 2^(1 - bits), so 2^-15 for 16 bits, about
        // 0.0000305.
        const auto step = std::ldexp (1.0, 1 - bits);
        double largestError = 0.0;

        // Float samples are clamped to plus or minus 1 first, so clipped samples are held to their
        // clipped value and the bound still holds where the render exceeds full scale.
        for (int channel = 0; channel < 2; ++channel)
            for (int n = 0; n < floatRender.getNumSamples(); ++n)
                largestError = juce::jmax (largestError, std::abs ((double) rendered.samples.getSample (channel, n)
                                                                   - juce::jlimit (-1.0, 1.0, (double) floatRender.getSample (channel, n))));

        EXPECT_LE (largestError, step);
    }
}

TEST (RenderTool, IntegerOutputWarnsOnceWithTheCountAndPeakOfWhatItClipsAndFloatReportsItsPeak)
{
    const Scratch scratch;
    juce::WavAudioFormat wav;
    auto loud = noise (2, 22050, 11);
    loud.applyGain (1.8f); // peaks near -1 dBFS; the wet signal is raised by 7 dB
    writeAudio (scratch / "loud.wav", wav, loud, 44100.0, 32);
    auto quiet = noise (2, 22050, 11);
    quiet.applyGain (0.1f);
    writeAudio (scratch / "quiet.wav", wav, quiet, 44100.0, 32);

    // The tail too: the grains come back reversed, at their loudest after the input ends.
    const juce::StringArray settings { "--force", "rightFeedback=60" };
    // Every render shares --force and rightFeedback=60 and writes out.wav, each run replacing the
    // last.
    const auto render = [&] (const char* input, int bits)
    {
        auto arguments = settings;
        arguments.addArray ({ "--bits", juce::String (bits), scratch.path (input), scratch.path ("out.wav") });
        return runTool (arguments);
    };

    // What goes beyond full scale, counted in the float render of the same settings.
    const auto floatRun = render ("loud.wav", 32);
    ASSERT_EQ (floatRun.exitCode, 0) << floatRun.output;
    const auto floatRender = readAudio (scratch / "out.wav").samples;
    // Counts the samples above magnitude 1 across both channels and finds the largest magnitude,
    // the figures the integer runs must report.
    int beyond = 0;
    float peak = 0.0f;

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int n = 0; n < floatRender.getNumSamples(); ++n)
        {
            const auto magnitude = std::abs (floatRender.getSample (channel, n));
            beyond += magnitude > 1.0f ? 1 : 0;
            peak = juce::jmax (peak, magnitude);
        }
    }

    ASSERT_GT (beyond, 100) << "the fixture must clip";
    // Formatted as the tool prints it: the peak to three decimals and its level in dBFS to two.
    const auto peakText = juce::String (peak, 3) + " (+" + juce::String (juce::Decibels::gainToDecibels (peak), 2) + " dBFS)";
    EXPECT_TRUE (floatRun.output.contains ("warning: the output peaks at " + peakText + ", over full scale")) << floatRun.output;
    EXPECT_EQ (floatRender.getMagnitude (0, floatRender.getNumSamples()), peak); // kept, not limited

    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        const auto run = render ("loud.wav", bits);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // One whole line must read exactly this way: the count, the total of 2 * samples over both
        // channels, the bit depth and the same peak text as the float run.
        EXPECT_NE (juce::StringArray::fromLines (run.output).indexOf ("tovi-render: warning: " + juce::String (beyond) + " of "
                                                                      + juce::String (2 * floatRender.getNumSamples())
                                                                      + " samples went beyond full scale and were clipped in the "
                                                                      + juce::String (bits) + "-bit output; peak " + peakText),
                   -1)
            << run.output;
        // The first and last positions of "full scale" coincide only if it appears once.
        EXPECT_EQ (run.output.indexOf ("full scale"), run.output.lastIndexOf ("full scale")) << "once per file";
    }

    // Quiet input at a gain of 0.1 stays under full scale, so neither the integer nor the float
    // render may warn.
    for (const int bits : { 16, 32 })
    {
        const auto run = render ("quiet.wav", bits);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_FALSE (run.output.contains ("warning")) << run.output;
    }
}

TEST (RenderTool, HelpListsTheParametersAsThePluginReportsThem)
{
    // Keeps the non-empty lines that follow the line starting with "parameters", one per
    // parameter.
    const auto parameterLines = [] (const juce::String& text)
    {
        juce::StringArray lines;
        lines.addLines (text.fromFirstOccurrenceOf ("\nparameters", false, false).fromFirstOccurrenceOf ("\n", false, false));
        lines.removeEmptyStrings();
        return lines;
    };

    const auto fromPlugin = runTool ({ "--help" });
    // --help still succeeds with a bundle that does not exist, falling back on the tool's own
    // list.
    const auto withoutPlugin = runTool ({ "--help", "--plugin", "/nonexistent/none.vst3" });
    ASSERT_EQ (fromPlugin.exitCode, 0);
    ASSERT_EQ (withoutPlugin.exitCode, 0);
    EXPECT_TRUE (fromPlugin.output.contains ("parameters, read from " + bundle.getFullPathName())) << fromPlugin.output;
    EXPECT_TRUE (withoutPlugin.output.contains ("parameters (no plug-in loaded: no VST3 bundle at /nonexistent/none.vst3)"));
    // The formats this build reads (the table above renders one of each).
    EXPECT_TRUE (fromPlugin.output.contains ("\nWAV, AIFF, FLAC or Ogg Vorbis file.\n")) << fromPlugin.output;

    // The tool's own list, used without a bundle, says what the plug-in says.
    const auto lines = parameterLines (fromPlugin.output);
    // Nine lines, one per parameter ID; both sources must agree line for line.
    ASSERT_EQ (lines.size(), 9) << fromPlugin.output;
    EXPECT_EQ (parameterLines (withoutPlugin.output), lines);

    // Trimmed, so the indent is ignored and only the column spacing within each line is compared.
    EXPECT_EQ (lines[0].trim(), "leftLength     Left length     1 .. 1400 ms          default 1300");
    EXPECT_EQ (lines[3].trim(), "rightPitch     Right pitch     -2400 .. 1200 cents   default 0");
    EXPECT_EQ (lines[6].trim(), "leftFeedback   Left feedback   0.0 .. 95.0 %         default 0.0");
    EXPECT_EQ (lines[8].trim(), "mix            Mix             0.0 .. 100.0 %        default 100.0");
}

TEST (RenderOptions, ReadsFilesSettingsAndTimedChanges)
{
    // Relative file names resolve against this folder.
    const juce::File here ("/work/here");
    // The line mixes positional files, a name with a space, a path containing '=' and signed
    // values; each --at takes the assignment right after it as a timed change.
    const auto parsed = RenderOptions::parse ({ "--at", "2", "mix=0", "in put.wav", "sub/a=b.wav", "leftPitch=-1200",
                                                "--at", "1", "leftFine=5", "--at", "1e0", "mix=25", "rightFine=+7.5" },
                                              here);
    ASSERT_TRUE (parsed.options.has_value()) << parsed.error;
    const auto& options = *parsed.options;

    EXPECT_EQ (options.input, here.getChildFile ("in put.wav"));
    EXPECT_EQ (options.output, here.getChildFile ("sub/a=b.wav"));
    // With nothing else given, the defaults are the default plugin, blocks of 512, 32-bit output,
    // the tail appended and no overwriting.
    EXPECT_EQ (options.plugin, RenderOptions::defaultPlugin());
    EXPECT_EQ (options.blockSize, 512);
    EXPECT_EQ (options.bits, 32);
    EXPECT_TRUE (options.appendTail);
    EXPECT_FALSE (options.force);

    // Only the two untimed assignments count as settings, and '+7.5' is read as 7.5.
    ASSERT_EQ (options.settings.size(), 2u);
    EXPECT_EQ (options.settings[0].id, "leftPitch");
    EXPECT_EQ (options.settings[0].value, -1200.0);
    EXPECT_EQ (options.settings[1].value, 7.5);

    // In time order; changes at the same time keep the order they were given in.
    ASSERT_EQ (options.changes.size(), 3u);
    // '1e0' is one second just like '1', so leftFine, given first, stays ahead of mix=25, and the
    // change at 2 s comes last.
    EXPECT_EQ (options.changes[0].assignment.id, "leftFine");
    EXPECT_EQ (options.changes[1].assignment.id, "mix");
    EXPECT_EQ (options.changes[1].assignment.value, 25.0);
    EXPECT_EQ (options.changes[2].seconds, 2.0);
}

TEST (RenderOptions, RefusesWhatItCannotReadWithOneLine)
{
    // Numbers must be strict: no trailing text, no nan, no empty value and no leading space; IDs
    // are case-sensitive, as 'Mix' shows.
    const std::pair<juce::StringArray, juce::String> cases[] {
        { { "a.wav", "b.wav", "mix=12abc" }, "'12abc' is not a number (mix=12abc)" },
        { { "a.wav", "b.wav", "mix=nan" }, "'nan' is not a number (mix=nan)" },
        { { "a.wav", "b.wav", "mix=" }, "'' is not a number (mix=)" },
        { { "a.wav", "b.wav", "mix= 5" }, "' 5' is not a number (mix= 5)" },
        { { "--block", "1.5", "a.wav", "b.wav" }, "--block needs a whole number of samples from 1 to 65536, not '1.5'" },
        { { "--at", "-1", "mix=0", "a.wav", "b.wav" }, "--at needs a time in seconds, 0 or more, not '-1'" },
        { { "a.wav", "b.wav", "--at", "1" }, "--at needs a time and an ID=VALUE" },
        { { "a.wav", "b.wav", "--plugin" }, "--plugin needs a value" },
        { { "a.wav", "b.wav", "c.wav" }, "unexpected argument 'c.wav'" },
        { { "--quiet", "a.wav", "b.wav" }, "unknown option '--quiet' (see --help)" },
        { { "Mix=5", "a.wav", "b.wav" }, "unknown parameter 'Mix'; valid IDs: " + RenderOptions::knownParameterIds() },
    };

    for (const auto& [arguments, error] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto parsed = RenderOptions::parse (arguments, juce::File ("/work"));
        // A refused line gives no options and exactly the expected message.
        EXPECT_FALSE (parsed.options.has_value());
        EXPECT_EQ (parsed.error, error);
    }

    // --help answers even a line it could not otherwise read.
    const auto help = RenderOptions::parse ({ "--help", "mix=loud" }, juce::File ("/work"));
    ASSERT_TRUE (help.options.has_value());
    EXPECT_TRUE (help.options->help);
}
