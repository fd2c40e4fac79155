#include <algorithm>
#include <string>
#include <utility>

#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "platform/Clock.h"
#include "playout/PlaylistTiming.h"
#include "playout/Scheduler.h"
#include "status/StatusWords.h"

namespace orv {

namespace {

constexpr uint64_t kPassMs = 100;
constexpr uint64_t kLongestWaitMs = 1000;
constexpr uint64_t kProgressEveryMs = 45000;
constexpr uint32_t kDriftLimitMs = 5000;
constexpr uint32_t kResyncCrossfadeMs = 300;
// How long before its start a deck is armed: more than a device period (80 ms) and the time
// it takes to open and seek a file.
constexpr uint32_t kArmAheadMs = 300;

std::string Num(uint64_t n) { return std::to_string(n); }

// Whether the playing item no longer matches what the clock says should play.
bool NeedsResync(const PlaylistItem& current, const PlaylistItem& candidate, uint32_t nowMs) {
    if (candidate.plannedStartMs == current.plannedStartMs) {
        return ScheduleMediaIdentity(candidate.source) != ScheduleMediaIdentity(current.source);
    }
    if (candidate.plannedStartMs < nowMs) {
        return candidate.plannedStartMs < current.plannedStartMs || nowMs - candidate.plannedStartMs > kDriftLimitMs;
    }
    return candidate.plannedStartMs == nowMs && candidate.plannedStartMs < current.plannedStartMs;
}

}  // namespace

bool Scheduler::StartItem(const PlaylistItem& item, uint32_t startOffsetMs, uint64_t dueTick) {
    thread_.Check();
    HoldForDeck(item.localPath);
    // The cache cleanup reads the last-write time as the file's last use.
    TouchFileNow(item.localPath);
    const AudioCue cue = LoadCue(item);
    if (cue.hasEnd && startOffsetMs >= cue.endMs) {
        startOffsetMs = cue.startThisMs;
        dueTick = platform::CurrentClock().TickMs();
    }
    const bool started = player.PlayOnFreeDeck(item.localPath, cue, startOffsetMs, dueTick);
    HoldForDeck("");  // what the decks let go of may go now
    return started;
}

AudioCue Scheduler::LoadCue(const PlaylistItem& item) {
    AudioCue cue = cueCache_.Load(item.localPath);
    ApplyPlaylistTiming(item, cue);
    return cue;
}

Playlist* Scheduler::CurrentPlaylistForUpdate() { return const_cast<Playlist*>(CurrentPlaylist()); }

bool Scheduler::PrepareInto(Playlist& playlist, int index, PlaylistItem& item) {
    // A file prepared earlier may have gone since to make room.
    if (!item.localPath.empty() && FileExists(item.localPath)) return true;
    item.localPath.clear();
    if (!downloader.PrepareAudioItem(item)) return false;
    playlist.items[size_t(index)] = item;
    return true;
}

void Scheduler::QueueTrackEvent(const Track& track, const std::string& event, const std::string& status,
                                const std::string& reason, bool always) {
    if (track.completionReported && !always) return;
    QueuePlaybackEvent(event, track.item, track.date, track.Position(), status, reason);
}

void Scheduler::QueueProgressIfDue(Track& track) {
    const uint64_t now = platform::CurrentClock().TickMs();
    if (track.completionReported || now - track.lastProgressTick < kProgressEveryMs) return;
    QueueTrackEvent(track, "play_progress", "playing", "");
    track.lastProgressTick = now;
}

void Scheduler::ReportDiagnostics(Track& track) {
    const std::string text = player.DrainDiagnostics();
    if (text.empty()) return;
    Logger::Error(text);
    if (track.completionReported) return;
    if (!track.item.localPath.empty() && text.find(track.item.localPath) == std::string::npos) return;
    if (text.find("decoder read failed") != std::string::npos) {
        QueueTrackEvent(track, "play_error", "error", "decoder_read_failed");
        track.completionReported = true;
    } else if (text.find("decoder reached end") != std::string::npos) {
        QueueTrackEvent(track, "play_complete", "completed", "decoder_end");
        track.completionReported = true;
    }
}

void Scheduler::BeginTrack(Track& track, const char* event) {
    track.lastProgressTick = track.startTick;
    track.completionReported = false;
    UpdateCacheRoom();
    SetPlayback(status::kPlaying, FileNameFromPathOrUrl(track.item.source));
    SendHeartbeat("playing", &track.item, track.date);
    QueuePlaybackEvent(event, track.item, track.date, track.startOffsetMs, "playing", "");
}

void Scheduler::SwitchTrack(Track& track, PlaylistItem next, const AudioCue& cue, uint32_t date, uint64_t startTick,
                            uint32_t startOffsetMs, const char* how) {
    QueueTrackEvent(track, "play_stop", "stopped", how);
    track.item = std::move(next);
    track.cue = cue;
    track.date = date;
    track.startTick = startTick;
    track.startOffsetMs = startOffsetMs;
    BeginTrack(track, how);
}

void Scheduler::PlayoutLoop(platform::StopEvent& stop) {
    thread_.Check();
    Playlist* playlist = CurrentPlaylistForUpdate();
    if (!playlist || playlist->items.empty()) {
        LocalMusicLoop(stop);
        return;
    }

    Track track;
    {
        const uint32_t nowMs = MillisecondsFromMidnight();
        const int index = FindCurrentIndex(*playlist, nowMs);
        track.item = playlist->items[size_t(index)];
        track.date = playlist->date;
        Logger::Info("Selected playlist item index=" + Num(uint64_t(index)) + ", date=" + Num(track.date) +
                     ", startMs=" + Num(track.item.plannedStartMs) + ", nowMs=" + Num(nowMs) +
                     ", source=" + track.item.source);
        if (!prepareRetry_.Due(track.item.source, platform::CurrentClock().TickMs())) return;
        if (!PrepareInto(*playlist, index, track.item)) {
            if (prepareRetry_.Failed(track.item.source, platform::CurrentClock().TickMs())) {
                Logger::Error("Selected playlist item could not be prepared: " + track.item.source);
            }
            return;
        }
        prepareRetry_.Succeeded(track.item.source);
    }
    // Waits until shortly before the planned start, then arms the deck for the start itself.
    for (uint32_t nowMs = MillisecondsFromMidnight(); nowMs + kArmAheadMs < track.item.plannedStartMs;
         nowMs = MillisecondsFromMidnight()) {
        const uint64_t slice = std::min<uint64_t>(track.item.plannedStartMs - kArmAheadMs - nowMs, kLongestWaitMs);
        if (stop.Wait(slice) == platform::WaitResult::Signalled) return;
        Progress();
    }
    track.cue = LoadCue(track.item);
    {
        const uint32_t nowMs = MillisecondsFromMidnight();
        const uint32_t elapsed = nowMs > track.item.plannedStartMs ? nowMs - track.item.plannedStartMs : 0;
        const uint32_t ahead = nowMs < track.item.plannedStartMs ? track.item.plannedStartMs - nowMs : 0;
        track.startTick = platform::CurrentClock().TickMs() + ahead;
        Logger::Info("Starting playlist item localPath=" + track.item.localPath + ", elapsedMs=" + Num(elapsed) +
                     ", cueStartMs=" + Num(track.cue.startThisMs));
        track.startOffsetMs = elapsed + track.cue.startThisMs;
        (void)StartItem(track.item, track.startOffsetMs, track.startTick);
        if (ahead && stop.Wait(ahead) == platform::WaitResult::Signalled) return;  // Run silences the armed deck
        BeginTrack(track, "play_start");
    }

    // The planned start of the latest next item that could not be prepared by its start: the
    // playing item stands in for it, so that neither a resync nor the next-item lookup
    // restarts the playing item or waits for it.
    uint32_t skippedThrough = 0;
    // A pass never waits past a next item's start it already knows of.
    uint64_t passWait = kPassMs;
    for (;;) {
        const uint64_t wait = std::exchange(passWait, kPassMs);
        if (stop.Wait(wait) == platform::WaitResult::Signalled) {
            QueueTrackEvent(track, "play_stop", "stopped", "service_stop");
            return;
        }
        Progress();
        if (serverStopped) {
            QueueTrackEvent(track, "play_stop", "stopped", "server_pause", true);
            player.StopAll();
            return;
        }
        RunMaintenanceIfDue();
        RefreshPlaylistsIfDue();
        MaybeSendHeartbeat("playing", &track.item, track.date);
        ReportDiagnostics(track);
        QueueProgressIfDue(track);
        const uint32_t cueEnd = track.cue.hasEnd ? track.cue.endMs : track.cue.durationMs;
        if (!track.completionReported && cueEnd != 0 && track.Position() >= cueEnd) {
            QueuePlaybackEvent("play_complete", track.item, track.date, cueEnd, "completed", "natural_end");
            track.completionReported = true;
        }

        playlist = CurrentPlaylistForUpdate();
        if (!playlist) {
            QueueTrackEvent(track, "play_stop", "stopped", "playlist_unavailable");
            return;
        }
        if (!ResyncIfNeeded(*playlist, track, skippedThrough)) continue;

        // The next item, started at its planned time over the fading end of this one.
        const int nextIndex =
            FindNextIndexAfter(*playlist, std::max(track.item.plannedStartMs, skippedThrough));
        if (nextIndex < 0) {
            stop.Wait(kLongestWaitMs);
            continue;
        }
        PlaylistItem next = playlist->items[size_t(nextIndex)];
        const uint32_t target = next.plannedStartMs;
        // An item that failed lately is tried again after its back-off, or at its start at the latest.
        if (const uint64_t backoff = prepareRetry_.WaitMs(next.source, platform::CurrentClock().TickMs());
            next.localPath.empty() && backoff != 0) {
            const uint32_t nowMs = MillisecondsFromMidnight();
            if (nowMs < target) {
                stop.Wait(std::min<uint64_t>({backoff, target - nowMs, kLongestWaitMs}));
                continue;
            }
        }
        if (!PrepareInto(*playlist, nextIndex, next)) {
            (void)prepareRetry_.Failed(next.source, platform::CurrentClock().TickMs());
            const uint32_t nowMs = MillisecondsFromMidnight();
            if (nowMs >= target) {
                Logger::Error("Next playlist item could not be prepared in time and is skipped: " + next.source);
                skippedThrough = target;
            } else {
                stop.Wait(std::min<uint64_t>(target - nowMs, kLongestWaitMs));
            }
            continue;
        }
        prepareRetry_.Succeeded(next.source);
        AudioCue nextCue = LoadCue(next);
        uint32_t nowMs = MillisecondsFromMidnight();
        if (nowMs + kArmAheadMs < target) {
            const uint64_t wait = target - kArmAheadMs - nowMs;
            if (stop.Wait(std::min(wait, kLongestWaitMs)) == platform::WaitResult::Signalled) continue;
            nowMs = MillisecondsFromMidnight();
            if (nowMs + kArmAheadMs < target) {
                passWait = std::min<uint64_t>(target - kArmAheadMs - nowMs, kPassMs);
                continue;
            }
        }
        // The next deck is armed for the planned start itself (or, when late, for now), so that
        // it sounds from the right frame of the device period rather than from the next period.
        const uint32_t ahead = nowMs < target ? target - nowMs : 0;
        const uint64_t dueTick = platform::CurrentClock().TickMs() + ahead;
        const uint32_t from = nextCue.startThisMs + (nowMs > target ? nowMs - target : 0);
        Logger::Info("Transition to " + next.localPath + ", target=" + Num(target) + ", clock=" + Num(nowMs) +
                     ", fromMs=" + Num(from) + ", currentCueNext=" + Num(track.cue.startNextMs) +
                     ", nextCueStart=" + Num(nextCue.startThisMs));
        HoldForDeck(next.localPath);
        (void)player.PlayOnFreeDeck(next.localPath, nextCue, from, dueTick);
        HoldForDeck("");
        // A stop meanwhile is reported for the playing item by the next pass.
        if (ahead && stop.Wait(ahead) == platform::WaitResult::Signalled) continue;
        SwitchTrack(track, std::move(next), nextCue, playlist->date, dueTick, from, "transition");
    }
}

bool Scheduler::ResyncIfNeeded(Playlist& playlist, Track& track, uint32_t skippedThrough) {
    const uint32_t nowMs = MillisecondsFromMidnight();
    const int index = FindCurrentIndex(playlist, nowMs);
    const PlaylistItem& candidate = playlist.items[size_t(index)];
    bool resync = false;
    if (playlist.date != track.date) {
        refreshRequested = false;
        resync = true;
    } else if (refreshRequested) {
        refreshRequested = false;
        resync = true;
    } else if (candidate.plannedStartMs > track.item.plannedStartMs && candidate.plannedStartMs <= skippedThrough) {
        resync = false;  // a skipped item: the playing one stands in for it
    } else {
        resync = NeedsResync(track.item, candidate, nowMs);
    }
    if (!resync) return true;

    PlaylistItem next = candidate;
    if (playlist.date == track.date && next.plannedStartMs == track.item.plannedStartMs &&
        ScheduleMediaIdentity(next.source) == ScheduleMediaIdentity(track.item.source)) {
        Logger::Info("Refresh resync skipped: current playlist item is already correct");
        return true;
    }
    if (!PrepareInto(playlist, index, next)) {
        Logger::Error("Refresh resync item could not be prepared: " + next.source);
        return false;
    }
    const AudioCue nextCue = LoadCue(next);
    const uint32_t clockMs = MillisecondsFromMidnight();
    const uint64_t dueTick = platform::CurrentClock().TickMs();
    const uint32_t from = nextCue.startThisMs + (clockMs > next.plannedStartMs ? clockMs - next.plannedStartMs : 0);
    Logger::Info("Refresh resync crossfade to index=" + Num(uint64_t(index)) + ", date=" + Num(playlist.date) +
                 ", fromMs=" + Num(from) + ", source=" + next.source);
    HoldForDeck(next.localPath);
    const bool crossfaded = player.CrossfadeTo(next.localPath, nextCue, from, kResyncCrossfadeMs, dueTick);
    HoldForDeck("");
    if (!crossfaded) return true;
    SwitchTrack(track, std::move(next), nextCue, playlist.date, dueTick, from, "refresh_switch");
    return true;
}

}  // namespace orv
