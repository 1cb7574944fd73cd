#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A JACK client of the live test's own: two outputs that play a stereo signal and two inputs
// that record, in the same process call, so that every recorded frame lines up with the frame
// played in the same period.
class JackLoopClient
{
public:
    // Connects to the named server without starting one; check isOpen().
    JackLoopClient (const std::string& serverName, const std::string& clientName);
    ~JackLoopClient();

    bool isOpen() const noexcept { return client != nullptr; }
    jack_client_t* handle() const noexcept { return client; }

    // "client:play_1" and so on, as other clients name these ports.
    std::string playPort (int channel) const;
    std::string recordPort (int channel) const;

    // From the next period on, plays the signal and records as many frames. Allocates here,
    // not in the process call.
    void start (const std::array<std::vector<float>, 2>& signal);
    bool waitUntilDone (std::chrono::milliseconds timeout) const;

    const std::array<std::vector<float>, 2>& getRecording() const noexcept { return recording; }

    // Xruns the server reported to this client since it opened.
    int getXruns() const noexcept { return xruns.load(); }

    // Periods of another length than the first one the client was called with.
    int getPeriodChanges() const noexcept { return periodChanges.load(); }

private:
    enum class State
    {
        idle,
        playing,
        done
    };

    static int process (jack_nframes_t numFrames, void* self);
    static int countXrun (void* self);

    jack_client_t* client = nullptr;
    std::array<jack_port_t*, 2> outputs {};
    std::array<jack_port_t*, 2> inputs {};

    std::array<std::vector<float>, 2> playing;
    std::array<std::vector<float>, 2> recording;
    std::size_t position = 0;

    std::atomic<State> state { State::idle };
    std::atomic<int> xruns { 0 };
    std::atomic<int> periodChanges { 0 };
    jack_nframes_t firstPeriod = 0;
};
