#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"

namespace orv::test {

// A PulseAudio server of a test's own, with its own runtime, home and configuration folders:
// a null sink "shop" that stands for a sound card, and module-always-sink, which adds the dummy
// "auto_null" while there is no other sink (as on a desktop). Ends the server and the recorder
// it started (by their PIDs) when it goes; they also die with the thread that started them.
// Use it from one thread.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // pulseaudio, pactl, parec and setpriv are installed.
    static bool Available();

    // Starts the server; true once it answers (within 10 s).
    bool Start();
    // Ends it with SIGKILL, as a crash would, and waits for it.
    void Kill();
    bool Restart();

    // "NAME=value" for a player process, or to set in this one before its audio starts: where
    // the server is, and no SDL driver named (the player's own stream plays on this server).
    std::vector<std::string> Environment() const;

    // pactl against this server; its standard output, nullopt when it failed.
    std::optional<std::string> Pactl(const std::vector<std::string>& args) const;
    // The null sink's own latency as configured while a stream plays to it, in ms (0 when it
    // cannot be read). The sink hands its monitor each block as it renders it; a card would play
    // it that much later.
    double SinkLatencyMs() const;
    bool UnloadSink();
    bool LoadSink();
    bool Mute(bool muted);
    bool SetVolume(int percent);
    // The index of the first sink input of process `pid`.
    std::optional<uint32_t> StreamOf(int pid) const;

    // Records what the shop sink plays (its monitor), float32le stereo at 48 kHz.
    bool StartRecording();
    // Interleaved stereo samples recorded so far (the recorder goes on).
    std::vector<float> Recorded() const;
    // The file the recorder writes raw frames to as they come (8 bytes a frame); reading its
    // size is safe from any thread.
    std::string RecordingPath() const;
    void StopRecording();

    // The server's own log, for failure messages.
    std::string Log() const;
    // The server's process while it runs (to measure what it costs), else null.
    platform::ChildProcess* Process() { return server_.get(); }

private:
    std::vector<std::string> ClientEnvironment() const;

    TempDir dir_;
    std::string runtime_;
    std::unique_ptr<platform::ChildProcess> server_;
    std::unique_ptr<platform::ChildProcess> recorder_;
    int starts_ = 0;
};

// Where interleaved stereo at 48 kHz holds sound: stretches of 20 ms windows whose RMS is above
// `thresholdDbfs`, in seconds from the first sample.
struct SoundSpan {
    double from = 0;
    double to = 0;
};
std::vector<SoundSpan> SoundSpans(const std::vector<float>& stereo, double thresholdDbfs = -50);

// When each frame of a recording reached the recorder, at the earliest: watches the recording
// file grow (every 2 ms, on a thread of its own) and fits the frame count to the steady clock
// (the platform clock's monotonic time), taking the frames that arrived quickest.
class RecordingTimeline {
public:
    explicit RecordingTimeline(std::string path);
    ~RecordingTimeline();
    RecordingTimeline(const RecordingTimeline&) = delete;
    RecordingTimeline& operator=(const RecordingTimeline&) = delete;

    void Stop();
    // After Stop: the steady clock's time of frame `frame`, in ms; nullopt when the file never grew.
    std::optional<double> FrameAtMs(double frame) const;

private:
    void Run();

    const std::string path_;
    std::optional<double> frameZeroUs_;  // the watch thread's until Stop
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Where a tone at least `level` loud starts in interleaved stereo at 48 kHz: the first frame in
// [from, to) whose left sample is beyond it; nullopt when none is.
std::optional<size_t> OnsetFrame(const std::vector<float>& stereo, size_t from, size_t to, float level);

// Sets "NAME=value" variables in this process and puts the previous values back when it goes.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::string>& variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace orv::test
