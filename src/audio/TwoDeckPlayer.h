#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/AudioCue.h"
#include "audio/BufferedDecoder.h"
#include "audio/OutputMeter.h"
#include "core/ThreadAffinity.h"
#include "platform/AudioDevice.h"

namespace orv {

// Wall-clock position in an item started `offsetMs` into its file at tick `startTick`:
// the offset plus the time since, in ms from the file start (saturating).
uint32_t PlaybackPosition(uint32_t offsetMs, uint64_t startTick);
// logtext::kResultPrefix and the decoder's or device's result code.
std::string ResultText(int result);

// One voice of the mixer. Positions are frames of the deck's decoder output.
struct AudioDeck {
    std::unique_ptr<BufferedDecoder> decoder;
    std::string path;
    bool loaded = false;
    bool playing = false;
    uint64_t endFrame = 0;  // 0 = to the end of the file
    uint64_t fadeInStartFrame = 0;
    uint64_t fadeInEndFrame = 0;
    uint64_t fadeOutStartFrame = 0;
    uint64_t fadeOutEndFrame = 0;
    float fadeOutFromGain = 1.0f;  // the fade-out's level at its start frame
    float gain = 1.0f;             // its loudness gain, set when it loads; the ramps apply on top
    uint32_t sampleRate = 48000;
    bool dry = false;  // its decode-ahead buffer ran out and has not delivered since
    // A start due at a tick: frame `dueFrame` sounds at tick `dueTick`. The first render places
    // it there within its period (or skips what is already past), then clears `aligning`.
    bool aligning = false;
    uint64_t dueTick = 0;
    uint64_t dueFrame = 0;
    // Its first frame that sounds rises over 10 ms (a start in the middle of the sound).
    bool declick = false;

    // Empties the deck and hands its decoder back, so that the caller can let it go outside
    // the mixer's lock (ending its decode thread takes a moment).
    [[nodiscard]] std::unique_ptr<BufferedDecoder> Unload();
    void Stop() { (void)Unload(); }
    bool IsPlaying() const { return loaded && playing; }
    float FadeInGain(uint64_t frame) const;
    float FadeOutGain(uint64_t frame) const;
    // Whether neither ramp moves over frames [from, to), so that one gain serves them all.
    bool GainSteady(uint64_t from, uint64_t to) const;
    uint32_t PositionMs() const;
};

// The two-deck mixer on the output device. Starts go to a free deck; each deck plays its
// file with gain ramps and an end point taken from the file's cue.
//
// Threads: the control methods (starts, stops, diagnostics, deck count, the device's state and
// reopening) are called from one control thread (the scheduler's); DataCallback and Mix from
// the device's thread; the inspection methods (Deck, NextDeck, DeviceReady, Meter) from any
// thread. Debug builds check the first two groups. Nothing is allocated or freed under the
// mixer's lock.
class TwoDeckPlayer final : private platform::AudioSource {
public:
    static constexpr uint32_t kScratchFrames = 1024;

    // The system's playback device.
    TwoDeckPlayer();
    explicit TwoDeckPlayer(std::unique_ptr<platform::AudioDevice> device);
    ~TwoDeckPlayer() override;
    TwoDeckPlayer(const TwoDeckPlayer&) = delete;
    TwoDeckPlayer& operator=(const TwoDeckPlayer&) = delete;

    // The deck plays at the cue's gainDb, with its ramps on top. `startMs` is the file position due at tick `dueTick` (when given), which may lie ahead:
    // the deck then sounds from that tick, placed within the device period; when it is past,
    // what is already due is skipped, so that the deck plays where the clock says. `rampIn`:
    // a start in the middle of the sound (late, or not at a point chosen for it) rises over
    // 10 ms rather than clicking in, unless the cue's own fade-in covers it. `opened`: the file
    // already open at its start (as reading its cue left it), else it is opened here.
    bool PlayOnFreeDeck(const std::string& path, const AudioCue& cue, uint32_t startMs,
                        std::optional<uint64_t> dueTick = std::nullopt, bool rampIn = false,
                        std::unique_ptr<AudioDecoder> opened = nullptr);
    bool CrossfadeTo(const std::string& path, const AudioCue& cue, uint32_t startMs, uint32_t crossfadeMs,
                     std::optional<uint64_t> dueTick = std::nullopt, std::unique_ptr<AudioDecoder> opened = nullptr);
    // The deck playing `path` fades out over `fadeMs` from the frame that sounds at `fromTick`
    // (from the next frame when that is past) and ends there; one that ends sooner anyway is
    // left alone. False when no deck plays it.
    bool FadeOut(const std::string& path, uint32_t fadeMs, uint64_t fromTick);
    void StopAll();
    // The newest diagnostic not yet taken, emptied; "" when none.
    std::string DrainDiagnostics();
    int ActiveDeckCount();
    // Whether a deck still plays the file at `path` (it has not reached its end or failed).
    bool IsPlaying(const std::string& path);
    bool DeviceReady() const { return deviceReady_.load(); }

    platform::AudioDevice::State DeviceState();
    // Closes the device and opens it again, after shutting the sound system's client down when
    // `resetSubsystem`. The decks' files are reopened where the clock says they would be by now,
    // not where the output stopped taking audio. False (device closed) when it could not be
    // opened; starts meanwhile load their decks, which sound once the device is back.
    bool ReopenDevice(bool resetSubsystem);
    // Closes the device while no deck is busy, so that neither it nor its thread wakes the
    // process; false (nothing done) while a deck is busy or the device is not open. The next
    // start opens it again before it loads its deck: a start is armed ahead of its time by more
    // than the open takes, so it is not late for it.
    bool SleepDevice();
    // Opens the device SleepDevice closed; false when it could not (it then counts as closed,
    // for the output watch to reopen).
    bool WakeDevice();
    bool DeviceAsleep() const;
    // What the sound server says our output lags behind what the device takes (the audio it
    // queues for us and its sink's delay), or nullopt to go by the device's own buffer. Starts
    // and every tick's frame are placed that much earlier, so that they are heard on their tick.
    void SetServerLatency(std::optional<uint32_t> ms);
    // The open device's own figure for audio written now (a stream of ours on a sound server).
    std::optional<uint64_t> DeviceStreamLatencyUs() const;
    // Times the output ran out of audio while playing, as the device counts them.
    uint64_t DeviceUnderruns() const { return device_ ? device_->Underruns() : 0; }
    uint32_t OutputLatencyMs() const { return latencyMs_.load(std::memory_order_relaxed); }
    // Whether a playing deck ran out of decoded audio and has not delivered since.
    bool AnyDeckStarved();
    // What the device was handed.
    OutputMeter::Reading Meter() const { return meter_.Read(); }

    // A copy of one deck's state, for inspection.
    struct DeckState {
        std::string path;
        bool loaded = false;
        bool playing = false;
        uint64_t endFrame = 0, fadeInStartFrame = 0, fadeInEndFrame = 0, fadeOutStartFrame = 0, fadeOutEndFrame = 0;
        uint32_t positionMs = 0;
        float gain = 1.0f;
    };
    DeckState Deck(int index);
    int NextDeck();

    // The device callback: silence, then Mix.
    void DataCallback(float* output, uint32_t frameCount);
    // Adds every busy deck into `output` (interleaved stereo) and clamps it to [-1, 1]; a sample
    // that is not a number becomes 0. True when a deck was due to sound at full level (not
    // fading, not waiting for its start), so that quiet output is not expected.
    bool Mix(float* output, uint32_t frameCount);

private:
    struct Opened {
        std::unique_ptr<BufferedDecoder> decoder;
        uint32_t rate = 48000;
        uint64_t startFrame = 0;
        uint64_t endFrame = 0;
        std::optional<uint64_t> dueTick;
        uint64_t dueFrame = 0;
    };

    // Opens and starts the device, first reopening the decks' files when `reload`; the result
    // code of the failed step when it fails.
    int StartDevice(bool log, bool reload);
    // Reopens every playing deck's file where the clock says it is by now (a deck not started
    // yet stays due where it was), with fresh decoders and a short ramp against the click. Only
    // while the device is closed, so that no render runs meanwhile.
    void ReloadDecks();
    // The figure the mixer places by: logged when first known and when it moves by more than
    // a few ms.
    void UseLatency(uint32_t ms, const char* source);
    bool OpenFile(const std::string& path, const AudioCue& cue, uint32_t startMs, std::optional<uint64_t> dueTick,
                  std::unique_ptr<AudioDecoder> opened, Opened& out);
    void StopAllDecks();
    static uint64_t FadeOutStart(const AudioCue& cue, const Opened& opened);
    int ChooseDeckLocked();
    // Puts an opened file on the chosen deck at `gain`; returns the deck's previous decoder, and swaps
    // the deck's previous path into `path`, both to be let go after the lock is released.
    std::unique_ptr<BufferedDecoder> LoadFreeDeckLocked(std::string& path, Opened& opened, uint64_t fadeInStart,
                                                        uint64_t fadeInEnd, uint64_t fadeOutStart, bool declick,
                                                        float gain);
    // The first render of a deck with a due tick: how many frames of this period stay silent
    // before it (frames already past are skipped); nullopt when it is due in a later period.
    std::optional<uint32_t> AlignStartLocked(AudioDeck& deck, uint32_t frameCount);
    // The frame of a playing deck's file that is heard (or was) at `tick`, as far as its renders
    // and the output's latency tell.
    uint64_t FrameAtTickLocked(const AudioDeck& deck, uint64_t tick) const;
    // The first render of a deck that starts in the middle of the sound: a 10 ms ramp from
    // the frame it sounds from, unless its own fade-in covers that frame.
    void RampInLocked(AudioDeck& deck);
    void SetDiagnosticLocked(std::string_view what, const int* result, const std::string& path);
    // A deck that ran out of decoded audio: reported once per spell, and never in place of a
    // diagnostic not yet taken (an end or a failure the caller has to act on).
    void ReportDryLocked(AudioDeck& deck);

    void RenderAudio(float* output, uint32_t frames) override { DataCallback(output, frames); }
    void WaitUntilReady() override;

    // When each pull of the device falls due, in µs of the clock, as if the output had no
    // latency. A pull the system ran late counts from when its frames say it was due after the
    // last few pulls (their median), so that it does not move a start; a lateness most of them
    // share is the output's own and is taken up, and one longer than a whole period at once.
    class PullTimeline {
    public:
        uint64_t DueUs(uint64_t nowUs, uint64_t framesBefore, uint32_t frameCount);

    private:
        static constexpr size_t kPulls = 5;
        std::array<int64_t, kPulls> bases_{};  // each pull's time less the frames before it
        size_t count_ = 0;
        size_t next_ = 0;
    };

    ThreadAffinity control_;
    ThreadAffinity audio_;
    std::unique_ptr<platform::AudioDevice> device_;
    std::mutex mutex_;  // the mixer's one lock: decks, nextDeck_, lastDiagnostic_
    std::array<AudioDeck, 2> decks_;
    std::string lastDiagnostic_;  // capacity reserved up front: the audio thread never grows it
    int nextDeck_ = 0;
    std::atomic<bool> deviceReady_{false};
    bool asleep_ = false;  // the control thread's: closed by SleepDevice
    std::array<float, kScratchFrames * 2> scratch_{};
    OutputMeter meter_;
    // The device thread's: frames rendered since the device last opened (its first seconds
    // are not counted as silence), and the tick up to which audio was handed out.
    std::atomic<uint64_t> framesSinceOpen_{0};
    std::atomic<uint64_t> renderedUntilTick_{0};
    // The device thread's: when the pull being mixed is due.
    PullTimeline pullTimeline_;
    uint64_t pullTickMs_ = 0;
    // How long after a pull its first frame is heard; the control thread's: the server's figure
    // and the last one logged.
    std::atomic<uint32_t> latencyMs_{0};
    std::optional<uint32_t> serverLatencyMs_;
    std::optional<uint32_t> loggedLatencyMs_;
};

}  // namespace orv
