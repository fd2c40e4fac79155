#include <algorithm>
#include <string>

#include "core/Logger.h"
#include "platform/Clock.h"
#include "playout/Scheduler.h"
#include "server/PlaybackEvents.h"
#include "status/StatusWords.h"

namespace orv {

namespace {

// A slot shorter than this stays silent: a snippet of music would be no better.
constexpr int64_t kShortestFillMs = 1000;
// How long a music folder that gave nothing to play is left alone.
constexpr uint64_t kNoMusicRetryMs = 5000;
constexpr uint64_t kPassMs = 100;
constexpr uint64_t kLongestWaitMs = 1000;
// A deck's end shows once the device has taken the period it falls in.
constexpr uint64_t kDevicePeriodMs = 20;

}  // namespace

void Scheduler::SkipItem(const Playlist& playlist, const PlaylistItem& item, Gap& gap) {
    gap.skippedThrough = {playlist.date, item.plannedStartMs};
    // Its slot runs to its planned stop, else to the next item of its day.
    int64_t until = INT64_MIN;
    if (item.stopMs > item.plannedStartMs) {
        until = item.stopMs;
    } else if (const int following = FindNextIndexAfter(playlist, item.plannedStartMs); following >= 0) {
        until = playlist.items[size_t(following)].plannedStartMs;
    }
    gap.skippedUntil = {playlist.date, until};
    if (!skippedItems_.emplace(playlist.date, item.plannedStartMs, item.source).second) return;
    std::erase_if(skippedItems_, [&](const auto& key) { return MidnightsApartMs(std::get<0>(key), playlist.date) > kDayMs; });
    QueuePlaybackEvent(journal::kPlaySkipped, item, playlist.date, 0, journal::kSkipped, journal::reason::kNotPrepared);
}

uint64_t Scheduler::FillSilentSlot(const Playlist& playlist, const Track& track, Gap& gap, int64_t nowMs,
                                   int64_t nextTarget) {
    // The slot the schedule means to sound: a skipped item's, and the playing item's planned one
    // (its file may end sooner).
    int64_t slotEnd = gap.skippedUntil.On(playlist.date);
    if (!track.skipped && track.item.stopMs > track.item.plannedStartMs) {
        slotEnd = std::max(slotEnd, DayTime{track.date, track.item.stopMs}.On(playlist.date));
    }
    const bool silenceAfter = slotEnd < nextTarget;
    slotEnd = std::min(slotEnd, nextTarget);
    const uint64_t tick = platform::CurrentClock().TickMs();

    if (gap.filler) {
        Track& filler = *gap.filler;
        const bool playing = player.IsPlaying(filler.item.localPath);
        if (silenceAfter && nowMs >= slotEnd) {
            // The schedule means silence from here on.
            if (playing) (void)player.FadeOut(filler.item.localPath, kFillerFadeMs, tick);
            StopFiller(gap, journal::reason::kSlotEnd);
            AdvanceLocalMusic();
            SetPlayback(status::kPlaying, FileNameFromPathOrUrl(track.item.source));
            return kLongestWaitMs;
        }
        if (LocalTrackEndedUnheard(filler, filler.cue)) {
            RejectLocalTrack(filler);
            gap.filler.reset();
        } else if (playing && tick - filler.startTick < LocalTrackLimitMs(filler.cue)) {
            return kPassMs;
        } else {
            // Over, or at its StartNext point: the next one follows over its end.
            FinishLocalTrack(filler, filler.cue, playing);
            gap.filler.reset();
        }
    }
    if (slotEnd == INT64_MIN || slotEnd - nowMs < kShortestFillMs || tick < gap.noMusicUntilTick) return kLongestWaitMs;
    if (!track.item.localPath.empty() && player.IsPlaying(track.item.localPath)) {
        // The slot outlasts the item's sound: the loop looks again as its sound ends.
        // Its cue's end, or the file's when that comes first.
        uint32_t cueEnd = track.cue.hasEnd ? track.cue.endMs : UINT32_MAX;
        if (track.cue.durationMs != 0) cueEnd = std::min(cueEnd, track.cue.durationMs);
        if (cueEnd == UINT32_MAX || cueEnd <= track.startOffsetMs) return kPassMs;
        const uint64_t endTick = track.startTick + (cueEnd - track.startOffsetMs) + kDevicePeriodMs;
        return std::clamp<uint64_t>(endTick > tick ? endTick - tick : 0, kDevicePeriodMs, kLongestWaitMs);
    }
    if (StartFiller(gap)) return kPassMs;
    gap.noMusicUntilTick = tick + kNoMusicRetryMs;
    return kLongestWaitMs;
}

bool Scheduler::StartFiller(Gap& gap) {
    if (!LoadLocalMusic()) return false;
    for (size_t tried = 0; tried < localMusicPlaylist.items.size(); ++tried) {
        Track track;
        track.item = localMusicPlaylist.items[localMusicIndex];
        if (unplayableLocalFiles_.count(track.item.localPath) != 0) {
            AdvanceLocalMusic();
            continue;
        }
        track.cue = cueCache_.Load(track.item.localPath);
        track.startOffsetMs = track.cue.startThisMs;
        track.startTick = track.lastProgressTick = platform::CurrentClock().TickMs();
        if (!StartItem(track.item, track.startOffsetMs, track.startTick, true)) {
            RejectLocalTrack(track);
            continue;
        }
        Logger::Info("Silent slot of the schedule filled from the music folder: " + track.item.localPath);
        SetPlayback(status::kFallbackMusic, FileNameFromPathOrUrl(track.item.source));
        SendHeartbeat("fallback_music", &track.item, 0);
        QueuePlaybackEvent("fallback_start", track.item, 0, track.startOffsetMs, "playing", "", true);
        gap.filler = std::move(track);
        return true;
    }
    return false;
}

void Scheduler::StopFiller(Gap& gap, const std::string& reason) {
    if (!gap.filler) return;
    QueueTrackEvent(*gap.filler, "play_stop", "stopped", reason);
    gap.filler.reset();
}

}  // namespace orv
