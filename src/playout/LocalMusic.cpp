#include <algorithm>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "platform/Clock.h"
#include "playout/Scheduler.h"
#include "server/PlaybackEvents.h"
#include "status/StatusWords.h"

namespace orv {

namespace {

constexpr uint64_t kNoMusicIdleMs = 5000;
constexpr uint64_t kFirstPassMs = 100;
constexpr uint64_t kPassMs = 1000;
constexpr uint32_t kUnknownLengthLimitMs = 180000;
constexpr uint32_t kScheduleCheckEveryMs = 30000;
constexpr uint64_t kUnheardWithinMs = 2500;

}  // namespace

uint32_t LocalTrackLimitMs(const AudioCue& cue) {
    if (cue.hasStartNext && cue.startThisMs < cue.startNextMs) return cue.startNextMs - cue.startThisMs;
    return cue.durationMs ? cue.durationMs : kUnknownLengthLimitMs;
}

void AddMusicFiles(const std::string& folder, std::vector<PlaylistItem>& items) {
    ForEachPlayableAudioFile(folder, [&items](const std::string& path, const std::string& name) {
        PlaylistItem item;
        item.id = name;
        item.category = "music";
        item.source = item.localPath = path;
        items.push_back(std::move(item));
    });
}

bool Scheduler::BuildLocalMusicPlaylist() {
    thread_.Check();
    Playlist list;
    list.date = DateKey(platform::CurrentClock().LocalNow());
    AddMusicFiles(config.CategoryDir("music"), list.items);
    if (list.items.empty()) return false;
    // Lower-cased once per item rather than at every comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(list.items.size());
    for (size_t i = 0; i < list.items.size(); ++i) keys.emplace_back(ToLower(list.items[i].localPath), i);
    std::sort(keys.begin(), keys.end());
    std::vector<PlaylistItem> sorted;
    sorted.reserve(keys.size());
    for (const auto& k : keys) sorted.push_back(std::move(list.items[k.second]));
    list.items = std::move(sorted);
    if (list.items.size() != localMusicPlaylist.items.size() || list.date != localMusicPlaylist.date) {
        localMusicIndex = 0;
    }
    localMusicPlaylist = std::move(list);
    return true;
}

void Scheduler::RejectLocalTrack(const Track& track) {
    // What the mixer said about it goes to the log, not the journal: the track never sounded.
    if (const std::string text = player.DrainDiagnostics(); !text.empty()) Logger::Error(text);
    Logger::Error("Local music file gives no sound, skipped for the rest of the day: " + track.item.localPath);
    QueuePlaybackEvent("play_error", track.item, 0, 0, "error", journal::reason::kDecoderOpenFailed);
    unplayableLocalFiles_.insert(track.item.localPath);
    AdvanceLocalMusic();
}

void Scheduler::AdvanceLocalMusic() {
    localMusicIndex = uint32_t((localMusicIndex + 1) % localMusicPlaylist.items.size());
}

bool Scheduler::LocalTrackEndedUnheard(const Track& track, const AudioCue& cue) {
    // Without a measurable length and over within moments of its start: nothing decoded.
    return !cue.hasDuration && platform::CurrentClock().TickMs() - track.startTick < kUnheardWithinMs &&
           !player.IsPlaying(track.item.localPath);
}

std::optional<Scheduler::LocalTrackEnd> Scheduler::LocalTrackFirstPass(platform::StopEvent& stop, Track& track,
                                                                        const AudioCue& cue) {
    if (stop.Wait(kFirstPassMs) == platform::WaitResult::Signalled) return LocalTrackEnd::Done;
    Progress();
    if (LocalTrackEndedUnheard(track, cue)) {
        RejectLocalTrack(track);
        return LocalTrackEnd::NoSound;
    }
    if (serverStopped) {
        QueueTrackEvent(track, "play_stop", "stopped", "server_pause");
        player.StopAll();
        return LocalTrackEnd::Done;
    }
    MaybeSendHeartbeat("fallback_music", &track.item, 0);
    RunMaintenanceIfDue();
    ReportDiagnostics(track);
    // Between tracks, what the playing run does between its passes.
    UpdateLocalStats();
    FlushPlaybackEvents();
    if (PlaylistRefreshDue()) {
        RefreshPlaylists();
        if (CurrentPlaylist()) {
            QueueTrackEvent(track, "play_stop", "stopped", "scheduled_playlist_available");
            player.StopAll();
            return LocalTrackEnd::Done;
        }
    }
    return std::nullopt;
}

bool Scheduler::LoadLocalMusic() {
    if (!BuildLocalMusicPlaylist()) return false;
    if (localMusicIndex >= localMusicPlaylist.items.size()) localMusicIndex = 0;
    if (localMusicPlaylist.date != unplayableLocalDate_) {
        unplayableLocalFiles_.clear();
        unplayableLocalDate_ = localMusicPlaylist.date;
    }
    return true;
}

void Scheduler::FinishLocalTrack(const Track& track, const AudioCue& cue, bool sounding) {
    // A track at its StartNext point sounds on under the next one.
    if (sounding && cue.hasStartNext && cue.startNextMs < cue.durationMs) {
        QueueTrackEvent(track, "play_stop", "stopped", "fallback_transition");
    } else {
        QueueTrackEvent(track, "play_complete", "completed", "natural_end");
    }
    AdvanceLocalMusic();
}

void Scheduler::LocalMusicLoop(platform::StopEvent& stop) {
    thread_.Check();
    if (LoadLocalMusic()) {
        // The next track starts as the last one's time is up, and a file that gives no sound
        // costs no pause either, unless a refresh due meanwhile brought a schedule.
        const auto goOn = [this](std::optional<LocalTrackEnd> end) {
            if (end != LocalTrackEnd::NoSound && end != LocalTrackEnd::TimeUp) return false;
            RefreshPlaylistsIfDue();
            return CurrentPlaylist() == nullptr;
        };
        std::optional<LocalTrackEnd> end;
        do {
            end = PlayLocalTrack(stop);
        } while (goOn(end));
        if (end) return;
    }
    SetPlayback(status::kNotPlaying, "");
    MaybeSendHeartbeat("online", nullptr, 0);
    stop.Wait(kNoMusicIdleMs);
}

std::optional<Scheduler::LocalTrackEnd> Scheduler::PlayLocalTrack(platform::StopEvent& stop) {
    // Files found unplayable today are passed over.
    size_t tried = 0;
    while (unplayableLocalFiles_.count(localMusicPlaylist.items[localMusicIndex].localPath) != 0) {
        if (++tried == localMusicPlaylist.items.size()) return std::nullopt;
        AdvanceLocalMusic();
    }

    Track track;
    track.item = localMusicPlaylist.items[localMusicIndex];
    const AudioCue firstCue = cueCache_.Load(track.item.localPath);
    track.startOffsetMs = firstCue.startThisMs;
    track.startTick = track.lastProgressTick = platform::CurrentClock().TickMs();
    if (!StartItem(track.item, track.startOffsetMs, track.startTick, true)) {
        RejectLocalTrack(track);
        return LocalTrackEnd::NoSound;
    }
    SetPlayback(status::kFallbackMusic, FileNameFromPathOrUrl(track.item.source));
    SendHeartbeat("fallback_music", &track.item, 0);
    QueuePlaybackEvent("fallback_start", track.item, 0, track.startOffsetMs, "playing", "", true);

    if (const auto end = LocalTrackFirstPass(stop, track, firstCue)) return end;

    const uint32_t limit = LocalTrackLimitMs(cueCache_.Load(track.item.localPath));
    const uint32_t reference = uint32_t(track.startTick);
    uint32_t lastScheduleCheck = 0;
    track.lastProgressTick = track.startTick;
    // A pass wakes when the track's time is up, so that the next one follows without a pause.
    const auto passWait = [&] {
        const uint32_t elapsed = uint32_t(platform::CurrentClock().TickMs()) - reference;
        return std::clamp<uint64_t>(uint64_t(limit) - std::min(elapsed, limit), 1, kPassMs);
    };
    while (stop.Wait(passWait()) == platform::WaitResult::TimedOut) {
        Progress();
        if (LocalTrackEndedUnheard(track, firstCue)) {
            RejectLocalTrack(track);
            return LocalTrackEnd::NoSound;
        }
        MaybeSendHeartbeat("fallback_music", &track.item, 0);
        RunMaintenanceIfDue();
        ReportDiagnostics(track);
        if (serverStopped) {
            QueueTrackEvent(track, "play_stop", "stopped", "server_pause");
            player.StopAll();
            return LocalTrackEnd::Done;
        }
        const uint32_t elapsed = uint32_t(platform::CurrentClock().TickMs()) - reference;
        QueueProgressIfDue(track);
        // A track that ended by itself hands over now rather than when its time is up (a file
        // whose length is unknown would otherwise hold silence for the whole limit).
        if (elapsed >= limit || !player.IsPlaying(track.item.localPath)) break;
        if (elapsed - lastScheduleCheck >= kScheduleCheckEveryMs) {
            lastScheduleCheck = elapsed;
            if (!CurrentPlaylist()) continue;
            QueueTrackEvent(track, "play_stop", "stopped", "scheduled_playlist_available");
            player.StopAll();
            return LocalTrackEnd::Done;
        }
    }
    if (stop.IsSignalled()) {
        QueueTrackEvent(track, "play_stop", "stopped", "service_stop");
        return LocalTrackEnd::Done;
    }
    // Time is up: the track sounds on, and the next call starts the following one over its end.
    FinishLocalTrack(track, firstCue, true);
    return LocalTrackEnd::TimeUp;
}

}  // namespace orv
