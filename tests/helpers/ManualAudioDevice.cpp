/*
 * Stands in for a sound card. Open stores the source, Start marks the device started only when a
 * source is stored, and Pull renders from that source on the caller's thread. A single mutex
 * guards every field, including the latency and underrun values that tests set and the player
 * reads.
 */
#include "helpers/ManualAudioDevice.h"

#include <algorithm>

namespace orv {

int ManualAudioDevice::Open(platform::AudioSource* source) {
    // A configured failure is returned before the gone check, and neither failure adds to the open
    // count.
    if (openResult_ != 0) return openResult_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return -3;
    ++opens_;
    source_ = source;
    return 0;
}

int ManualAudioDevice::Start() {
    if (startResult_ != 0) return startResult_;
    std::lock_guard<std::mutex> lock(mutex_);
    // Start without a stored source fails with -1.
    started_ = source_ != nullptr;
    return started_ ? 0 : -1;
}

void ManualAudioDevice::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = nullptr;
    started_ = false;
}

std::vector<float> ManualAudioDevice::Pull(uint32_t frames) {
    std::vector<float> out(size_t(frames) * kChannels, 0.0f);
    std::lock_guard<std::mutex> lock(mutex_);
    // The buffer is zeroed first, so each early return still yields silence of the requested
    // length; the lock stays held while rendering, so Close waits for a pull to finish.
    if (!started_ || !source_ || gone_) return out;
    // Pulled in device periods, as a sound card would.
    for (uint32_t done = 0; done < frames;) {
        // A pull of two and a half periods makes three render calls, the last one half a period
        // long, and each waits for the source to be ready.
        const uint32_t n = std::min(kPeriodFrames, frames - done);
        source_->WaitUntilReady();
        source_->RenderAudio(out.data() + size_t(done) * kChannels, n);
        done += n;
    }
    return out;
}

platform::AudioDevice::State ManualAudioDevice::CurrentState() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return State::Closed;
    return gone_ ? State::Lost : State::Playing;
}

void ManualAudioDevice::ResetSubsystem() {
    // Close takes the mutex itself, so it has to run before the lock here is taken.
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    ++resets_;
}

void ManualAudioDevice::SetOutputGone(bool gone) {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = gone;
}

uint32_t ManualAudioDevice::BufferLatencyMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bufferLatencyMs_;
}

std::optional<uint64_t> ManualAudioDevice::StreamLatencyUs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamLatencyUs_;
}

void ManualAudioDevice::SetStreamLatencyUs(std::optional<uint64_t> us) {
    std::lock_guard<std::mutex> lock(mutex_);
    streamLatencyUs_ = us;
}

uint64_t ManualAudioDevice::Underruns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return underruns_;
}

void ManualAudioDevice::AddUnderrun() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++underruns_;
}

void ManualAudioDevice::SetBufferLatencyMs(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    bufferLatencyMs_ = ms;
}

int ManualAudioDevice::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int ManualAudioDevice::ResetCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

bool ManualAudioDevice::IsStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

}  // namespace orv
