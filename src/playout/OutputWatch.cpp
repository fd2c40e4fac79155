#include "playout/OutputWatch.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/Logger.h"
#include "core/UtcTimestamp.h"
#include "platform/Clock.h"
#include "server/PlaybackEvents.h"

namespace orv {

namespace {

using DeviceState = platform::AudioDevice::State;
using platform::SinkVerdict;

// Waits before the first reopens of a lost device, then between all later ones.
constexpr std::array<uint64_t, 3> kFirstReopenWaitsMs = {500, 1000, 2000};
constexpr uint64_t kReopenEveryMs = 5000;
// Every this many failed reopens, the next one restarts the sound system first.
constexpr uint32_t kResetEveryFailures = 5;
// A reopen that keeps failing is logged at its first failure and then about once an hour.
constexpr uint32_t kLogEveryFailures = 720;

constexpr uint64_t kLatencyEveryMs = 1000;
// A stream that just started may report what its sink held before it came (seconds of silence
// rendered ahead); its figure counts once it has played this long.
constexpr uint64_t kLatencySettleMs = 3000;
// Answers the median is taken of: single answers wander with the moment they are asked in.
constexpr size_t kLatencySamples = 5;
// Questions in a row that find no stream of ours before the server's figure is dropped (the
// device plays through something else).
constexpr uint32_t kLatencyMisses = 3;

uint64_t ReopenWait(uint32_t failures) {
    return failures < kFirstReopenWaitsMs.size() ? kFirstReopenWaitsMs[failures] : kReopenEveryMs;
}

}  // namespace

OutputWatch::OutputWatch(TwoDeckPlayer& player, std::unique_ptr<platform::OutputSinkMonitor> sink)
    : player_(player), sink_(std::move(sink)) {}

OutputWatch::Change OutputWatch::Check(bool shouldSound) {
    Change change;
    const uint64_t now = platform::CurrentClock().TickMs();
    const SinkVerdict sink = sink_ ? sink_->Poll(false).verdict : SinkVerdict::Unknown;
    const bool serverReturned = lastSink_ == SinkVerdict::Unknown && sink != SinkVerdict::Unknown;
    lastSink_ = sink;

    const bool nothingToPlay = !shouldSound && player_.ActiveDeckCount() == 0;
    if (!nothingToPlay) {
        idleSince_.reset();
    } else if (!idleSince_) {
        idleSince_ = now;
    }
    // Starts open a sleeping device themselves; sound due without one does it here.
    if (player_.DeviceAsleep() && !nothingToPlay) (void)player_.WakeDevice();
    const bool asleep = player_.DeviceAsleep() ||
                        (nothingToPlay && now - *idleSince_ >= kSleepAfterIdleMs && !lostSince_ &&
                         player_.DeviceState() == DeviceState::Playing && player_.SleepDevice());

    DeviceState device = player_.DeviceState();
    if (asleep) {
        device = DeviceState::Playing;  // closed on purpose: nothing is lost
    } else if (device != DeviceState::Playing) {
        if (!lostSince_) {
            lostSince_ = now;
            failedReopens_ = 0;
            nextReopenTick_ = now + ReopenWait(0);
        } else if (reopenedAt_) {
            // Reopened, but it did not keep playing.
            reopenedAt_.reset();
            ++failedReopens_;
            nextReopenTick_ = now + ReopenWait(failedReopens_);
        }
        RecoverDevice(now, serverReturned);
        device = player_.DeviceState();
    } else if (lostSince_ && !reopenedAt_) {
        // It plays again before a reopen was due (the server stalled it a moment): it has to
        // prove itself like a reopened one, or it would stay lost for ever.
        reopenedAt_ = now;
    } else if (lostSince_ && reopenedAt_ && now - *reopenedAt_ >= kConfirmMs) {
        lostSince_.reset();
        reopenedAt_.reset();
    }
    const bool deviceBack = device == DeviceState::Playing && !lostSince_;
    WatchLatency(now, deviceBack && !player_.DeviceAsleep(), sink);
    WatchUnderruns(now);

    const OutputMeter::Reading meter = player_.Meter();
    const uint64_t silentMs = meter.silentFrames * 1000 / OutputMeter::kRate;
    const bool deadAir = deviceBack && shouldSound && silentMs >= kDeadAirMs;
    if (deadAir) {
        change.giveUp = RepairDeadAir(silentMs);
    } else if (silentMs < kDeadAirMs) {
        deadAirSteps_ = 0;
    }

    const char* word = Word(deviceBack, sink, deadAir, shouldSound);
    const bool ok = word == status::output::kOk;
    // Nothing to play tells nothing of whether the silence was mended.
    const bool trouble = !ok && (word != status::output::kIdle || (episodeSince_ && deadAirEpisode_));
    if (trouble && !episodeSince_) {
        episodeSince_ = now;
        deadAirEpisode_ = deadAir;
        change.lostReason = std::string(journal::OutputLostReason(word));
        Logger::Error("Audio output lost: " + *change.lostReason);
    } else if (!trouble && episodeSince_) {
        Logger::Info("Audio output restored after " + std::to_string(now - *episodeSince_) + " ms");
        episodeSince_.reset();
        deadAirEpisode_ = false;
        change.restored = true;
    }

    report_.output = word;
    // Only what the shop could hear counts: not what went to a lost device, a dummy sink or a
    // muted one.
    if (!trouble && meter.lastAudibleTick > lastAudibleTick_) lastAudibleTick_ = meter.lastAudibleTick;
    if (lastAudibleTick_ != 0) {
        const int64_t agoMs = int64_t(now > lastAudibleTick_ ? now - lastAudibleTick_ : 0);
        report_.lastAudibleAt = UtcTimestamp(platform::CurrentClock().UtcNowMs() - agoMs);
    }
    if (!trouble) {
        report_.silentSeconds = 0;
    } else if (deadAir) {
        report_.silentSeconds = uint32_t(silentMs / 1000);
    } else {
        report_.silentSeconds = uint32_t((now - *episodeSince_) / 1000);
    }
    return change;
}

void OutputWatch::RecoverDevice(uint64_t now, bool serverReturned) {
    if (now < nextReopenTick_ && !serverReturned) return;
    const bool reset = failedReopens_ > 0 && failedReopens_ % kResetEveryFailures == 0;
    if (player_.ReopenDevice(reset)) {
        ++report_.deviceReopens;
        reopenedAt_ = now;
        Logger::Info(std::string("Audio device reopened") + (reset ? " after restarting the sound system" : ""));
        return;
    }
    ++failedReopens_;
    if (failedReopens_ == 1 || failedReopens_ % kLogEveryFailures == 0) {
        Logger::Error("Audio device could not be reopened, attempt " + std::to_string(failedReopens_) +
                      "; trying again");
    }
    nextReopenTick_ = now + ReopenWait(failedReopens_);
}

void OutputWatch::WatchLatency(uint64_t now, bool playing, SinkVerdict sink) {
    // Our own stream's figure, taken as the server asks it for audio, needs no question; a
    // client that is not ours is asked after through the server.
    const std::optional<uint64_t> ownUs = player_.DeviceStreamLatencyUs();
    if (!ownUs && (!sink_ || sink == SinkVerdict::Unknown)) {
        // No server to ask: the device's own buffer is all there is to go by.
        if (!latencySamples_.empty()) player_.SetServerLatency(std::nullopt);
        latencySamples_.clear();
        return;
    }
    if (!playing) {
        playingSince_.reset();
        return;
    }
    if (!playingSince_) playingSince_ = now;
    if (now - *playingSince_ < kLatencySettleMs || now < nextLatencyTick_) return;
    nextLatencyTick_ = now + kLatencyEveryMs;
    const std::optional<uint64_t> latencyUs = ownUs ? ownUs : sink_->AskStreamLatencyUs();
    if (!latencyUs) {
        if (++latencyMisses_ >= kLatencyMisses && !latencySamples_.empty()) {
            latencySamples_.clear();
            player_.SetServerLatency(std::nullopt);
        }
        return;
    }
    latencyMisses_ = 0;
    if (latencySamples_.size() == kLatencySamples) latencySamples_.erase(latencySamples_.begin());
    latencySamples_.push_back(uint32_t(std::min<uint64_t>(*latencyUs / 1000, 10000)));
    std::vector<uint32_t> sorted = latencySamples_;
    std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(sorted.size() / 2), sorted.end());
    player_.SetServerLatency(sorted[sorted.size() / 2]);
}

void OutputWatch::WatchUnderruns(uint64_t now) {
    // Once a minute in the first hour of lines, then once an hour: a machine that never keeps up
    // says so without filling the log.
    constexpr uint64_t kMinuteMs = 60000, kHourMs = 3600000;
    const uint64_t total = player_.DeviceUnderruns();
    if (total <= underrunsLogged_) return;
    if (underrunLineTick_) {
        const uint64_t every = now - *firstUnderrunLineTick_ < kHourMs ? kMinuteMs : kHourMs;
        if (now - *underrunLineTick_ < every) return;
    }
    const uint64_t fresh = total - underrunsLogged_;
    Logger::Error("Audio output underrun " + std::to_string(fresh) + (fresh == 1 ? " time" : " times") +
                  (underrunLineTick_ ? " since the last report" : "") +
                  ": the sound server found no audio from the player in time (a gap, if sound was playing)");
    underrunsLogged_ = total;
    underrunLineTick_ = now;
    if (!firstUnderrunLineTick_) firstUnderrunLineTick_ = now;
}

bool OutputWatch::RepairDeadAir(uint64_t silentMs) {
    // One step for every further dead-air span the silence lasts.
    if (silentMs < kDeadAirMs * (deadAirSteps_ + 1)) return false;
    const uint32_t step = deadAirSteps_++;
    if (step >= 2) {
        // A deck that gets no audio from its decoder is a fault a fresh process may not have;
        // quiet sound is not, and more repairs would only interrupt it.
        if (step == 2 && player_.AnyDeckStarved()) return true;
        if (step == 2) Logger::Info("Dead air persists with the decks delivering: the sound itself is quiet");
        return false;
    }
    const bool reset = step > 0;
    Logger::Error(std::string("Dead air: ") + (reset ? "restarting the sound system" : "reopening the audio device"));
    if (player_.ReopenDevice(reset)) {
        ++report_.deviceReopens;
    } else {
        Logger::Error("Audio device could not be reopened after dead air");
    }
    return false;
}

const char* OutputWatch::Word(bool deviceBack, SinkVerdict sink, bool deadAir, bool shouldSound) {
    if (!deviceBack) return status::output::kNoDevice;
    if (sink == SinkVerdict::Dummy) return status::output::kNoSink;
    if (sink == SinkVerdict::Muted) return status::output::kMuted;
    if (deadAir) return status::output::kSilent;
    return shouldSound ? status::output::kOk : status::output::kIdle;
}

}  // namespace orv
