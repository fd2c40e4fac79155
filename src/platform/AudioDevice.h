#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace orv::platform {

// What a playback device pulls its audio from.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Called on the device's own thread: fill `frames` interleaved stereo float frames.
    // Must not block, allocate or touch files.
    virtual void RenderAudio(float* output, uint32_t frames) = 0;
    // A device driven by hand (not by a sound card's clock) calls this before each pull, so
    // that work the source does ahead of real time has caught up. May block.
    virtual void WaitUntilReady() {}
};

// A playback device: 32-bit float, 2 interleaved channels, 48,000 frames per second, pulled
// in periods of 80 ms (3,840 frames). Results are 0 or a negative code.
class AudioDevice {
public:
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kPeriodFrames = 3840;
    static constexpr uint32_t kPeriods = 4;

    enum class State {
        Closed,   // not open, or closed
        Playing,  // open, started, and pulling
        Lost,     // open, but the output behind it went away or stopped pulling
    };

    virtual ~AudioDevice() = default;
    // `source` must outlive the device's use of it (until Close or destruction).
    virtual int Open(AudioSource* source) = 0;
    virtual int Start() = 0;
    // Stops pulling; after it returns the source is never called again. Safe to repeat.
    virtual void Close() = 0;
    // Called from the thread that opens the device; cheap enough for every second.
    virtual State CurrentState() = 0;
    // How long audio takes from a pull to the output as far as the device itself can tell (its
    // own buffer), while open; 0 when it cannot. A sound server may add more of its own.
    virtual uint32_t BufferLatencyMs() const { return 0; }
    // The output's own clock for what is written next: how long until it is heard, as a sound
    // server tells it for a stream of ours; nullopt when the device has no such figure (yet).
    virtual std::optional<uint64_t> StreamLatencyUs() const { return std::nullopt; }
    // Times the output ran out of audio while playing (a gap was heard), over the device's
    // life, across opens; 0 where the output does not tell.
    virtual uint64_t Underruns() const { return 0; }
    // Closes the device and shuts the sound system's client down, so that the next Open starts
    // it afresh (it finds the sound server and the outputs again).
    virtual void ResetSubsystem() { Close(); }
};

// The system's default playback device.
std::unique_ptr<AudioDevice> CreateSystemAudioDevice();

}  // namespace orv::platform
