#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/AudioDevice.h"
#include "platform/Clock.h"
#include "platform/linux/SdlAudioDevice.h"

namespace orv::platform {

namespace {

// A started stream the server has not asked for audio for this long is taken as lost.
constexpr uint64_t kStallMs = 2000;
constexpr uint64_t kFirstAskMs = 4000;
// Connecting to a server that is there takes milliseconds; one that hangs is not waited for.
constexpr pa_usec_t kConnectTimeoutUs = 3 * PA_USEC_PER_SEC;
constexpr size_t kFrameBytes = AudioDevice::kChannels * sizeof(float);
constexpr uint32_t kPeriodBytes = AudioDevice::kPeriodFrames * kFrameBytes;

// A stream of our own on the sound server (PulseAudio, or PipeWire's pulse server). It keeps
// three periods (240 ms) there and is asked for a whole period at a time: our thread wakes 12.5
// times a second, where a general-purpose client of the server polled some 60 times. The server
// gives its sink half of what the queue leaves over two requests (40 ms here); with two periods
// and whole-period requests that was nothing, driving the sink to its minimum latency, where the
// server itself woke some 2,000 times a second.
class PulsePlaybackDevice final : public AudioDevice {
public:
    // Open's result when no server could be reached (no socket, refused, the connection failed).
    static constexpr int kNoServer = -3;

    ~PulsePlaybackDevice() override { Close(); }

    int Open(AudioSource* source) override {
        if (loop_) return -1;
        source_ = source;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return -2;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvantis");
        if (!context_) return Fail(-2);
        pa_context_set_state_callback(context_, &PulsePlaybackDevice::Signal, this);
        // No server of its own started: without one, the caller turns to another output.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return Fail(kNoServer);
        if (pa_threaded_mainloop_start(loop_) < 0) return Fail(-4);
        pa_threaded_mainloop_lock(loop_);
        const int ready = ConnectStreamLocked();
        pa_threaded_mainloop_unlock(loop_);
        if (ready != 0) return Fail(ready);
        return 0;
    }

    int Start() override {
        if (!loop_) return -1;
        lastWriteTick_.store(CurrentClock().TickMs(), std::memory_order_relaxed);
        askedSinceStart_.store(false);
        started_.store(true);
        return 0;
    }

    void Close() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        // Joins the server's thread: the source is not called after this.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        started_.store(false);
        latencyUs_.store(kUnknown, std::memory_order_relaxed);
        source_ = nullptr;
    }

    // Until the server's clock tells: what its queue still holds when it asks for a period.
    uint32_t BufferLatencyMs() const override {
        return loop_ ? (kTargetPeriods - 1) * kPeriodFrames * 1000 / kSampleRate : 0;
    }

    std::optional<uint64_t> StreamLatencyUs() const override {
        const uint64_t us = latencyUs_.load(std::memory_order_relaxed);
        if (us == kUnknown) return std::nullopt;
        return us;
    }

    uint64_t Underruns() const override { return underruns_.load(std::memory_order_relaxed); }

    State CurrentState() override {
        if (!loop_ || !started_.load()) return State::Closed;
        pa_threaded_mainloop_lock(loop_);
        const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY &&
                           pa_stream_get_state(stream_) == PA_STREAM_READY;
        pa_threaded_mainloop_unlock(loop_);
        if (!ready) return State::Lost;
        const uint64_t last = lastWriteTick_.load(std::memory_order_relaxed);
        // A sink that was idle may take nearly 2 s to ask again after the start.
        const uint64_t allowed = askedSinceStart_.load() ? kStallMs : kFirstAskMs;
        if (CurrentClock().TickMs() - last > allowed) return State::Lost;
        return State::Playing;
    }

private:
    static constexpr uint32_t kTargetPeriods = 3;
    static constexpr uint64_t kUnknown = UINT64_MAX;

    int Fail(int code) {
        Close();
        return code;
    }

    // Under the loop's lock: the context ready, then our stream on the default sink.
    int ConnectStreamLocked() {
        Deadline deadline{loop_};
        pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeoutUs,
                                                     &PulsePlaybackDevice::TimedOut, &deadline);
        auto waitFor = [&](auto ready) {
            for (;;) {
                if (const int r = ready(); r != 1) return r;
                if (deadline.passed) return -5;
                pa_threaded_mainloop_wait(loop_);
            }
        };
        int r = waitFor([&] {
            const pa_context_state_t s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY ? 0 : PA_CONTEXT_IS_GOOD(s) ? 1 : kNoServer;
        });
        if (r == 0) r = ConnectPlaybackLocked();
        if (r == 0) {
            r = waitFor([&] {
                const pa_stream_state_t s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY ? 0 : PA_STREAM_IS_GOOD(s) ? 1 : -8;
            });
        }
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        return r;
    }

    int ConnectPlaybackLocked() {
        refillsAfterUnderflow_ = 0;
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kSampleRate, uint8_t(kChannels)};
        stream_ = pa_stream_new(context_, "Music", &format, nullptr);
        if (!stream_) return -7;
        pa_stream_set_state_callback(stream_, &PulsePlaybackDevice::Signal, this);
        pa_stream_set_write_callback(stream_, &PulsePlaybackDevice::OnWrite, this);
        pa_stream_set_underflow_callback(stream_, &PulsePlaybackDevice::OnUnderflow, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = kTargetPeriods * kPeriodBytes;
        attr.prebuf = uint32_t(-1);
        attr.minreq = kPeriodBytes;
        attr.fragsize = uint32_t(-1);
        // The default sink, or the one PULSE_SINK names.
        // The server's clock for the stream, kept current by libpulse itself (it asks less and
        // less often, down to every 1.5 s), so that a write can tell when it will be heard.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            return -7;
        }
        return 0;
    }

    // On the server's thread, under the loop's lock: renders what the server asks for, silence
    // until the start (the source is called on this thread only, and not before).
    void Fill(size_t bytes) {
        const bool started = started_.load();
        // Taken when the server asks, before writing: the latency of the first frame of this
        // write, which is what a start placed in it waits for. (Asked at a random moment, the
        // figure runs up to a request's length high, as the queue is fuller between requests.)
        // Just after an underrun the queue is still filling up again, and the figure is low.
        pa_usec_t latency = 0;
        int negative = 0;
        if (refillsAfterUnderflow_ > 0) {
            --refillsAfterUnderflow_;
        } else if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
            latencyUs_.store(negative ? 0 : latency, std::memory_order_relaxed);
        }
        if (started) askedSinceStart_.store(true);
        // The whole request in one pull where the server's block allows: a request a little over
        // a period (a sink rendering in other steps, PipeWire's quantum) split into two pulls at
        // the same moment would place the second as if it were heard a period early.
        while (bytes >= kFrameBytes) {
            void* data = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) return;
            size -= size % kFrameBytes;
            if (size == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            if (started) {
                source_->RenderAudio(static_cast<float*>(data), uint32_t(size / kFrameBytes));
            } else {
                std::memset(data, 0, size);
            }
            if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= size;
        }
        lastWriteTick_.store(CurrentClock().TickMs(), std::memory_order_relaxed);
    }

    static void OnWrite(pa_stream*, size_t bytes, void* self) { static_cast<PulsePlaybackDevice*>(self)->Fill(bytes); }
    static void OnUnderflow(pa_stream*, void* self) {
        auto* device = static_cast<PulsePlaybackDevice*>(self);
        device->underruns_.fetch_add(1, std::memory_order_relaxed);
        device->refillsAfterUnderflow_ = kTargetPeriods;
    }
    template <typename T>
    static void Signal(T*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulsePlaybackDevice*>(self)->loop_, 0);
    }
    struct Deadline {
        pa_threaded_mainloop* loop;
        bool passed = false;
    };
    static void TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* deadline) {
        auto* d = static_cast<Deadline*>(deadline);
        d->passed = true;
        pa_threaded_mainloop_signal(d->loop, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    AudioSource* source_ = nullptr;
    std::atomic<bool> started_{false};
    std::atomic<uint64_t> lastWriteTick_{0};
    std::atomic<uint64_t> latencyUs_{kUnknown};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<bool> askedSinceStart_{false};
    // On the server's thread only: requests still to come before the latency figure is good again.
    uint32_t refillsAfterUnderflow_ = 0;
};

// Our own stream on the sound server when there is one; SDL otherwise (ALSA for the headless
// agent) or when SDL_AUDIODRIVER names a driver (the tests' disk driver, an administrator's
// choice). Chosen afresh at each open, so that a server that comes or goes is followed.
class SystemAudioDevice final : public AudioDevice {
public:
    int Open(AudioSource* source) override {
        if (active_) return -1;
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        if (!driver || !*driver) {
            const int r = pulse_.Open(source);
            if (r == 0) active_ = &pulse_;
            // Only a server that is not there sends us to SDL: one that answers too slowly, or
            // refuses our stream, would hang or fail SDL's own client too; the output watch tries again.
            if (r != PulsePlaybackDevice::kNoServer) return r;
        }
        const int r = sdl_->Open(source);
        if (r == 0) active_ = sdl_.get();
        return r;
    }
    int Start() override { return active_ ? active_->Start() : -1; }
    void Close() override {
        if (active_) active_->Close();
        active_ = nullptr;
    }
    State CurrentState() override { return active_ ? active_->CurrentState() : State::Closed; }
    uint32_t BufferLatencyMs() const override { return active_ ? active_->BufferLatencyMs() : 0; }
    std::optional<uint64_t> StreamLatencyUs() const override {
        return active_ ? active_->StreamLatencyUs() : std::nullopt;
    }
    uint64_t Underruns() const override { return pulse_.Underruns() + sdl_->Underruns(); }
    void ResetSubsystem() override {
        Close();
        pulse_.ResetSubsystem();
        sdl_->ResetSubsystem();
    }

private:
    PulsePlaybackDevice pulse_;
    std::unique_ptr<AudioDevice> sdl_ = CreateSdlAudioDevice();
    AudioDevice* active_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateSystemAudioDevice() { return std::make_unique<SystemAudioDevice>(); }

}  // namespace orv::platform
