#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "audio/AudioCueCache.h"
#include "audio/TwoDeckPlayer.h"
#include "core/AppConfig.h"
#include "core/ThreadAffinity.h"
#include "media/CacheRoom.h"
#include "media/CacheUsage.h"
#include "media/Downloader.h"
#include "media/PreparationWorker.h"
#include "playout/LoudnessWorker.h"
#include "playout/OutputWatch.h"
#include "playout/RetryBackoff.h"
#include "platform/AudioDevice.h"
#include "platform/StopEvent.h"
#include "schedule/Playlist.h"
#include "schedule/ScheduleLookup.h"
#include "server/EventJournal.h"
#include "server/PlaybackEvents.h"
#include "server/UpdateCommand.h"
#include "status/RuntimeStatus.h"

namespace orv {

// What the server's answer to the point's credentials lets the player do.
enum class StartupAnswer {
    Play,             // go on (also when no answer could be had)
    Denied,           // startup denied
    StoppedByServer,  // accepted, but the server wants the player stopped
};

// The playing process's central object: it keeps the day's schedule, plays it through the
// mixer on time, falls back to the local music folder, and reports what it played.
//
// Threads: every member runs on the scheduler thread, the one that calls Run (or, without Run,
// the first thread that calls a member); debug builds check it. The mixer's device callback
// runs on the device's thread behind the mixer's own lock; the preparation worker shares only
// the download claims, the cache room (what may go to make room) and the files.
class Scheduler {
public:
    // The console and agent roles: the system's playback device.
    Scheduler(const AppConfig& config, RuntimeStatus* status);
    // A given output device (tests, tools), and what tells of the sound server's sink (none: not
    // asked).
    Scheduler(const AppConfig& config, RuntimeStatus* status, std::unique_ptr<platform::AudioDevice> device,
              std::unique_ptr<platform::OutputSinkMonitor> sink = nullptr);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Returns only when `stop` is signalled.
    void Run(platform::StopEvent& stop);
    StartupAnswer CheckStartupPermission();
    void SetExitAfterUpdateStage(bool exit);
    // Whether Run may give up when the output stays silent through every repair, so that a
    // supervisor starts a fresh process (the agent); otherwise the repairs go on.
    void SetGiveUpOnDeadOutput(bool giveUp);
    // After Run: whether it returned because the output could not be repaired.
    bool OutputGaveUp() const;

    // Today's playlist, or the one loaded as tomorrow's once its day has come; null when none.
    const Playlist* CurrentPlaylist() const;
    void RefreshPlaylistsIfDue();
    void RunMaintenanceIfDue();
    // Fetches and loads today's and tomorrow's playlists; true when today's was loaded.
    bool RefreshPlaylists();
    void CleanupUnusedMedia();
    void UpdateLocalStats();

    static int FindCurrentIndex(const Playlist& playlist, uint32_t nowMs) { return orv::FindCurrentIndex(playlist, nowMs); }
    static int FindNextIndexAfter(const Playlist& playlist, uint32_t ms) { return orv::FindNextIndexAfter(playlist, ms); }

    // Plays the current schedule, or one local track when there is none; returns when it stops
    // for any reason.
    void PlayoutLoop(platform::StopEvent& stop);
    // Starts a prepared item's file on a free deck, `startOffsetMs` into it, the position due
    // at tick `dueTick`; a late start or a `fallback` track rises over 10 ms. False when no
    // deck could open the file.
    bool StartItem(const PlaylistItem& item, uint32_t startOffsetMs, uint64_t dueTick, bool fallback = false);

    void LocalMusicLoop(platform::StopEvent& stop);
    bool BuildLocalMusicPlaylist();

    // The proof-of-play journal; an item that started carries the level it plays at.
    void QueuePlaybackEvent(const std::string& event, const PlaylistItem& item, uint32_t playlistDate,
                            uint32_t positionMs, const std::string& status, const std::string& reason,
                            bool started = false);
    void QueueLifecycleEvent(const std::string& event, const std::string& status, const std::string& reason);
    void FlushPlaybackEvents();

    // The server link; every log line begins with `context`.
    StartupAnswer AuthenticateAndUpdateSession(const std::string& context);
    // Posts a heartbeat at once and applies the reply's commands; true when the server took it.
    bool SendHeartbeat(const std::string& status, const PlaylistItem* item, uint32_t playlistDate);
    void MaybeSendHeartbeat(const std::string& status, const PlaylistItem* item, uint32_t playlistDate);
    void ApplyServerResponse(const std::string& reply);
    // Notes an update command in a heartbeat reply: the update service, which gets the same
    // command in its own heartbeat, stages and installs it.
    void HandleUpdateCommand(const std::string& reply);
    void UploadDiagnosticLogs();

private:
    friend class SchedulerTestPeer;

    // What the playout and local-music loops know of the item they play.
    struct Track {
        PlaylistItem item;
        AudioCue cue;
        uint32_t date = 0;  // of the playlist the item came from; 0 for local music
        uint32_t startOffsetMs = 0;
        uint64_t startTick = 0;
        uint64_t lastProgressTick = 0;
        bool completionReported = false;  // no more progress, completion or stop events
        bool skipped = false;             // never started: its file could not be had by its start

        uint32_t Position() const { return PlaybackPosition(startOffsetMs, startTick); }
    };
    // What fills a silent slot fades out over this, from the next item's start on.
    static constexpr uint32_t kFillerFadeMs = 1000;
    // A time on the scale of a day's playlist (ms from that day's midnight).
    struct DayTime {
        uint32_t date = 0;
        int64_t ms = INT64_MIN;  // none

        // The same moment on the scale of `day` (INT64_MIN stays none).
        int64_t On(uint32_t day) const { return ms == INT64_MIN ? ms : ms - MidnightsApartMs(date, day); }
    };
    // What the playout loop knows beyond the scheduled item in hand: the latest item skipped
    // (the playing item stands in for it, or the music folder fills its slot) and the local
    // track filling a silent slot.
    struct Gap {
        DayTime skippedThrough;  // the skipped item's planned start
        DayTime skippedUntil;    // the end of its slot: its planned stop, else the next item's start
        std::optional<Track> filler;
        uint64_t noMusicUntilTick = 0;  // the music folder gave nothing to play: not asked again before
    };
    // The schedule's next item after `after` (on `playlist`'s scale): in that playlist, else
    // the next day's first ones; `target` is its start on `playlist`'s scale.
    struct NextItem {
        Playlist* playlist = nullptr;
        int index = -1;
        int64_t target = 0;
    };
    std::optional<NextItem> FindNextItem(Playlist& playlist, int64_t after);
    // Queues an event for the track unless its completion was reported (or `always`).
    void QueueTrackEvent(const Track& track, const std::string& event, const std::string& status,
                         const std::string& reason, bool always = false);
    void QueueProgressIfDue(Track& track);
    // The housekeeping of a pass while the day's first item is awaited (heartbeats, refreshes,
    // the server's commands); false when that item is no longer the one to start.
    bool StillFirstAfterHousekeeping(const Track& track);
    // How long a pass may wait with nothing playing: until the heartbeat or the refresh is due,
    // 1-5 s; 5 s when none is to be made (in the quiet before the day's first start).
    uint64_t IdleWaitMs(bool housekeeping = true) const;
    // How long before its start an item's deck is armed: a fixed lead plus the output latency.
    uint32_t ArmAheadMs() const;
    // A new item plays: status, heartbeat and its start event.
    void BeginTrack(Track& track, const char* event);
    // The old item stops and the new one plays, both reported as `how` ("transition",
    // "refresh_switch").
    void SwitchTrack(Track& track, PlaylistItem next, const AudioCue& cue, uint32_t date, uint64_t startTick,
                     uint32_t startOffsetMs, const char* how);
    // Crossfades to the item the clock names when the playing one no longer matches it; false
    // when the pass ends here.
    bool ResyncIfNeeded(Playlist& playlist, Track& track, Gap& gap);
    // An item of `playlist` whose file could not be had by its start: journalled once, and its
    // slot left to the music folder.
    void SkipItem(const Playlist& playlist, const PlaylistItem& item, Gap& gap);
    // Where the schedule means something to sound and nothing it scheduled does (the playing
    // item ended before its planned stop, or a skipped item's slot), plays the music folder
    // until the slot ends or `nextTarget`, where the transition fades it out. Returns how long
    // the loop may wait before it looks again.
    uint64_t FillSilentSlot(const Playlist& playlist, const Track& track, Gap& gap, int64_t nowMs, int64_t nextTarget);
    // The next playable local track for a silent slot; false when the folder has none.
    bool StartFiller(Gap& gap);
    // Ends the filling track, journalled as stopped for `reason`.
    void StopFiller(Gap& gap, const std::string& reason);
    // Tells the cache which files may go to make room: those the day no longer needs.
    void UpdateCacheRoom();
    // Tells the cache every file the decks have open and `path` (when given), which one is about
    // to open; called again once it is open, so that what a deck let go of may go.
    void HoldForDeck(const std::string& path);
    Playlist* CurrentPlaylistForUpdate();
    bool PlaylistRefreshDue() const;
    void IdleUntilStopped(platform::StopEvent& stop);
    // The configured point's run: refreshes, housekeeping and playout until the stop.
    void RunPlaying(platform::StopEvent& stop);
    void SetPlayback(const std::string& status, const std::string& nowPlaying);
    // The loops' regular beat: the agent's progress mark and a look at the output.
    void Progress();
    void WatchOutput();
    // The item's cue cut to its planned length, at the level it plays at (logged, and kept for
    // its journal events).
    AudioCue LoadCue(const PlaylistItem& item);
    AudioCue LoadTimedCue(const PlaylistItem& item);
    bool PrepareInto(Playlist& playlist, int index, PlaylistItem& item);
    void ReportDiagnostics(Track& track, Track* filler = nullptr);
    // How one local track ended: stopped (the run, the server or a schedule wants something
    // else), its time is up, or it gave no sound; in the last two the next is due now.
    enum class LocalTrackEnd { Done, TimeUp, NoSound };
    // The next local track that is not known unplayable today, played to its end; nullopt when
    // there is none left to play.
    std::optional<LocalTrackEnd> PlayLocalTrack(platform::StopEvent& stop);
    // The first wait and checks after a track started; nullopt while it goes on.
    std::optional<LocalTrackEnd> LocalTrackFirstPass(platform::StopEvent& stop, Track& track, const AudioCue& cue);
    // A local file that gave no sound (it did not open, or its decoder ended at once with no
    // length): journalled as such and skipped for the rest of the day.
    void RejectLocalTrack(const Track& track);
    void AdvanceLocalMusic();
    // The music folder's rotation for now: its files read again, the files found unplayable
    // forgotten when the date changed; false when it holds nothing to play.
    bool LoadLocalMusic();
    // A local track whose time is up: journalled as handed over (at its StartNext point, while
    // it still sounds) or completed, and the rotation moved on.
    void FinishLocalTrack(const Track& track, const AudioCue& cue, bool sounding);
    bool LocalTrackEndedUnheard(const Track& track, const AudioCue& cue);

    AppConfig config;
    // Shared by the playing thread's downloader and the preparation worker's.
    std::shared_ptr<DownloadClaims> downloadClaims_;
    std::shared_ptr<CacheRoom> cacheRoom_;
    Downloader downloader;
    RuntimeStatus* runtimeStatus;
    Playlist todayPlaylist;
    Playlist tomorrowPlaylist;
    Playlist localMusicPlaylist;
    uint32_t localMusicIndex = 0;
    // The items journalled as skipped, as date, planned start and source.
    std::set<std::tuple<uint32_t, uint32_t, std::string>> skippedItems_;
    std::set<std::string> unplayableLocalFiles_;  // for unplayableLocalDate_ only
    uint32_t unplayableLocalDate_ = 0;
    uint32_t lastPlaylistRefreshTick = 0;
    uint32_t lastHeartbeatTick = 0;
    uint32_t lastMaintenanceTick = 0;
    uint32_t lastUpdateCommandTick = 0;
    uint32_t lastMaintenanceDate = 0;
    std::string lastUpdateCommandKey;
    bool serverStopped = false;
    bool refreshRequested = false;
    bool exitAfterUpdateStage = true;
    bool heartbeatOffline = false;
    bool shouldSound_ = false;  // the playback status says something plays
    bool giveUpOnDeadOutput_ = false;
    bool outputGaveUp_ = false;
    platform::StopEvent* runStop_ = nullptr;  // Run's, while it runs
    std::string shownOutput_;            // the output's state as the status file last took it
    uint64_t shownLastAudibleTick_ = 0;  // and when
    ThreadAffinity thread_;
    AudioCueCache cueCache_;
    EventJournal journal_;
    CacheUsage cacheUsage_;
    // Ends the process after an unrecoverable duplicate login; tests put a recorder here.
    std::function<void(int code)> exitProcess_;
    UpdateCommandGuard updateGuard_;
    // The playing thread's attempts at items it could not prepare, by source.
    RetryBackoff prepareRetry_;
    // Joined by the destructor before anything it uses goes away.
    PreparationWorker preparation_;
    // Joined by the destructor; started with the point's run.
    LoudnessWorker loudness_;
    // The level each file last started at, by local path, for its journal events.
    std::map<std::string, PlayLevel> levels_;
    TwoDeckPlayer player;  // constructing it opens the playback device
    OutputWatch outputWatch_;
};

// Appends a local-music item for every playable file below `folder` (links are not followed
// into folders).
void AddMusicFiles(const std::string& folder, std::vector<PlaylistItem>& items);
// How long a local track plays before the next one starts: up to its StartNext point, else
// its whole length.
uint32_t LocalTrackLimitMs(const AudioCue& cue);

}  // namespace orv
