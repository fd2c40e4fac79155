#include <SDL2/SDL.h>

#include "platform/AudioDevice.h"

namespace orv::platform {

namespace {

// SDL2 chooses the backend (PipeWire, PulseAudio, ALSA, or what SDL_AUDIODRIVER names).
class SdlAudioDevice final : public AudioDevice {
public:
    ~SdlAudioDevice() override { Close(); }

    int Open(AudioSource* source) override {
        if (device_ != 0 || subsystem_) return -1;
        // SDL would print notices of its own on stderr; the caller reports failures.
        SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -2;
        subsystem_ = true;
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
            Close();
            return -3;
        }
        return 0;
    }

    int Start() override {
        if (device_ == 0) return -1;
        SDL_PauseAudioDevice(device_, 0);
        return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING ? 0 : -4;
    }

    void Close() override {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);  // waits for a running callback to return
            device_ = 0;
        }
        if (subsystem_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystem_ = false;
        }
        source_ = nullptr;
    }

private:
    static void Callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlAudioDevice*>(userdata);
        const uint32_t frames = uint32_t(len) / (kChannels * sizeof(float));
        self->source_->RenderAudio(reinterpret_cast<float*>(stream), frames);
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
    AudioSource* source_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateSystemAudioDevice() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace orv::platform
