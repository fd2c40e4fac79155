#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/TwoDeckPlayer.h"
#include "platform/OutputSink.h"
#include "status/AudioOutput.h"

namespace orv {

// Watches what the shop hears and repairs the output by itself: a lost device is reopened
// with back-off for ever (the sound system restarted every fifth failure); a device that plays
// but hands out silence when something should sound (dead air) is reopened with its files,
// then the sound system restarted, then, when a deck is starved rather than the sound quiet,
// the process given up so that a fresh one takes over. With nothing to play for a while the
// device is closed (it sleeps, and reads as idle) until a start or sound due opens it again.
//
// Threads: the scheduler's thread only, like the mixer's control methods.
class OutputWatch {
public:
    static constexpr uint64_t kDeadAirMs = 15000;
    // A reopened device counts as back once it has played this long; a device that stops again
    // sooner (a server that takes the stream but never drives it) is a failed reopen.
    static constexpr uint64_t kConfirmMs = 3000;
    // Nothing to play for this long closes the device.
    static constexpr uint64_t kSleepAfterIdleMs = 10000;

    // `sink` may be null (no sound server to ask).
    OutputWatch(TwoDeckPlayer& player, std::unique_ptr<platform::OutputSinkMonitor> sink);

    // What one look found besides the state: an episode began or ended, or the process should
    // end for a fresh one.
    struct Change {
        std::optional<std::string> lostReason;  // device_lost, no_sink, muted, dead_air
        bool restored = false;
        bool giveUp = false;
    };
    // One look at the output, on every beat of the playing loops (several times a second is
    // fine; the sound server is asked only when it told of a change, or every 10 s).
    // `shouldSound`: the schedule or the local music says something plays.
    Change Check(bool shouldSound);
    const AudioOutputReport& Report() const { return report_; }
    // Whether the device is lost and waits to be reopened.
    bool DeviceLost() const { return lostSince_.has_value(); }

private:
    // Reopens a lost device when its back-off is up; the sound server coming back cuts it short.
    void RecoverDevice(uint64_t now, bool serverReturned);
    // The dead-air ladder's next step when the silence outlasted the last one; true to give up.
    bool RepairDeadAir(uint64_t silentMs);
    // Asks the server for our stream's latency about once a second while the device plays, and
    // hands the mixer the median of the last few answers.
    void WatchLatency(uint64_t now, bool playing, platform::SinkVerdict sink);
    // Logs the output running out of audio: the first time at once, then at most once a minute
    // (once an hour after the first hour) with how often since the last line.
    void WatchUnderruns(uint64_t now);
    static const char* Word(bool deviceBack, platform::SinkVerdict sink, bool deadAir, bool shouldSound);

    TwoDeckPlayer& player_;
    std::unique_ptr<platform::OutputSinkMonitor> sink_;
    platform::SinkVerdict lastSink_ = platform::SinkVerdict::Unknown;
    AudioOutputReport report_;

    // A lost device: when it was found lost, the failed reopens since, the next try, and when
    // the last reopen that worked did (it has yet to prove itself).
    std::optional<uint64_t> lostSince_;
    uint32_t failedReopens_ = 0;
    uint64_t nextReopenTick_ = 0;
    std::optional<uint64_t> reopenedAt_;
    // Dead-air steps taken in the running silent spell.
    uint32_t deadAirSteps_ = 0;
    // The running episode: since when, and whether it is dead air (which only sound ends).
    std::optional<uint64_t> episodeSince_;
    bool deadAirEpisode_ = false;
    // The tick of the last sound the shop could hear.
    uint64_t lastAudibleTick_ = 0;
    // Since when no deck plays and nothing should.
    std::optional<uint64_t> idleSince_;
    // The output's latency: the last answers in ms (oldest first), the questions that found no
    // stream of ours in a row, when to ask next, and since when the device has played.
    std::vector<uint32_t> latencySamples_;
    uint32_t latencyMisses_ = 0;
    uint64_t nextLatencyTick_ = 0;
    std::optional<uint64_t> playingSince_;
    // Underruns already logged, and when the last and the first line were.
    uint64_t underrunsLogged_ = 0;
    std::optional<uint64_t> underrunLineTick_;
    std::optional<uint64_t> firstUnderrunLineTick_;
};

}  // namespace orv
