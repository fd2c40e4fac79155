#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/AudioDevice.h"

namespace orv {

// A playback device without a sound card: the caller pulls audio when it wants, as much as it
// wants. Open and Start can be told to fail, to exercise a player without a device, and
// the output behind it can be taken away and given back.
class ManualAudioDevice final : public platform::AudioDevice {
public:
    explicit ManualAudioDevice(int openResult = 0, int startResult = 0)
        : openResult_(openResult), startResult_(startResult) {}

    int Open(platform::AudioSource* source) override;
    int Start() override;
    void Close() override;
    State CurrentState() override;
    void ResetSubsystem() override;
    uint32_t BufferLatencyMs() const override;
    std::optional<uint64_t> StreamLatencyUs() const override;
    uint64_t Underruns() const override;

    // What the device says its buffer holds (0 unless set).
    void SetBufferLatencyMs(uint32_t ms);
    // What the output's own clock says of audio written now (nullopt unless set).
    void SetStreamLatencyUs(std::optional<uint64_t> us);
    // The output ran out of audio once more.
    void AddUnderrun();

    // The output behind the device goes away (a pull then renders nothing) or comes back;
    // while away, every Open fails.
    void SetOutputGone(bool gone);
    int OpenCount() const;
    int ResetCount() const;

    // Renders `frames` frames as the device thread would (silence when not started).
    std::vector<float> Pull(uint32_t frames);
    bool IsStarted() const;

private:
    const int openResult_;
    const int startResult_;
    mutable std::mutex mutex_;
    platform::AudioSource* source_ = nullptr;
    bool started_ = false;
    bool gone_ = false;
    int opens_ = 0;
    int resets_ = 0;
    uint32_t bufferLatencyMs_ = 0;
    std::optional<uint64_t> streamLatencyUs_;
    uint64_t underruns_ = 0;
};

}  // namespace orv
