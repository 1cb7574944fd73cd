/*
 * Opens a JACK client on a named server, registers two output ports (play_1, play_2) and two input
 * ports (record_1, record_2), and activates it. start copies the signal and sizes the recording on
 * the calling thread, then publishes the playing state with a release store. The process callback,
 * on JACK's thread, acquires that state, plays and records the same span of frames each period,
 * and stores done when the position reaches the signal's end. waitUntilDone polls for done every
 * 20 ms. Xruns and changes in period length are counted along the way.
 */
#include "JackLoopClient.h"

#include <algorithm>
#include <cstring>
#include <thread>

JackLoopClient::JackLoopClient (const std::string& serverName, const std::string& clientName)
{
    jack_status_t status {};
    // JackNoStartServer leaves client null when the server is absent instead of launching one;
    // JackUseExactName fails rather than renaming, so the ports stay "clientName:play_1" and so
    // on.
    client = jack_client_open (clientName.c_str(),
                               static_cast<jack_options_t> (JackNoStartServer | JackServerName | JackUseExactName),
                               &status,
                               serverName.c_str());

    if (client == nullptr)
        return;

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto index = std::to_string (channel + 1);
        outputs[(std::size_t) channel] = jack_port_register (client, ("play_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        inputs[(std::size_t) channel] = jack_port_register (client, ("record_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    jack_set_process_callback (client, process, this);
    jack_set_xrun_callback (client, countXrun, this);

    // A failed activation closes and nulls the client, so isOpen() reports false and the
    // destructor skips deactivating it.
    if (jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
    }
}

JackLoopClient::~JackLoopClient()
{
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
}

std::string JackLoopClient::playPort (int channel) const { return jack_port_name (outputs[(std::size_t) channel]); }
std::string JackLoopClient::recordPort (int channel) const { return jack_port_name (inputs[(std::size_t) channel]); }

void JackLoopClient::start (const std::array<std::vector<float>, 2>& signal)
{
    // The process call reads these only once it sees `playing`, which is stored after them.
    playing = signal;

    for (int channel = 0; channel < 2; ++channel)
        recording[(std::size_t) channel].assign (signal[(std::size_t) channel].size(), 0.0f);

    position = 0;
    // position is written before this release store, so the callback also sees it reset to 0.
    state.store (State::playing, std::memory_order_release);
}

bool JackLoopClient::waitUntilDone (std::chrono::milliseconds timeout) const
{
    for (const auto end = std::chrono::steady_clock::now() + timeout; state.load() != State::done;)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

int JackLoopClient::process (jack_nframes_t numFrames, void* self)
{
    auto& loop = *static_cast<JackLoopClient*> (self);

    // The first call's length becomes the reference; each later period of another length adds one
    // change.
    if (loop.firstPeriod == 0)
        loop.firstPeriod = numFrames;
    else if (numFrames != loop.firstPeriod)
        ++loop.periodChanges;

    std::array<float*, 2> out {}, in {};

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        out[channel] = static_cast<float*> (jack_port_get_buffer (loop.outputs[channel], numFrames));
        in[channel] = static_cast<float*> (jack_port_get_buffer (loop.inputs[channel], numFrames));
        // Outputs are zeroed every period, so silence plays before start and after the signal
        // ends.
        std::fill (out[channel], out[channel] + numFrames, 0.0f);
    }

    if (loop.state.load (std::memory_order_acquire) != State::playing)
        return 0;

    const auto total = loop.playing[0].size();
    // Example: a 1000-frame signal with 256-frame periods plays 256, 256, 256, then 232 frames,
    // after which position equals total and state turns done.
    const auto count = std::min<std::size_t> (numFrames, total - loop.position);

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        std::memcpy (out[channel], loop.playing[channel].data() + loop.position, count * sizeof (float));
        std::memcpy (loop.recording[channel].data() + loop.position, in[channel], count * sizeof (float));
    }

    loop.position += count;

    if (loop.position == total)
        loop.state.store (State::done, std::memory_order_release);

    return 0;
}

int JackLoopClient::countXrun (void* self)
{
    ++static_cast<JackLoopClient*> (self)->xruns;
    return 0;
}
