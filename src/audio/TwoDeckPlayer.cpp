#include "audio/TwoDeckPlayer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/EngineLogTexts.h"
#include "audio/Loudness.h"
#include "core/Logger.h"
#include "platform/Clock.h"

namespace orv {

namespace {

constexpr size_t kDiagnosticCapacity = 8192;
// A device that just opened may take a moment to sound; its first frames are not silence.
constexpr uint64_t kOpenGraceFrames = 3 * 48000;
// Against the click of a deck that resumes mid-file.
constexpr uint32_t kDeclickMs = 10;
constexpr uint32_t kLateRiseAfterMs = 2;

uint64_t Frames(uint64_t ms, uint32_t rate) { return ms * rate / 1000; }

float GainOf(const AudioCue& cue) { return std::isfinite(cue.gainDb) ? DbToAmplitude(cue.gainDb) : 1.0f; }
std::string GainText(const AudioCue& cue) { return ", gain " + SignedDb(cue.gainDb) + " dB"; }
uint32_t RateOr48k(uint32_t rate) { return rate ? rate : 48000; }

// Opening, seeking and the first decode take time (a seek far into some formats decodes from
// the start); reading past what is already due by the time it is heard keeps the start on the
// clock.
void SkipLateness(BufferedDecoder& decoder, uint64_t dueTick, uint32_t rate, uint32_t latencyMs) {
    const uint64_t now = platform::CurrentClock().TickMs() + latencyMs;
    if (now <= dueTick) return;
    uint64_t skip = Frames(now - dueTick, rate);
    std::vector<float> scratch(size_t(BufferedDecoder::kChunkFrames) * 2);
    while (skip > 0) {
        uint32_t got = 0;
        const int r = decoder.Read(scratch.data(), uint32_t(std::min<uint64_t>(skip, BufferedDecoder::kChunkFrames)), got);
        if (r == BufferedDecoder::kNotReady) {
            decoder.WaitFilled();
            continue;
        }
        if (r != 0 || got == 0) return;  // the deck reports the end or the failure when it plays
        skip -= got;
    }
}

}  // namespace

std::unique_ptr<BufferedDecoder> AudioDeck::Unload() {
    endFrame = fadeInStartFrame = fadeInEndFrame = fadeOutStartFrame = fadeOutEndFrame = 0;
    fadeOutFromGain = 1.0f;
    gain = 1.0f;
    aligning = false;
    declick = false;
    dry = false;
    playing = false;
    loaded = false;
    path.clear();
    return std::move(decoder);
}

uint32_t AudioDeck::PositionMs() const {
    if (!loaded || !decoder) return 0;
    return uint32_t(decoder->Cursor() * 1000 / RateOr48k(sampleRate));
}

float AudioDeck::FadeInGain(uint64_t frame) const {
    if (std::max(frame, fadeInStartFrame) >= fadeInEndFrame) return 1.0f;
    if (frame <= fadeInStartFrame) return 0.0f;
    return float(frame - fadeInStartFrame) / float(fadeInEndFrame - fadeInStartFrame);
}

float AudioDeck::FadeOutGain(uint64_t frame) const {
    if (frame < fadeOutStartFrame || fadeOutStartFrame >= fadeOutEndFrame) return 1.0f;
    if (frame >= fadeOutEndFrame) return 0.0f;
    return fadeOutFromGain * float(fadeOutEndFrame - frame) / float(fadeOutEndFrame - fadeOutStartFrame);
}

bool AudioDeck::GainSteady(uint64_t from, uint64_t to) const {
    const bool fadeInSteady = fadeInStartFrame >= fadeInEndFrame || from >= fadeInEndFrame;
    const bool fadeOutSteady = fadeOutStartFrame >= fadeOutEndFrame || to <= fadeOutStartFrame || from >= fadeOutEndFrame;
    return fadeInSteady && fadeOutSteady;
}

TwoDeckPlayer::TwoDeckPlayer() : TwoDeckPlayer(platform::CreateSystemAudioDevice()) {}

TwoDeckPlayer::TwoDeckPlayer(std::unique_ptr<platform::AudioDevice> device) : device_(std::move(device)) {
    lastDiagnostic_.reserve(kDiagnosticCapacity);
    if (device_) (void)StartDevice(true, false);
}

TwoDeckPlayer::~TwoDeckPlayer() {
    StopAllDecks();
    if (device_) device_->Close();
    deviceReady_ = false;
}

int TwoDeckPlayer::StartDevice(bool log, bool reload) {
    // Each open may render on a thread of its own.
    audio_.Forget();
    int r = device_->Open(this);
    if (r != 0) {
        if (log) Logger::Error(std::string(logtext::kDeviceInitFailed) + ResultText(r));
        return r;
    }
    // Until the server tells how much it adds, the device's own buffer is the best guess.
    if (!serverLatencyMs_) UseLatency(device_->BufferLatencyMs(), "the device's buffer");
    // Nothing renders before Start: the decks' files can be reopened in peace.
    if (reload) ReloadDecks();
    framesSinceOpen_.store(0);
    renderedUntilTick_.store(platform::CurrentClock().TickMs());
    r = device_->Start();
    if (r != 0) {
        if (log) Logger::Error(std::string(logtext::kDeviceStartFailed) + ResultText(r));
        device_->Close();
        return r;
    }
    deviceReady_ = true;
    Logger::Info(logtext::kDeviceStarted);
    return 0;
}

void TwoDeckPlayer::SetServerLatency(std::optional<uint32_t> ms) {
    control_.Check();
    serverLatencyMs_ = ms;
    if (ms) {
        UseLatency(*ms, "the sound server's figure");
    } else if (device_ && deviceReady_) {
        UseLatency(device_->BufferLatencyMs(), "the device's buffer");
    }
}

std::optional<uint64_t> TwoDeckPlayer::DeviceStreamLatencyUs() const {
    if (!device_ || !deviceReady_) return std::nullopt;
    return device_->StreamLatencyUs();
}

void TwoDeckPlayer::UseLatency(uint32_t ms, const char* source) {
    constexpr uint32_t kLogChangeMs = 5;
    latencyMs_.store(ms, std::memory_order_relaxed);
    if (ms == 0 && !loggedLatencyMs_) return;  // nothing known yet
    if (loggedLatencyMs_ && (ms > *loggedLatencyMs_ ? ms - *loggedLatencyMs_ : *loggedLatencyMs_ - ms) <= kLogChangeMs)
        return;
    loggedLatencyMs_ = ms;
    Logger::Info("Audio output latency " + std::to_string(ms) + " ms (" + source +
                 "); starts are handed to the device that much ahead");
}

platform::AudioDevice::State TwoDeckPlayer::DeviceState() {
    control_.Check();
    if (!device_) return platform::AudioDevice::State::Closed;
    return device_->CurrentState();
}

bool TwoDeckPlayer::ReopenDevice(bool resetSubsystem) {
    control_.Check();
    if (!device_) return false;
    asleep_ = false;
    device_->Close();
    deviceReady_ = false;
    if (resetSubsystem) device_->ResetSubsystem();
    return StartDevice(false, true) == 0;
}

bool TwoDeckPlayer::SleepDevice() {
    control_.Check();
    if (!device_ || asleep_ || !deviceReady_ || ActiveDeckCount() != 0) return false;
    device_->Close();
    deviceReady_ = false;
    asleep_ = true;
    Logger::Info("Audio device closed while there is nothing to play");
    return true;
}

bool TwoDeckPlayer::WakeDevice() {
    control_.Check();
    if (!asleep_) return deviceReady_;
    asleep_ = false;
    const uint64_t from = platform::CurrentClock().TickMs();
    if (StartDevice(true, false) != 0) return false;
    // What the arming lead of a start has to cover.
    Logger::Info("Audio device opened again in " + std::to_string(platform::CurrentClock().TickMs() - from) + " ms");
    return true;
}

bool TwoDeckPlayer::DeviceAsleep() const {
    control_.Check();
    return asleep_;
}

void TwoDeckPlayer::ReloadDecks() {
    const uint64_t now = platform::CurrentClock().TickMs();
    for (int index = 0; index < 2; ++index) {
        const std::string path = Deck(index).path;  // copied without allocating under the lock
        AudioDeck& deck = decks_[size_t(index)];
        uint64_t target = 0;  // the frame due at `dueAt`
        uint64_t dueAt = now;
        bool over = false;
        uint32_t rate = 48000;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!deck.IsPlaying() || !deck.decoder || deck.path != path) continue;
            rate = RateOr48k(deck.sampleRate);
            target = FrameAtTickLocked(deck, now);
            // Not started yet: it stays due where it was.
            if (deck.aligning) dueAt = std::max(now, deck.dueTick);
            over = deck.endFrame != 0 && target >= deck.endFrame;
        }
        Opened o;
        const uint64_t targetMs = std::min<uint64_t>(target * 1000 / rate, UINT32_MAX);
        const bool opened = !over && OpenFile(path, AudioCue{}, uint32_t(targetMs), dueAt, nullptr, o);
        std::unique_ptr<BufferedDecoder> previous;  // let go after the lock is released
        std::lock_guard<std::mutex> lock(mutex_);
        if (!deck.IsPlaying() || deck.path != path) continue;
        if (!opened) {
            // Past its end by now, or the file went: the deck is done, as it would have been.
            deck.playing = false;
            continue;
        }
        previous = std::move(deck.decoder);
        deck.decoder = std::move(o.decoder);
        deck.sampleRate = o.rate;
        deck.aligning = true;
        deck.dueTick = *o.dueTick;
        deck.dueFrame = o.dueFrame;
        deck.dry = false;
        deck.declick = true;
    }
}

std::string ResultText(int result) { return logtext::kResultPrefix + std::to_string(result); }

uint32_t PlaybackPosition(uint32_t offsetMs, uint64_t startTick) {
    const uint64_t position = platform::CurrentClock().TickMs() + offsetMs - startTick;
    return uint32_t(std::min<uint64_t>(position, 4294967295u));
}

bool TwoDeckPlayer::OpenFile(const std::string& path, const AudioCue& cue, uint32_t startMs,
                             std::optional<uint64_t> dueTick, std::unique_ptr<AudioDecoder> opened, Opened& out) {
    std::unique_ptr<AudioDecoder> decoder = std::move(opened);
    if (!decoder) {
        decoder = std::make_unique<AudioDecoder>();
        if (const int r = decoder->Open(path); r != 0) {
            Logger::Error(logtext::kOpenFailed + path + " - " + ResultText(r));
            return false;
        }
    }
    out.rate = RateOr48k(decoder->SampleRate());
    out.startFrame = Frames(startMs, out.rate);
    if (const int r = decoder->SeekToFrame(out.startFrame); r != 0) {
        Logger::Error(logtext::kSeekFailed + path + " - " + ResultText(r));
        return false;
    }
    out.endFrame = cue.hasEnd && startMs < cue.endMs ? Frames(cue.endMs, out.rate) : 0;
    // Decodes the first frames before the deck is handed over, outside the lock.
    out.decoder = std::make_unique<BufferedDecoder>(std::move(decoder));
    out.dueTick = dueTick;
    out.dueFrame = out.startFrame;
    // Most of a late start is skipped here, outside the lock; the first render skips the rest.
    if (dueTick) SkipLateness(*out.decoder, *dueTick, out.rate, latencyMs_.load(std::memory_order_relaxed));
    out.startFrame = out.decoder->Cursor();
    return true;
}

// A cue without a fade-out point has no fade-out: a ramp from the file's first frame to its end
// point would fade a whole track.
uint64_t TwoDeckPlayer::FadeOutStart(const AudioCue& cue, const Opened& opened) {
    return cue.fadeOutMs ? Frames(cue.fadeOutMs, opened.rate) : opened.endFrame;
}

int TwoDeckPlayer::ChooseDeckLocked() {
    int chosen = nextDeck_;
    if (!decks_[0].IsPlaying()) {
        chosen = 0;
    } else if (!decks_[1].IsPlaying()) {
        chosen = 1;
    }
    nextDeck_ = (nextDeck_ + 1) % 2;
    return chosen;
}

std::unique_ptr<BufferedDecoder> TwoDeckPlayer::LoadFreeDeckLocked(std::string& path, Opened& opened,
                                                                   uint64_t fadeInStart, uint64_t fadeInEnd,
                                                                   uint64_t fadeOutStart, bool declick, float gain) {
    AudioDeck& deck = decks_[size_t(ChooseDeckLocked())];
    std::unique_ptr<BufferedDecoder> previous = deck.Unload();
    deck.decoder = std::move(opened.decoder);
    deck.path.swap(path);
    deck.loaded = deck.playing = true;
    deck.sampleRate = opened.rate;
    deck.aligning = opened.dueTick.has_value();
    deck.dueTick = opened.dueTick.value_or(0);
    deck.dueFrame = opened.dueFrame;
    deck.endFrame = opened.endFrame;
    deck.fadeInStartFrame = fadeInStart;
    deck.fadeInEndFrame = fadeInEnd;
    deck.fadeOutStartFrame = fadeOutStart;
    deck.fadeOutEndFrame = opened.endFrame;
    deck.fadeOutFromGain = 1.0f;
    deck.declick = declick;
    deck.gain = gain;
    return previous;
}

bool TwoDeckPlayer::PlayOnFreeDeck(const std::string& path, const AudioCue& cue, uint32_t startMs,
                                   std::optional<uint64_t> dueTick, bool rampIn, std::unique_ptr<AudioDecoder> opened) {
    control_.Check();
    if (asleep_) (void)WakeDevice();
    // The deck loads all the same: it sounds, where the clock says, once the device is back.
    if (!deviceReady_) Logger::Error(logtext::kDeviceNotReady);
    Opened o;
    if (!OpenFile(path, cue, startMs, dueTick, std::move(opened), o)) return false;
    const uint64_t fadeInStart = cue.fadeInMs ? Frames(cue.fadeInMs, o.rate) : 0;
    const uint64_t fadeInEnd = cue.fadeInMs < cue.startThisMs ? Frames(cue.startThisMs, o.rate) : 0;
    const uint64_t fadeOutStart = FadeOutStart(cue, o);
    std::string deckPath = path;  // let go after the lock is released, with the old decoder
    std::unique_ptr<BufferedDecoder> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = LoadFreeDeckLocked(deckPath, o, fadeInStart, fadeInEnd, fadeOutStart, rampIn, GainOf(cue));
    }
    // Logged once the audio thread can run again.
    Logger::Info("Play " + path + GainText(cue));
    return true;
}

bool TwoDeckPlayer::CrossfadeTo(const std::string& path, const AudioCue& cue, uint32_t startMs,
                                uint32_t crossfadeMs, std::optional<uint64_t> dueTick,
                                std::unique_ptr<AudioDecoder> opened) {
    control_.Check();
    if (asleep_) (void)WakeDevice();
    // The deck loads all the same: it sounds, where the clock says, once the device is back.
    if (!deviceReady_) Logger::Error(logtext::kDeviceNotReady);
    Opened o;
    if (!OpenFile(path, cue, startMs, dueTick, std::move(opened), o)) return false;
    const uint64_t xfade = Frames(crossfadeMs, o.rate);
    std::string deckPath = path;
    std::unique_ptr<BufferedDecoder> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (AudioDeck& deck : decks_) {
            if (!deck.IsPlaying()) continue;
            if (!deck.decoder) {
                deck.playing = false;
                continue;
            }
            const uint64_t cursor = deck.decoder->Cursor();
            const uint64_t d = Frames(crossfadeMs, RateOr48k(deck.sampleRate));
            if (cursor + d == 0) {
                // An end frame of 0 would mean "to the end of the file": stop it here instead.
                deck.playing = false;
                continue;
            }
            // A deck already fading out goes on down from where it is, not from full level.
            deck.fadeOutFromGain = deck.FadeOutGain(cursor);
            deck.fadeOutStartFrame = cursor;
            deck.fadeOutEndFrame = deck.endFrame = cursor + d;
        }
        const uint64_t fadeOutStart = FadeOutStart(cue, o);
        previous = LoadFreeDeckLocked(deckPath, o, o.startFrame, o.startFrame + xfade, fadeOutStart, false, GainOf(cue));
    }
    Logger::Info("Crossfade to " + path + GainText(cue));
    return true;
}

uint64_t TwoDeckPlayer::FrameAtTickLocked(const AudioDeck& deck, uint64_t tick) const {
    // The cursor's frame sounds when what was rendered has played; a deck still waiting for its
    // start counts from its due frame.
    const uint64_t baseFrame = deck.aligning ? deck.dueFrame : deck.decoder->Cursor();
    const uint64_t baseTick =
        deck.aligning ? deck.dueTick : renderedUntilTick_.load() + latencyMs_.load(std::memory_order_relaxed);
    const uint32_t rate = RateOr48k(deck.sampleRate);
    if (tick >= baseTick) return baseFrame + Frames(tick - baseTick, rate);
    if (deck.aligning) return baseFrame;
    // Handed out but not heard yet (a reopen loses it with the old stream).
    return baseFrame - std::min(baseFrame, Frames(baseTick - tick, rate));
}

bool TwoDeckPlayer::FadeOut(const std::string& path, uint32_t fadeMs, uint64_t fromTick) {
    control_.Check();
    std::lock_guard<std::mutex> lock(mutex_);
    for (AudioDeck& deck : decks_) {
        if (!deck.IsPlaying() || !deck.decoder || deck.path != path) continue;
        const uint32_t rate = RateOr48k(deck.sampleRate);
        const uint64_t from = std::max(deck.decoder->Cursor(), FrameAtTickLocked(deck, fromTick));
        const uint64_t end = from + Frames(fadeMs, rate);
        if (deck.endFrame != 0 && deck.endFrame <= end) return true;
        if (end == 0) {
            deck.playing = false;  // an end frame of 0 would mean "to the end of the file"
            return true;
        }
        deck.fadeOutFromGain = deck.FadeOutGain(from);
        deck.fadeOutStartFrame = from;
        deck.fadeOutEndFrame = deck.endFrame = end;
        return true;
    }
    return false;
}

void TwoDeckPlayer::StopAll() {
    control_.Check();
    StopAllDecks();
}

void TwoDeckPlayer::StopAllDecks() {
    std::unique_ptr<BufferedDecoder> first, second;
    std::lock_guard<std::mutex> lock(mutex_);
    first = decks_[0].Unload();
    second = decks_[1].Unload();
    // Declared before the guard: the decoders go after the lock is released.
}

std::string TwoDeckPlayer::DrainDiagnostics() {
    control_.Check();
    std::string text;
    text.reserve(kDiagnosticCapacity);  // the diagnostic never outgrows it
    std::lock_guard<std::mutex> lock(mutex_);
    text.assign(lastDiagnostic_);
    lastDiagnostic_.clear();  // keeps its capacity
    return text;
}

int TwoDeckPlayer::ActiveDeckCount() {
    control_.Check();
    std::lock_guard<std::mutex> lock(mutex_);
    return int(decks_[0].IsPlaying()) + int(decks_[1].IsPlaying());
}

bool TwoDeckPlayer::IsPlaying(const std::string& path) {
    control_.Check();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const AudioDeck& deck : decks_) {
        if (deck.IsPlaying() && deck.path == path) return true;
    }
    return false;
}

TwoDeckPlayer::DeckState TwoDeckPlayer::Deck(int index) {
    DeckState s;
    for (size_t room = 256;; room *= 2) {
        s.path.reserve(room);  // the copy under the lock must not allocate
        std::lock_guard<std::mutex> lock(mutex_);
        const AudioDeck& d = decks_[size_t(index & 1)];
        if (d.path.size() > s.path.capacity()) continue;
        s.path.assign(d.path);
        s.loaded = d.loaded;
        s.playing = d.playing;
        s.endFrame = d.endFrame;
        s.fadeInStartFrame = d.fadeInStartFrame;
        s.fadeInEndFrame = d.fadeInEndFrame;
        s.fadeOutStartFrame = d.fadeOutStartFrame;
        s.fadeOutEndFrame = d.fadeOutEndFrame;
        s.positionMs = d.PositionMs();
        s.gain = d.gain;
        return s;
    }
}

bool TwoDeckPlayer::AnyDeckStarved() {
    std::lock_guard<std::mutex> lock(mutex_);
    return (decks_[0].IsPlaying() && decks_[0].dry) || (decks_[1].IsPlaying() && decks_[1].dry);
}

int TwoDeckPlayer::NextDeck() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextDeck_;
}

void TwoDeckPlayer::WaitUntilReady() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (AudioDeck& deck : decks_) {
        if (deck.IsPlaying() && deck.decoder) deck.decoder->WaitFilled();
    }
}

uint64_t TwoDeckPlayer::PullTimeline::DueUs(uint64_t nowUs, uint64_t framesBefore, uint32_t frameCount) {
    if (framesBefore == 0) count_ = next_ = 0;  // a device just opened
    const int64_t sinceOpenUs = int64_t(framesBefore * 1000000 / 48000);
    const int64_t base = int64_t(nowUs) - sinceOpenUs;
    bases_[next_] = base;
    next_ = (next_ + 1) % kPulls;
    count_ = std::min(count_ + 1, kPulls);
    std::array<int64_t, kPulls> sorted = bases_;
    const auto middle = sorted.begin() + ptrdiff_t(count_ / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + ptrdiff_t(count_));
    if (base - *middle > int64_t(uint64_t(frameCount) * 1000000 / 48000)) {
        // A stall: the output goes on from where it is now.
        bases_[0] = base;
        next_ = count_ = 1;
        return nowUs;
    }
    return uint64_t(std::min(base, *middle) + sinceOpenUs);
}

void TwoDeckPlayer::DataCallback(float* output, uint32_t frameCount) {
    audio_.Check();
    std::memset(output, 0, size_t(frameCount) * 2 * sizeof(float));
    const uint64_t now = platform::CurrentClock().TickMs();
    const uint64_t sinceOpen = framesSinceOpen_.fetch_add(frameCount, std::memory_order_relaxed);
    pullTickMs_ = pullTimeline_.DueUs(now * 1000, sinceOpen, frameCount) / 1000;
    const bool soundDue = Mix(output, frameCount);
    meter_.Feed(output, frameCount, !soundDue || sinceOpen < kOpenGraceFrames, now);
    // The decks' cursors now stand where the clock will be when this period has played, but for
    // the output's latency.
    renderedUntilTick_.store(pullTickMs_ + uint64_t(frameCount) * 1000 / 48000, std::memory_order_relaxed);
}

// Runs on the audio thread: no allocation, no logging, no files.
void TwoDeckPlayer::SetDiagnosticLocked(std::string_view what, const int* result, const std::string& path) {
    lastDiagnostic_.clear();
    lastDiagnostic_.append("audio diagnostic: decoder ").append(what);
    if (result) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, *result).ptr;
        lastDiagnostic_.append(", result=").append(digits, size_t(end - digits));
    }
    lastDiagnostic_.append(", file=");
    const size_t room = lastDiagnostic_.capacity() - lastDiagnostic_.size();
    lastDiagnostic_.append(std::string_view(path).substr(0, room));
}

void TwoDeckPlayer::ReportDryLocked(AudioDeck& deck) {
    if (deck.dry) return;
    deck.dry = true;
    if (lastDiagnostic_.empty()) SetDiagnosticLocked("buffer ran dry", nullptr, deck.path);
}

std::optional<uint32_t> TwoDeckPlayer::AlignStartLocked(AudioDeck& deck, uint32_t frameCount) {
    const uint32_t rate = RateOr48k(deck.sampleRate);
    // When this period's first frame will be heard.
    const uint64_t now = pullTickMs_ + latencyMs_.load(std::memory_order_relaxed);
    if (deck.dueTick > now) {
        const uint64_t lead = Frames(deck.dueTick - now, rate);
        if (lead >= frameCount) return std::nullopt;  // due in a later period
        deck.aligning = false;
        return uint32_t(lead);
    }
    deck.aligning = false;
    const uint64_t dueNow = deck.dueFrame + Frames(now - deck.dueTick, rate);
    for (uint64_t cursor = deck.decoder->Cursor(); cursor < dueNow; cursor = deck.decoder->Cursor()) {
        uint32_t got = 0;
        const uint32_t want = uint32_t(std::min<uint64_t>(dueNow - cursor, kScratchFrames));
        if (deck.decoder->Read(scratch_.data(), want, got) != 0 || got == 0) break;  // reported when it plays
    }
    // Late: it comes in mid-wave, which clicks unless it rises (a millisecond of rounding is not late).
    if (deck.decoder->Cursor() > deck.dueFrame + Frames(kLateRiseAfterMs, rate)) deck.declick = true;
    return 0;
}

void TwoDeckPlayer::RampInLocked(AudioDeck& deck) {
    deck.declick = false;
    const uint64_t first = deck.decoder->Cursor();  // the first frame that sounds
    if (deck.fadeInEndFrame > first) return;        // the cue's own fade-in covers it
    deck.fadeInStartFrame = first;
    deck.fadeInEndFrame = first + Frames(kDeclickMs, RateOr48k(deck.sampleRate));
}

bool TwoDeckPlayer::Mix(float* output, uint32_t frameCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool soundDue = false;
    for (AudioDeck& deck : decks_) {
        if (!deck.IsPlaying() || !deck.decoder) continue;
        if (!deck.aligning) {
            const uint64_t cursor = deck.decoder->Cursor();
            soundDue = soundDue || deck.FadeInGain(cursor) * deck.FadeOutGain(cursor) >= 1.0f;
        }
        uint32_t written = 0;
        if (deck.aligning) {
            const std::optional<uint32_t> silent = AlignStartLocked(deck, frameCount);
            if (!silent) continue;
            written = *silent;
        }
        if (deck.declick) RampInLocked(deck);
        while (written < frameCount && deck.playing) {
            const uint64_t cursor = deck.decoder->Cursor();
            uint64_t want = frameCount - written;
            if (deck.endFrame != 0) {
                if (cursor >= deck.endFrame) {
                    deck.playing = false;
                    break;
                }
                want = std::min(want, deck.endFrame - cursor);
            }
            uint32_t got = 0;
            const int result = deck.decoder->Read(scratch_.data(), uint32_t(std::min<uint64_t>(want, kScratchFrames)), got);
            if (result == BufferedDecoder::kNotReady) {
                // Decoding fell behind: this deck is silent for now, and late once it resumes.
                ReportDryLocked(deck);
                break;
            }
            if (result != 0) {
                SetDiagnosticLocked("read failed", &result, deck.path);
                deck.playing = false;
                break;
            }
            if (got == 0) {
                SetDiagnosticLocked("reached end", nullptr, deck.path);
                deck.playing = false;
                break;
            }
            deck.dry = false;
            float* out = output + size_t(written) * 2;
            if (deck.GainSteady(cursor, cursor + got)) {
                // Most of the time: one gain for the whole block, a loop the compiler vectorises.
                const float g = deck.gain * deck.FadeInGain(cursor) * deck.FadeOutGain(cursor);
                const float* in = scratch_.data();
                for (uint32_t i = 0; i < got * 2; ++i) out[i] += g * in[i];
            } else {
                for (uint32_t i = 0; i < got; ++i) {
                    const uint64_t pos = cursor + i;
                    const float g = deck.gain * deck.FadeInGain(pos) * deck.FadeOutGain(pos);
                    out[2 * i] += g * scratch_[2 * i];
                    out[2 * i + 1] += g * scratch_[2 * i + 1];
                }
            }
            written += got;
        }
    }
    for (uint32_t i = 0; i < frameCount * 2; ++i) {
        output[i] = std::isnan(output[i]) ? 0.0f : std::clamp(output[i], -1.0f, 1.0f);
    }
    return soundDue;
}

}  // namespace orv
