// The standalone application live on a JACK server of the test's own: a stereo signal played
// into its inputs comes back from its outputs exactly as the processor computes it in process,
// with the editor open, at 64-frame periods, for more than 30 seconds.

#include "ControlMapping.h"
#include "JackLoopClient.h"
#include "ParameterIds.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

// After the test framework: X11 defines names it uses.
#include "StandaloneApp.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <set>
#include <unistd.h>

namespace
{
using namespace standalone_app;

const juce::String appPath { TOVI_STANDALONE_APP };
const std::string appClient = title.toStdString();

constexpr int sampleRate = 48000;
constexpr int period = 64;
constexpr int liveSeconds = 32;
constexpr int baselineSeconds = 10;

// Late periods per second of audio the application may cause beyond twice the baseline's. On a
// virtual machine shared with builds the baseline had 64 to 83/s and the application 79 to 96/s;
// a plug-in needing 1.2 periods per period made it 377/s there, and would make every period late
// (750/s) on a quiet machine. DSP load tells nothing there: contention alone keeps it near 90 %.
constexpr double latePeriodsMargin = 25.0;

// The server in synchronous mode: a late cycle delays the graph instead of dropping periods.
class PrivateJackServer
{
public:
    explicit PrivateJackServer (const juce::File& folder)
        : name ("tovi-live-" + std::to_string (getpid())),
          logFile (folder.getChildFile ("jackd.log"))
    {
        const auto logPath = logFile.getFullPathName().toStdString();
        const std::string rate = std::to_string (sampleRate), frames = std::to_string (period);
        std::vector<std::string> words { "jackd", "-S", "-n", name, "-d", "dummy", "-r", rate, "-p", frames, "-C", "2", "-P", "2" };
        std::vector<char*> arguments;

        for (auto& word : words)
            arguments.push_back (word.data());

        arguments.push_back (nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&files, 1, 2);

        if (posix_spawnp (&pid, "jackd", &files, nullptr, arguments.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&files);
    }

    ~PrivateJackServer()
    {
        if (pid <= 0)
            return;

        kill (pid, SIGTERM);

        for (int i = 0; i < 100; ++i)
        {
            if (waitpid (pid, nullptr, WNOHANG) == pid)
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    // The dummy driver logs each cycle that started late.
    int loggedXruns() const
    {
        juce::StringArray lines;
        lines.addLines (logFile.loadFileAsString());
        int count = 0;

        for (const auto& line : lines)
            count += line.contains ("XRun") ? 1 : 0;

        return count;
    }

    juce::String log() const { return logFile.loadFileAsString(); }

    const std::string name;
    pid_t pid = -1;

private:
    juce::File logFile;
};

void ignoreJackMessage (const char*) {}

std::unique_ptr<JackLoopClient> connectWhenServerIsUp (const PrivateJackServer& server)
{
    // Refused connections while the server starts are expected: keep them out of the log.
    jack_set_error_function (ignoreJackMessage);
    jack_set_info_function (ignoreJackMessage);

    for (const auto end = Clock::now() + std::chrono::seconds (20); Clock::now() < end;)
    {
        auto client = std::make_unique<JackLoopClient> (server.name, "tovi-live-test");

        if (client->isOpen())
            return client;

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    return nullptr;
}

std::vector<std::string> portsOf (jack_client_t* client, const std::string& clientName)
{
    std::vector<std::string> names;

    if (const char** ports = jack_get_ports (client, ("^" + clientName + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, 0))
    {
        for (auto** port = ports; *port != nullptr; ++port)
            names.emplace_back (*port);

        jack_free (ports);
    }

    return names;
}

bool isConnected (jack_client_t* client, const std::string& from, const std::string& to)
{
    auto* port = jack_port_by_name (client, from.c_str());
    return port != nullptr && jack_port_connected_to (port, to.c_str()) != 0;
}

// A stereo signal whose mono sum is never zero, so the first sample a grain plays back shows
// where that grain started.
std::array<std::vector<float>, 2> makeSignal (int numFrames)
{
    std::array<std::vector<float>, 2> signal;
    juce::Random random (1613);

    for (auto& channel : signal)
        channel.resize ((std::size_t) numFrames);

    for (std::size_t i = 0; i < (std::size_t) numFrames; ++i)
    {
        const float sign = random.nextBool() ? 1.0f : -1.0f;
        signal[0][i] = sign * (0.02f + 0.28f * random.nextFloat());
        signal[1][i] = sign * (0.02f + 0.28f * random.nextFloat());
    }

    return signal;
}

struct Setting
{
    const char* id;
    float value;
};

// Pitched both ways with fine offsets, so grains read between recorded samples, and with
// feedback; all wet, so nothing but grains reaches the output.
const Setting liveSettings[] {
    { ParameterIds::leftLength, 860.0f },    { ParameterIds::rightLength, 1400.0f },
    { ParameterIds::leftPitch, -1200.0f },   { ParameterIds::rightPitch, 700.0f },
    { ParameterIds::leftFine, -14.0f },      { ParameterIds::rightFine, 12.0f },
    { ParameterIds::leftFeedback, 35.0f },   { ParameterIds::rightFeedback, 62.5f },
    { ParameterIds::mix, 100.0f },
};

float settingOf (const char* id)
{
    for (const auto& setting : liveSettings)
        if (std::strcmp (setting.id, id) == 0)
            return setting.value;

    return 0.0f;
}

juce::MemoryBlock liveState()
{
    ToviReverseProcessor processor;

    for (const auto& setting : liveSettings)
    {
        auto* parameter = processor.parameterState.getParameter (setting.id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// What the application reads on start: JACK with the system ports as its device, the input
// not muted, and the plug-in's state.
void writeSettings (const juce::File& home, const juce::MemoryBlock& state)
{
    juce::XmlElement properties ("PROPERTIES");

    auto* audioSetup = properties.createNewChildElement ("VALUE");
    audioSetup->setAttribute ("name", "audioSetup");
    auto* device = audioSetup->createNewChildElement ("DEVICESETUP");
    device->setAttribute ("deviceType", "JACK");
    device->setAttribute ("audioOutputDeviceName", "system");
    device->setAttribute ("audioInputDeviceName", "system");

    auto* mute = properties.createNewChildElement ("VALUE");
    mute->setAttribute ("name", "shouldMuteInput");
    mute->setAttribute ("val", "0");

    auto* filterState = properties.createNewChildElement ("VALUE");
    filterState->setAttribute ("name", "filterState");
    filterState->setAttribute ("val", state.toBase64Encoding());

    const auto file = home.getChildFile (".config").getChildFile (title + ".settings");
    file.getParentDirectory().createDirectory();
    properties.writeTo (file);
}

// The processor in process, as the application runs it: `silentFrames` of silence since it was
// prepared, then the signal, in blocks of one period.
std::array<std::vector<float>, 2> renderInProcess (const juce::MemoryBlock& state,
                                                   const std::array<std::vector<float>, 2>& signal,
                                                   int64_t silentFrames,
                                                   int64_t numFrames)
{
    ToviReverseProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.prepareToPlay (sampleRate, period);

    std::array<std::vector<float>, 2> output;
    output[0].resize ((std::size_t) numFrames);
    output[1].resize ((std::size_t) numFrames);

    juce::AudioBuffer<float> block (2, period);
    juce::MidiBuffer midi;
    const int64_t total = silentFrames + numFrames;

    for (int64_t first = 0; first < total; first += period)
    {
        const int count = (int) std::min<int64_t> (period, total - first);
        block.setSize (2, count, false, false, true);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < count; ++i)
            {
                const int64_t at = first + i - silentFrames;
                block.setSample (channel, i, at >= 0 ? signal[(std::size_t) channel][(std::size_t) at] : 0.0f);
            }

        processor.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < count; ++i)
                if (const int64_t at = first + i - silentFrames; at >= 0)
                    output[(std::size_t) channel][(std::size_t) at] = block.getSample (channel, i);
    }

    return output;
}

struct ChannelMatch
{
    int64_t compared = 0;
    int64_t mismatches = -1;
    int64_t firstMismatch = -1;
};

struct Alignment
{
    int delay = -1;
    int64_t silentFrames = -1;
    std::array<ChannelMatch, 2> channels;

    int64_t totalMismatches() const
    {
        int64_t sum = 0;

        for (const auto& channel : channels)
            sum += channel.mismatches < 0 ? std::numeric_limits<int32_t>::max() : channel.mismatches;

        return sum;
    }
};

// Frames of the recording that differ from the processor's output, `delay` frames earlier.
ChannelMatch compare (const std::vector<float>& recorded, const std::vector<float>& expected, int delay)
{
    ChannelMatch match;
    match.mismatches = 0;

    for (std::size_t i = 0; i + (std::size_t) delay < recorded.size() && i < expected.size(); ++i, ++match.compared)
        if (std::memcmp (&recorded[i + (std::size_t) delay], &expected[i], sizeof (float)) != 0)
            if (match.mismatches++ == 0)
                match.firstMismatch = (int64_t) i;

    return match;
}

// The most silence the application can have processed before the signal: it starts, shows its
// window and is connected within seconds.
constexpr int64_t longestSilence = 300 * (int64_t) sampleRate;

// The frame counts since the voices restarted that put a grain start at each voice's
// `grainStart`: a voice starts its first grain one length after it restarts and another every
// half length after that. Counted in whole periods, as the application processes them.
std::vector<int64_t> silencesThatStartGrainsAt (const std::array<int64_t, 2>& lengths, const std::array<int64_t, 2>& grainStart)
{
    std::vector<int64_t> found;
    const int64_t hops[] { std::max<int64_t> (lengths[0] / 2, 1), std::max<int64_t> (lengths[1] / 2, 1) };
    int64_t silence = lengths[0] - grainStart[0];

    while (silence < 0)
        silence += hops[0];

    for (; silence < longestSilence; silence += hops[0])
    {
        const int64_t sinceFirstRight = silence + grainStart[1] - lengths[1];

        if (silence % period == 0 && sinceFirstRight >= 0 && sinceFirstRight % hops[1] == 0)
            found.push_back (silence);
    }

    return found;
}

// Finds the delay through the loop and the silence the voices processed before the signal
// arrived, then compares the whole recording with the processor's output.
//
// Grain starts show both: a grain begins by playing the recorded sample just before its start,
// so the first frame of each channel that is not zero is where the first grain after the
// signal's arrival started. Where grains start pins the silence down, and only all of it will
// do: positions are counted from the restart, so their rounding depends on how long ago that was.
Alignment align (const juce::MemoryBlock& state,
                 const std::array<std::vector<float>, 2>& signal,
                 const std::array<std::vector<float>, 2>& recorded)
{
    const std::array<int64_t, 2> lengths { ControlMapping::lengthInSamples (sampleRate, settingOf (ParameterIds::leftLength)),
                                           ControlMapping::lengthInSamples (sampleRate, settingOf (ParameterIds::rightLength)) };
    std::array<int64_t, 2> firstSound {};

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        const auto& samples = recorded[channel];
        firstSound[channel] = std::find_if (samples.begin(), samples.end(), [] (float x) { return x != 0.0f; }) - samples.begin();
    }

    Alignment best;

    for (const int delay : { period, 0, 2 * period, 3 * period, 4 * period })
    {
        if (firstSound[0] < delay || firstSound[1] < delay)
            continue;

        for (const auto silence : silencesThatStartGrainsAt (lengths, { firstSound[0] - delay, firstSound[1] - delay }))
        {
            const auto expected = renderInProcess (state, signal, silence, (int64_t) signal[0].size());
            Alignment attempt;
            attempt.delay = delay;
            attempt.silentFrames = silence;

            for (std::size_t channel = 0; channel < 2; ++channel)
                attempt.channels[channel] = compare (recorded[channel], expected[channel], delay);

            if (best.delay < 0 || attempt.totalMismatches() < best.totalMismatches())
                best = attempt;

            if (best.totalMismatches() == 0)
                return best;
        }
    }

    return best;
}

struct RunFigures
{
    double seconds = 0;
    int clientXruns = 0;
    int serverXruns = 0;
    double meanLoad = 0;
    double maxLoad = 0;
};

// Plays the signal through whatever the client is connected to, sampling the server's DSP load.
RunFigures playAndMeasure (JackLoopClient& client, const PrivateJackServer& server, const std::array<std::vector<float>, 2>& signal, bool& finished)
{
    RunFigures figures;
    const int clientXrunsBefore = client.getXruns();
    const int serverXrunsBefore = server.loggedXruns();
    const auto started = Clock::now();
    double loadSum = 0;
    int loadCount = 0;

    client.start (signal);

    // Stalls delay a synchronous server rather than drop periods: allow for them.
    const auto deadline = started + std::chrono::seconds ((int64_t) (signal[0].size() / sampleRate) * 3 + 30);
    finished = false;

    while (! (finished = client.waitUntilDone (std::chrono::milliseconds (100))) && Clock::now() < deadline)
    {
        const double load = jack_cpu_load (client.handle());
        loadSum += load;
        ++loadCount;
        figures.maxLoad = std::max (figures.maxLoad, load);
    }

    figures.seconds = std::chrono::duration<double> (Clock::now() - started).count();
    figures.clientXruns = client.getXruns() - clientXrunsBefore;
    figures.serverXruns = server.loggedXruns() - serverXrunsBefore;
    figures.meanLoad = loadCount > 0 ? loadSum / loadCount : 0.0;
    return figures;
}

void report (const char* run, const RunFigures& f, double audioSeconds)
{
    std::cout << "[ " << run << " ] " << audioSeconds << " s of audio in " << juce::String (f.seconds, 1)
              << " s: client xruns " << f.clientXruns << ", server xruns " << f.serverXruns
              << " (" << juce::String (f.serverXruns / audioSeconds, 2) << "/s), DSP load mean "
              << juce::String (f.meanLoad, 1) << " %, max " << juce::String (f.maxLoad, 1) << " %" << std::endl;

    const juce::String key (juce::String (run).replaceCharacter (' ', '_'));
    testing::Test::RecordProperty ((key + "_client_xruns").toStdString(), f.clientXruns);
    testing::Test::RecordProperty ((key + "_server_xruns").toStdString(), f.serverXruns);
    testing::Test::RecordProperty ((key + "_dsp_load_mean").toStdString(), juce::String (f.meanLoad, 1).toStdString());
    testing::Test::RecordProperty ((key + "_dsp_load_max").toStdString(), juce::String (f.maxLoad, 1).toStdString());
}
} // namespace

TEST (LiveJack, PlaysEverySampleAsTheProcessorComputesIt)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tovi-live-jack", "");
    ASSERT_TRUE (folder.createDirectory());
    const juce::ScopeGuard removeFolder { [folder] { folder.deleteRecursively(); } };

    const DisplayConnection connection;
    ASSERT_NE (connection.display, nullptr) << "no X display; run under xvfb-run";
    internWindowManagerAtoms (connection.display);

    // Declared in this order so that they stop in the reverse one: application, client, server.
    const PrivateJackServer server (folder);
    ASSERT_GT (server.pid, 0) << "jackd did not start; scripts/install-deps.sh installs it (jackd2)";

    const auto client = connectWhenServerIsUp (server);
    ASSERT_NE (client, nullptr) << server.log();
    auto* jack = client->handle();
    EXPECT_EQ (jack_get_sample_rate (jack), (jack_nframes_t) sampleRate);
    EXPECT_EQ (jack_get_buffer_size (jack), (jack_nframes_t) period);

    // The server and this client alone, for the xruns the machine has without the application.
    bool finished = false;
    const auto baseline = playAndMeasure (*client, server, makeSignal (baselineSeconds * sampleRate), finished);
    ASSERT_TRUE (finished) << server.log();

    const auto state = liveState();
    const auto home = folder.getChildFile ("home");
    writeSettings (home, state);
    App app (appPath, home, { "JACK_DEFAULT_SERVER=" + server.name });
    ASSERT_GT (app.pid, 0);

    // On JACK the application is a client named after the product, with a stereo pair each way,
    // connected to the device chosen in its settings.
    const std::vector<std::string> expectedPorts { appClient + ":in_1", appClient + ":in_2", appClient + ":out_1", appClient + ":out_2" };
    std::vector<std::string> ports;

    for (const auto end = Clock::now() + std::chrono::seconds (30); Clock::now() < end; std::this_thread::sleep_for (std::chrono::milliseconds (100)))
    {
        ASSERT_FALSE (app.waitForExit (std::chrono::milliseconds (0))) << app.log();
        ports = portsOf (jack, appClient);

        if (ports.size() >= expectedPorts.size() && isConnected (jack, appClient + ":out_2", "system:playback_2"))
            break;
    }

    ASSERT_EQ (std::set<std::string> (ports.begin(), ports.end()), std::set<std::string> (expectedPorts.begin(), expectedPorts.end())) << app.log();

    for (int channel = 1; channel <= 2; ++channel)
    {
        const auto n = std::to_string (channel);
        EXPECT_TRUE (isConnected (jack, "system:capture_" + n, appClient + ":in_" + n));
        EXPECT_TRUE (isConnected (jack, appClient + ":out_" + n, "system:playback_" + n));
    }

    // Its window shows the editor while it plays.
    double editorShare = 0;

    for (const auto end = Clock::now() + std::chrono::seconds (30); Clock::now() < end && editorShare <= 0.5; std::this_thread::sleep_for (std::chrono::milliseconds (100)))
        if (const auto window = findWindow (connection.display, app.pid))
            editorShare = editorColourShare (capture (connection.display, *window));

    ASSERT_GT (editorShare, 0.5) << "no editor on screen";

    // This client takes the system capture's place at the inputs, and records the outputs. The
    // inputs stay connected throughout, so the application keeps the same active channels.
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto n = std::to_string (channel + 1);
        ASSERT_EQ (jack_connect (jack, client->playPort (channel).c_str(), (appClient + ":in_" + n).c_str()), 0);
        ASSERT_EQ (jack_connect (jack, (appClient + ":out_" + n).c_str(), client->recordPort (channel).c_str()), 0);
        ASSERT_EQ (jack_disconnect (jack, ("system:capture_" + n).c_str(), (appClient + ":in_" + n).c_str()), 0);
    }

    // Long enough for both voices to have started grains in the silence, which must stay silent.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));

    const auto signal = makeSignal (liveSeconds * sampleRate);
    const auto live = playAndMeasure (*client, server, signal, finished);
    ASSERT_TRUE (finished) << server.log();

    ASSERT_FALSE (app.waitForExit (std::chrono::milliseconds (0))) << "ended while playing: " << app.log();
    EXPECT_NE (findWindow (connection.display, app.pid), std::nullopt) << "window gone while playing";

    kill (app.pid, SIGINT);
    const auto status = app.waitForExit (std::chrono::seconds (20));
    ASSERT_TRUE (status.has_value()) << "still running";
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << app.log();

    report ("baseline", baseline, baselineSeconds);
    report ("with application", live, liveSeconds);
    EXPECT_EQ (client->getPeriodChanges(), 0);

    // In synchronous mode a plug-in too slow for the period still plays every sample: the server
    // waits for it, and the late periods show it. The baseline gives this machine's own.
    const double baselineRate = baseline.clientXruns / (double) baselineSeconds;
    const double liveRate = live.clientXruns / (double) liveSeconds;
    EXPECT_LE (liveRate, 2.0 * baselineRate + latePeriodsMargin)
        << "late periods per second with the application, against " << baselineRate << " without it";

    const auto& recorded = client->getRecording();

    for (const auto& channel : recorded)
        EXPECT_GT (std::count_if (channel.begin(), channel.end(), [] (float x) { return x != 0.0f; }), (std::ptrdiff_t) channel.size() / 2)
            << "the application's output is mostly silent";

    const auto alignment = align (state, signal, recorded);
    const auto compared = (double) std::min (alignment.channels[0].compared, alignment.channels[1].compared) / sampleRate;

    std::cout << "[ alignment ] delay " << alignment.delay << " frames; " << alignment.silentFrames
              << " frames of silence before the signal; " << compared << " s compared" << std::endl;

    EXPECT_EQ (alignment.delay, period) << "one period through the loop";
    EXPECT_GE (compared, 30.0);

    for (std::size_t channel = 0; channel < 2; ++channel)
        EXPECT_EQ (alignment.channels[channel].mismatches, 0)
            << (channel == 0 ? "left" : "right") << ": first differing frame " << alignment.channels[channel].firstMismatch;
}
