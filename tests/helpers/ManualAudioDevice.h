#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/AudioDevice.h"

namespace orv {

// A playback device without a sound card: the caller pulls audio when it wants, as much as it
// wants. Open and Start can be told to fail, to exercise a player without a device.
class ManualAudioDevice final : public platform::AudioDevice {
public:
    explicit ManualAudioDevice(int openResult = 0, int startResult = 0)
        : openResult_(openResult), startResult_(startResult) {}

    int Open(platform::AudioSource* source) override;
    int Start() override;
    void Close() override;

    // Renders `frames` frames as the device thread would (silence when not started).
    std::vector<float> Pull(uint32_t frames);
    bool IsStarted() const;

private:
    const int openResult_;
    const int startResult_;
    mutable std::mutex mutex_;
    platform::AudioSource* source_ = nullptr;
    bool started_ = false;
};

}  // namespace orv
