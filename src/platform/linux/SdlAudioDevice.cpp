#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>

#include "platform/AudioDevice.h"
#include "platform/Clock.h"
#include "platform/linux/SdlAudioDevice.h"

namespace orv::platform {

namespace {

// A device that was started and has not asked for audio for this long is taken as lost: the
// sound server behind it hangs or went away without SDL noticing.
constexpr uint64_t kStallMs = 2000;

// SDL2 chooses the backend (PipeWire, PulseAudio, ALSA, or what SDL_AUDIODRIVER names). The
// audio subsystem stays initialised across Close and Open, so that reopening the device does
// not search for a driver again; ResetSubsystem does.
class SdlAudioDevice final : public AudioDevice {
public:
    ~SdlAudioDevice() override { ResetSubsystem(); }

    int Open(AudioSource* source) override {
        if (device_ != 0) return -1;
        if (!subsystem_) {
            // SDL would print notices of its own on stderr; the caller reports failures.
            SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -2;
            subsystem_ = true;
        }
        source_ = source;
        SDL_AudioSpec want{};
        want.freq = int(kSampleRate);
        want.format = AUDIO_F32SYS;
        want.channels = uint8_t(kChannels);
        want.samples = uint16_t(kPeriodFrames);
        want.callback = &SdlAudioDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts if the hardware differs, so the callback always
        // sees the format above.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            source_ = nullptr;
            return -3;
        }
        // A file or the dummy driver has no speaker behind it, and no delay before one.
        const char* driver = SDL_GetCurrentAudioDriver();
        const bool heard = !driver || (std::strcmp(driver, "disk") != 0 && std::strcmp(driver, "dummy") != 0);
        bufferMs_ = heard && have.freq > 0 ? uint32_t(uint64_t(have.samples) * 1000 / uint64_t(have.freq)) : 0;
        return 0;
    }

    int Start() override {
        if (device_ == 0) return -1;
        lastCallbackTick_.store(CurrentClock().TickMs(), std::memory_order_relaxed);
        SDL_PauseAudioDevice(device_, 0);
        started_ = true;
        return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING ? 0 : -4;
    }

    void Close() override {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);  // waits for a running callback to return
            device_ = 0;
        }
        started_ = false;
        source_ = nullptr;
        bufferMs_ = 0;
    }

    // The buffer SDL pulls into; what a sound server queues behind it is not counted.
    uint32_t BufferLatencyMs() const override { return bufferMs_; }

    State CurrentState() override {
        if (device_ == 0 || !started_) return State::Closed;
        // SDL marks a device whose server or card went away as stopped, yet may go on calling
        // the callback into a buffer nobody hears.
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return State::Lost;
        const uint64_t last = lastCallbackTick_.load(std::memory_order_relaxed);
        if (CurrentClock().TickMs() - last > kStallMs) return State::Lost;
        return State::Playing;
    }

    void ResetSubsystem() override {
        Close();
        if (subsystem_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystem_ = false;
        }
    }

private:
    static void Callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlAudioDevice*>(userdata);
        const uint32_t frames = uint32_t(len) / (kChannels * sizeof(float));
        self->source_->RenderAudio(reinterpret_cast<float*>(stream), frames);
        self->lastCallbackTick_.store(CurrentClock().TickMs(), std::memory_order_relaxed);
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
    bool started_ = false;
    uint32_t bufferMs_ = 0;
    AudioSource* source_ = nullptr;
    std::atomic<uint64_t> lastCallbackTick_{0};
};

}  // namespace

std::unique_ptr<AudioDevice> CreateSdlAudioDevice() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace orv::platform
