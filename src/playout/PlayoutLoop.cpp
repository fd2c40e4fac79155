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
constexpr int64_t kDriftLimitMs = 5000;
constexpr uint32_t kResyncCrossfadeMs = 300;
// An item with less sound than this left when the player comes to it is not started.
constexpr uint32_t kShortestStartMs = 1000;
// How long before its start a deck is armed, beyond the output's latency (a start is handed to
// the device that much earlier): more than a device period (80 ms) and the time it takes to open
// and seek a file.
constexpr uint32_t kArmAheadMs = 300;
// No heartbeat, refresh or upload this close to the day's first start: one that ran into its
// timeout would make the start late.
constexpr uint32_t kQuietBeforeFirstStartMs = 30000;

std::string Num(int64_t n) { return std::to_string(n); }

// A time of a day's scale as FindCurrentIndex takes it.
uint32_t OnClockFace(int64_t ms) { return uint32_t(std::clamp<int64_t>(ms, 0, UINT32_MAX)); }

// Whether the playing item, planned at `currentStart` on the candidate's scale, no longer
// matches what the clock says should play.
bool NeedsResync(const PlaylistItem& current, int64_t currentStart, const PlaylistItem& candidate, int64_t nowMs) {
    const int64_t start = candidate.plannedStartMs;
    if (start == currentStart) {
        return ScheduleMediaIdentity(candidate.source) != ScheduleMediaIdentity(current.source);
    }
    if (start < nowMs) return start < currentStart || nowMs - start > kDriftLimitMs;
    return start == nowMs && start < currentStart;
}

}  // namespace

uint32_t Scheduler::ArmAheadMs() const { return kArmAheadMs + player.OutputLatencyMs(); }

bool Scheduler::StartItem(const PlaylistItem& item, uint32_t startOffsetMs, uint64_t dueTick, bool fallback) {
    thread_.Check();
    HoldForDeck(item.localPath);
    const AudioCue cue = LoadCue(item);
    // The cache cleanup reads the last-write time as the file's last use (after the cue, which
    // a read just before still finds, with its open file).
    TouchFileNow(item.localPath);
    if (cue.hasEnd && startOffsetMs >= cue.endMs) {
        startOffsetMs = cue.startThisMs;
        dueTick = platform::CurrentClock().TickMs();
    }
    // A late start or a fallback track comes in at whatever the sound is doing there.
    const bool started = player.PlayOnFreeDeck(item.localPath, cue, startOffsetMs, dueTick,
                                               fallback || startOffsetMs > cue.startThisMs,
                                               cueCache_.TakeOpened(item.localPath));
    HoldForDeck("");  // what the decks let go of may go now
    return started;
}

AudioCue Scheduler::LoadTimedCue(const PlaylistItem& item) {
    AudioCue cue = cueCache_.Load(item.localPath);
    ApplyPlaylistTiming(item, cue);
    return cue;
}

AudioCue Scheduler::LoadCue(const PlaylistItem& item) {
    AudioCue cue = LoadTimedCue(item);
    if (!config.loudness.enabled) return cue;
    const std::optional<LoudnessMeasurement> measured = loudness_.Lookup(item.localPath);
    // Measured meanwhile, ahead of the rest, so that its next start is levelled.
    if (!measured) loudness_.Prefer(item.localPath);
    const LoudnessGain gain = ChooseLoudnessGain(config.loudness, item.category, measured ? &*measured : nullptr);
    cue.gainDb = float(gain.gainDb);
    levels_[item.localPath] = PlayLevel{gain.loudnessLufs, gain.gainDb};
    Logger::Info("Level of " + item.localPath + ": gain " + SignedDb(gain.gainDb) + " dB, " + gain.why);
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
    QueuePlaybackEvent(event, track.item, track.date, track.Position(), status, reason, !track.skipped);
}

void Scheduler::QueueProgressIfDue(Track& track) {
    const uint64_t now = platform::CurrentClock().TickMs();
    if (track.completionReported || now - track.lastProgressTick < kProgressEveryMs) return;
    QueueTrackEvent(track, "play_progress", "playing", "");
    track.lastProgressTick = now;
}

void Scheduler::ReportDiagnostics(Track& track, Track* filler) {
    const std::string text = player.DrainDiagnostics();
    if (text.empty()) return;
    Logger::Error(text);
    // The track the diagnostic names: the filling one when it is its file.
    Track& about = filler && text.find(filler->item.localPath) != std::string::npos ? *filler : track;
    if (about.completionReported) return;
    if (!about.item.localPath.empty() && text.find(about.item.localPath) == std::string::npos) return;
    if (text.find("decoder read failed") != std::string::npos) {
        QueueTrackEvent(about, "play_error", "error", "decoder_read_failed");
        about.completionReported = true;
    } else if (text.find("decoder reached end") != std::string::npos) {
        QueueTrackEvent(about, "play_complete", "completed", "decoder_end");
        about.completionReported = true;
    }
}

void Scheduler::BeginTrack(Track& track, const char* event) {
    track.lastProgressTick = track.startTick;
    track.completionReported = false;
    track.skipped = false;
    UpdateCacheRoom();
    SetPlayback(status::kPlaying, FileNameFromPathOrUrl(track.item.source));
    SendHeartbeat("playing", &track.item, track.date);
    QueuePlaybackEvent(event, track.item, track.date, track.startOffsetMs, "playing", "", true);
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

std::optional<Scheduler::NextItem> Scheduler::FindNextItem(Playlist& playlist, int64_t after) {
    auto firstAfter = [](const Playlist& p, int64_t ms) {
        if (p.items.empty()) return -1;
        return ms < 0 ? 0 : FindNextIndexAfter(p, OnClockFace(ms));
    };
    if (const int index = firstAfter(playlist, after); index >= 0) {
        return NextItem{&playlist, index, playlist.items[size_t(index)].plannedStartMs};
    }
    // The next day's items follow the last of this one, on time across midnight.
    Playlist& following = tomorrowPlaylist;
    if (&following == &playlist || following.items.empty() ||
        MidnightsApartMs(playlist.date, following.date) != kDayMs) {
        return std::nullopt;
    }
    if (const int index = firstAfter(following, after - kDayMs); index >= 0) {
        return NextItem{&following, index, following.items[size_t(index)].plannedStartMs + kDayMs};
    }
    return std::nullopt;
}

void Scheduler::PlayoutLoop(platform::StopEvent& stop) {
    thread_.Check();
    Playlist* playlist = CurrentPlaylistForUpdate();
    if (!playlist || playlist->items.empty()) {
        LocalMusicLoop(stop);
        return;
    }

    Track track;
    Gap gap;
    {
        const int64_t nowMs = MillisecondsSinceMidnightOf(playlist->date);
        const int index = FindCurrentIndex(*playlist, OnClockFace(nowMs));
        track.item = playlist->items[size_t(index)];
        track.date = playlist->date;
        Logger::Info("Selected playlist item index=" + Num(index) + ", date=" + Num(track.date) +
                     ", startMs=" + Num(track.item.plannedStartMs) + ", nowMs=" + Num(nowMs) +
                     ", source=" + track.item.source);
        bool prepared = false;
        if (skippedItems_.count({track.date, track.item.plannedStartMs, track.item.source}) == 0 &&
            prepareRetry_.Due(track.item.source, platform::CurrentClock().TickMs())) {
            prepared = PrepareInto(*playlist, index, track.item);
            if (prepared) {
                prepareRetry_.Succeeded(track.item.source);
            } else if (prepareRetry_.Failed(track.item.source, platform::CurrentClock().TickMs())) {
                Logger::Error("Selected playlist item could not be prepared: " + track.item.source);
            }
        }
        if (!prepared) {
            // Not due yet: tried again after its back-off. Due: its slot goes to the music folder.
            if (track.item.plannedStartMs > nowMs) return;
            SkipItem(*playlist, track.item, gap);
            track.skipped = track.completionReported = true;
        }
    }
    if (!track.skipped) {
        // Waits until shortly before the planned start, then arms the deck for the start itself.
        for (uint32_t nowMs = MillisecondsFromMidnight(); nowMs + ArmAheadMs() < track.item.plannedStartMs;
             nowMs = MillisecondsFromMidnight()) {
            // An overdue heartbeat waits for the start in the quiet before it: it is no reason to
            // wake; a lost device that waits to be reopened is.
            const bool quiet = nowMs + ArmAheadMs() + kQuietBeforeFirstStartMs >= track.item.plannedStartMs &&
                               !outputWatch_.DeviceLost();
            const uint64_t slice =
                std::min<uint64_t>(track.item.plannedStartMs - ArmAheadMs() - nowMs, IdleWaitMs(!quiet));
            if (stop.Wait(slice) == platform::WaitResult::Signalled) return;
            Progress();
            const uint32_t now = MillisecondsFromMidnight();
            if (now + ArmAheadMs() + kQuietBeforeFirstStartMs < track.item.plannedStartMs &&
                !StillFirstAfterHousekeeping(track)) {
                return;
            }
        }
        // StartItem levels it.
        track.cue = LoadTimedCue(track.item);
        const uint32_t nowMs = MillisecondsFromMidnight();
        const uint32_t elapsed = nowMs > track.item.plannedStartMs ? nowMs - track.item.plannedStartMs : 0;
        const uint32_t ahead = nowMs < track.item.plannedStartMs ? track.item.plannedStartMs - nowMs : 0;
        track.startTick = platform::CurrentClock().TickMs() + ahead;
        Logger::Info("Starting playlist item localPath=" + track.item.localPath + ", elapsedMs=" + Num(elapsed) +
                     ", cueStartMs=" + Num(track.cue.startThisMs));
        track.startOffsetMs = elapsed + track.cue.startThisMs;
        const uint32_t soundEnd = track.cue.hasEnd ? track.cue.endMs : track.cue.durationMs;
        if (soundEnd != 0 && track.startOffsetMs + kShortestStartMs > soundEnd) {
            // A moment of sound is no play: the rest of its slot is as if it had ended.
            Logger::Info("Playlist item ends within a second and is not started: " + track.item.source);
            track.completionReported = true;
        } else {
            (void)StartItem(track.item, track.startOffsetMs, track.startTick);
            if (ahead && stop.Wait(ahead) == platform::WaitResult::Signalled) return;  // Run silences the armed deck
            BeginTrack(track, "play_start");
        }
    }

    // A pass never waits past the arming of a next item it already knows of; a skipped item's
    // slot is filled at once.
    uint64_t passWait = track.skipped ? 0 : kPassMs;
    for (;;) {
        const uint64_t wait = std::exchange(passWait, kPassMs);
        if (stop.Wait(wait) == platform::WaitResult::Signalled) {
            QueueTrackEvent(track, "play_stop", "stopped", "service_stop");
            StopFiller(gap, "service_stop");
            return;
        }
        Progress();
        if (serverStopped) {
            QueueTrackEvent(track, "play_stop", "stopped", "server_pause", !track.skipped);
            StopFiller(gap, "server_pause");
            player.StopAll();
            return;
        }
        RunMaintenanceIfDue();
        RefreshPlaylistsIfDue();
        if (gap.filler) {
            MaybeSendHeartbeat("fallback_music", &gap.filler->item, 0);
        } else {
            MaybeSendHeartbeat("playing", &track.item, track.date);
        }
        ReportDiagnostics(track, gap.filler ? &*gap.filler : nullptr);
        QueueProgressIfDue(track);
        if (gap.filler) QueueProgressIfDue(*gap.filler);
        const uint32_t cueEnd = track.cue.hasEnd ? track.cue.endMs : track.cue.durationMs;
        if (!track.completionReported && cueEnd != 0 && track.Position() >= cueEnd) {
            QueuePlaybackEvent("play_complete", track.item, track.date, cueEnd, "completed", "natural_end", true);
            track.completionReported = true;
        }

        playlist = CurrentPlaylistForUpdate();
        if (!playlist) {
            // A new day without a schedule: what plays goes on to its end, then the music folder
            // takes over.
            if (player.IsPlaying(track.item.localPath)) continue;
            if (gap.filler && player.IsPlaying(gap.filler->item.localPath)) continue;
            QueueTrackEvent(track, "play_stop", "stopped", "playlist_unavailable");
            if (gap.filler) {
                QueueTrackEvent(*gap.filler, "play_complete", "completed", "natural_end");
                AdvanceLocalMusic();
            }
            return;
        }
        if (!ResyncIfNeeded(*playlist, track, gap)) continue;

        // The next item, started at its planned time over the fading end of this one.
        const std::optional<NextItem> nextAt =
            FindNextItem(*playlist, std::max(DayTime{track.date, track.item.plannedStartMs}.On(playlist->date),
                                             gap.skippedThrough.On(playlist->date)));
        // A track filling a slot is looked after every pass, and a slot about to fall silent as
        // the item's sound ends.
        const uint64_t longestWait = FillSilentSlot(*playlist, track, gap, MillisecondsSinceMidnightOf(playlist->date),
                                                    nextAt ? nextAt->target : INT64_MAX);
        if (!nextAt) {
            passWait = longestWait;
            continue;
        }
        Playlist& nextList = *nextAt->playlist;
        PlaylistItem next = nextList.items[size_t(nextAt->index)];
        const int64_t target = nextAt->target;
        // An item that failed lately is tried again after its back-off, or at its start at the latest.
        if (const uint64_t backoff = prepareRetry_.WaitMs(next.source, platform::CurrentClock().TickMs());
            next.localPath.empty() && backoff != 0) {
            const int64_t nowMs = MillisecondsSinceMidnightOf(playlist->date);
            if (nowMs < target) {
                passWait = std::min<uint64_t>({backoff, uint64_t(target - nowMs), longestWait});
                continue;
            }
        }
        if (!PrepareInto(nextList, nextAt->index, next)) {
            (void)prepareRetry_.Failed(next.source, platform::CurrentClock().TickMs());
            const int64_t nowMs = MillisecondsSinceMidnightOf(playlist->date);
            if (nowMs >= target) {
                Logger::Error("Next playlist item could not be prepared in time and is skipped: " + next.source);
                SkipItem(nextList, next, gap);
                passWait = 0;  // its slot is filled at once
            } else {
                passWait = std::min<uint64_t>(uint64_t(target - nowMs), longestWait);
            }
            continue;
        }
        prepareRetry_.Succeeded(next.source);
        if (config.loudness.enabled && !loudness_.Lookup(next.localPath)) loudness_.Prefer(next.localPath);
        const int64_t nowMs = MillisecondsSinceMidnightOf(playlist->date);
        if (nowMs + ArmAheadMs() < target) {
            passWait = std::min<uint64_t>(uint64_t(target - ArmAheadMs() - nowMs), longestWait);
            continue;
        }
        const AudioCue nextCue = LoadCue(next);
        // The next deck is armed for the planned start itself (or, when late, for now), so that
        // it sounds from the right frame of the device period rather than from the next period.
        const uint32_t ahead = nowMs < target ? uint32_t(target - nowMs) : 0;
        const uint64_t dueTick = platform::CurrentClock().TickMs() + ahead;
        const uint32_t from = nextCue.startThisMs + (nowMs > target ? uint32_t(nowMs - target) : 0);
        Logger::Info("Transition to " + next.localPath + ", target=" + Num(target) + ", clock=" + Num(nowMs) +
                     ", fromMs=" + Num(from) + ", currentCueNext=" + Num(track.cue.startNextMs) +
                     ", nextCueStart=" + Num(nextCue.startThisMs));
        HoldForDeck(next.localPath);
        (void)player.PlayOnFreeDeck(next.localPath, nextCue, from, dueTick, from > nextCue.startThisMs,
                                    cueCache_.TakeOpened(next.localPath));
        HoldForDeck("");
        // What fills the slot makes way from the very frame the item starts.
        if (gap.filler) (void)player.FadeOut(gap.filler->item.localPath, kFillerFadeMs, dueTick);
        // A stop meanwhile is reported for the playing item by the next pass.
        if (ahead && stop.Wait(ahead) == platform::WaitResult::Signalled) continue;
        if (gap.filler) {
            QueueTrackEvent(*gap.filler, "play_stop", "stopped", "transition");
            AdvanceLocalMusic();
        }
        gap = Gap{};
        SwitchTrack(track, std::move(next), nextCue, nextList.date, dueTick, from, "transition");
    }
}

bool Scheduler::StillFirstAfterHousekeeping(const Track& track) {
    RunMaintenanceIfDue();
    RefreshPlaylistsIfDue();
    UpdateLocalStats();
    MaybeSendHeartbeat(serverStopped ? "stopped" : "online", nullptr, 0);
    FlushPlaybackEvents();
    // What the server asked a refresh for is what starts: nothing plays yet to resync.
    refreshRequested = false;
    if (serverStopped) return false;
    const Playlist* playlist = CurrentPlaylist();
    if (!playlist || playlist->date != track.date) return false;
    const PlaylistItem& due =
        playlist->items[size_t(FindCurrentIndex(*playlist, OnClockFace(MillisecondsSinceMidnightOf(playlist->date))))];
    return due.plannedStartMs == track.item.plannedStartMs &&
           ScheduleMediaIdentity(due.source) == ScheduleMediaIdentity(track.item.source);
}

bool Scheduler::ResyncIfNeeded(Playlist& playlist, Track& track, Gap& gap) {
    const int64_t nowMs = MillisecondsSinceMidnightOf(playlist.date);
    const int index = FindCurrentIndex(playlist, OnClockFace(nowMs));
    const PlaylistItem& candidate = playlist.items[size_t(index)];
    const int64_t trackStart = DayTime{track.date, track.item.plannedStartMs}.On(playlist.date);
    const int64_t candidateStart = candidate.plannedStartMs;
    // The last item of the day before plays on across midnight; any other date is a jump of the clock.
    const bool sameScale = track.date == playlist.date || MidnightsApartMs(track.date, playlist.date) == kDayMs;
    bool resync = false;
    if (!sameScale) {
        refreshRequested = false;
        resync = true;
    } else if (refreshRequested) {
        refreshRequested = false;
        resync = true;
    } else if (candidateStart > trackStart && candidateStart <= gap.skippedThrough.On(playlist.date)) {
        resync = false;  // a skipped item: the playing one stands in for it
    } else {
        resync = NeedsResync(track.item, trackStart, candidate, nowMs);
    }
    if (!resync) return true;

    PlaylistItem next = candidate;
    if (playlist.date == track.date && next.plannedStartMs == track.item.plannedStartMs &&
        ScheduleMediaIdentity(next.source) == ScheduleMediaIdentity(track.item.source)) {
        Logger::Info("Refresh resync skipped: current playlist item is already correct");
        return true;
    }
    // Nothing is due yet (the first item of the day lies ahead): it starts on time, not now.
    if (candidateStart > nowMs) {
        Logger::Info("Refresh resync skipped: no playlist item is due yet");
        return true;
    }
    if (skippedItems_.count({playlist.date, next.plannedStartMs, next.source}) != 0) return true;
    if (!PrepareInto(playlist, index, next)) {
        Logger::Error("Refresh resync item could not be prepared: " + next.source);
        SkipItem(playlist, next, gap);
        return true;
    }
    const AudioCue nextCue = LoadCue(next);
    const int64_t clockMs = MillisecondsSinceMidnightOf(playlist.date);
    const uint64_t dueTick = platform::CurrentClock().TickMs();
    const uint32_t from =
        nextCue.startThisMs + (clockMs > next.plannedStartMs ? uint32_t(clockMs - next.plannedStartMs) : 0);
    Logger::Info("Refresh resync crossfade to index=" + Num(index) + ", date=" + Num(playlist.date) +
                 ", fromMs=" + Num(from) + ", source=" + next.source);
    HoldForDeck(next.localPath);
    const bool crossfaded = player.CrossfadeTo(next.localPath, nextCue, from, kResyncCrossfadeMs, dueTick,
                                               cueCache_.TakeOpened(next.localPath));
    HoldForDeck("");
    if (!crossfaded) return true;
    if (gap.filler) {
        QueueTrackEvent(*gap.filler, "play_stop", "stopped", "refresh_switch");
        AdvanceLocalMusic();
    }
    gap = Gap{};
    SwitchTrack(track, std::move(next), nextCue, playlist.date, dueTick, from, "refresh_switch");
    return true;
}

}  // namespace orv
