/*
 * Runs the scheduler's own thread: Run rebinds the thread check, recovers the event journal, asks
 * whether the player may start, and then either idles (start denied, or no station id) or enters
 * RunPlaying. RunPlaying repeats one-second passes. Each pass writes progress, watches the output,
 * refreshes playlists and runs maintenance when due, updates stats, sends a heartbeat and flushes
 * events. It then either holds still while the server has stopped playback or hands control to
 * PlayoutLoop. Timers are 32-bit millisecond ticks compared by unsigned subtraction, and a stored
 * tick of 0 counts as "never done".
 */
#include <algorithm>
#include <utility>

#include "core/Logger.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "playout/Scheduler.h"
#include "server/PlaybackEvents.h"
#include "status/AgentProgress.h"
#include "status/StatusWords.h"

namespace orv {

namespace {
// The pause between playing passes, and also the shortest wait IdleWaitMs gives.
constexpr uint64_t kIdlePassMs = 1000;
// The longest a pass waits with nothing to play: the progress tick is written every 5 s.
constexpr uint64_t kLongestIdleWaitMs = 5000;
// One hour: the date is looked at no more often than this, so cleanup starts within an hour of a
// new day.
constexpr uint32_t kMaintenanceCheckMs = 3600000;
// The status file gets the last-audible time at least this often, even when nothing changes.
constexpr uint64_t kLastAudibleEveryMs = 60000;

uint32_t Tick32() { return uint32_t(platform::CurrentClock().TickMs()); }
}  // namespace

// Uses the system audio device and sink monitor; the other constructor lets a caller pass its own.
Scheduler::Scheduler(const AppConfig& cfg, RuntimeStatus* status)
    : Scheduler(cfg, status, platform::CreateSystemAudioDevice(), platform::CreateOutputSinkMonitor()) {}

// downloader, preparation_ and the CacheRoom share one DownloadClaims and one CacheRoom. Members
// initialise in declaration order, so those pointers and player must be declared before the
// members that take them.
Scheduler::Scheduler(const AppConfig& cfg, RuntimeStatus* status, std::unique_ptr<platform::AudioDevice> device,
                     std::unique_ptr<platform::OutputSinkMonitor> sink)
    : config(cfg),
      downloadClaims_(std::make_shared<DownloadClaims>()),
      cacheRoom_(std::make_shared<CacheRoom>(cfg)),
      downloader(cfg, [logDir = cfg.log_dir] { UpdateAgentProgress(logDir); }, downloadClaims_, nullptr, cacheRoom_),
      runtimeStatus(status),
      journal_(EventJournal::PathFor(cfg.log_dir)),
      cacheUsage_(cfg),
      exitProcess_([](int code) { platform::ExitProcessNow(code); }),
      preparation_(cfg, downloadClaims_, cacheRoom_),
      loudness_(LoudnessOptionsFor(cfg)),
      player(std::move(device)),
      outputWatch_(player, std::move(sink)) {}

Scheduler::~Scheduler() = default;

void Scheduler::SetExitAfterUpdateStage(bool exit) {
    thread_.Check();
    exitAfterUpdateStage = exit;
}

// Only matters in WatchOutput while Run is active, because runStop_ is set only then.
void Scheduler::SetGiveUpOnDeadOutput(bool giveUp) {
    thread_.Check();
    giveUpOnDeadOutput_ = giveUp;
}

bool Scheduler::OutputGaveUp() const {
    thread_.Check();
    return outputGaveUp_;
}

// Called on every pass, idle ones included, so the progress tick and output checks continue when
// nothing plays.
void Scheduler::Progress() {
    UpdateAgentProgress(config.log_dir);
    WatchOutput();
}

void Scheduler::WatchOutput() {
    // shouldSound_ tells the watch whether silence is expected right now.
    const OutputWatch::Change change = outputWatch_.Check(shouldSound_);
    if (change.lostReason) QueueLifecycleEvent(journal::kOutputLost, journal::kOffline, *change.lostReason);
    if (change.restored) {
        QueueLifecycleEvent(journal::kOutputRestored, journal::kOnline, journal::reason::kOutputRestored);
    }
    if (change.giveUp) {
        // Signalling the stop event makes the loop's next Wait return something other than
        // TimedOut, so Run unwinds and OutputGaveUp reports why.
        if (giveUpOnDeadOutput_ && runStop_) {
            Logger::Error("Audio output still silent after restarting the sound system; ending for a fresh agent");
            outputGaveUp_ = true;
            runStop_->Signal();
        } else {
            Logger::Error("Audio output still silent after restarting the sound system");
        }
    }
    if (!runtimeStatus) return;
    // The time of the last sound moves on with every block while all is well: the file takes it
    // once a minute, and at once whenever the state changes.
    const AudioOutputReport& report = outputWatch_.Report();
    const uint64_t now = platform::CurrentClock().TickMs();
    // The status is written on every change of output state and otherwise at most once per 60,000
    // ms.
    if (report.output != shownOutput_ || now - shownLastAudibleTick_ >= kLastAudibleEveryMs) {
        shownOutput_ = report.output;
        shownLastAudibleTick_ = now;
        runtimeStatus->SetAudioOutput(report.output, report.lastAudibleAt);
    }
}

void Scheduler::SetPlayback(const std::string& status, const std::string& nowPlaying) {
    // Only playing and fallback music count as meant to sound; any other status makes silence
    // expected.
    shouldSound_ = status == status::kPlaying || status == status::kFallbackMusic;
    if (runtimeStatus) runtimeStatus->SetPlayback(status, nowPlaying);
}

// With housekeeping, the wait shrinks to the time left before the next heartbeat or refresh,
// within 1000 to 5000 ms. Example: heartbeat every 30 s, last sent 28.5 s ago, gives 1500; an
// overdue refresh gives 0, raised to 1000.
uint64_t Scheduler::IdleWaitMs(bool housekeeping) const {
    if (!housekeeping) return kLongestIdleWaitMs;
    const uint32_t now = Tick32();
    auto until = [now](uint32_t last, int32_t seconds) -> uint64_t {
        const uint32_t since = now - last;
        // A negative setting is treated as 0, so that task counts as due at once.
        const uint32_t period = uint32_t(std::max(seconds, 0)) * 1000u;
        return since >= period ? 0 : period - since;
    };
    uint64_t wait = kLongestIdleWaitMs;
    if (lastHeartbeatTick != 0) wait = std::min(wait, until(lastHeartbeatTick, config.heartbeat_seconds));
    if (lastPlaylistRefreshTick != 0) wait = std::min(wait, until(lastPlaylistRefreshTick, config.refresh_seconds));
    // Never more often than the playing passes.
    return std::max(wait, kIdlePassMs);
}

void Scheduler::IdleUntilStopped(platform::StopEvent& stop) {
    // Each timeout still writes progress and stats, so the agent shows as alive while nothing
    // plays.
    while (stop.Wait(IdleWaitMs()) == platform::WaitResult::TimedOut) {
        Progress();
        UpdateLocalStats();
    }
}

void Scheduler::Run(platform::StopEvent& stop) {
    // From here on, the thread checks in the other methods accept the thread calling Run.
    thread_.Rebind();
    runStop_ = &stop;
    SetAgentProgressThread();
    Logger::Info("Scheduler started");
    // The journal is recovered before anything can queue an event.
    journal_.Recover();

    // Denied stops playback and idles. StoppedByServer still enters the playing loop, but with
    // serverStopped set, so each pass stays silent.
    const StartupAnswer permission = CheckStartupPermission();
    if (permission == StartupAnswer::Denied) {
        player.StopAll();
        if (runtimeStatus) {
            runtimeStatus->SetConnection(true);
            runtimeStatus->SetPlayback(status::kStopped, "");
        }
        Logger::Error("Server denied player startup");
        IdleUntilStopped(stop);
    } else {
        if (permission == StartupAnswer::StoppedByServer) {
            serverStopped = true;
            Logger::Info("Server startup state: stopped");
        }
        // Without a station id there is nothing to fetch, so the status says "not configured" and
        // the thread only idles.
        if (config.station_id.empty()) {
            if (runtimeStatus) {
                runtimeStatus->SetPoint("", "");
                runtimeStatus->SetConnection(false);
                runtimeStatus->SetPlayback(status::kNotConfigured, "");
            }
            Logger::Info("Scheduler waiting for point configuration");
            IdleUntilStopped(stop);
        } else {
            RunPlaying(stop);
        }
    }
    // Cleared so WatchOutput can no longer signal an event that belongs to a finished Run.
    runStop_ = nullptr;
    Logger::Info("Scheduler stopped");
}

void Scheduler::RunPlaying(platform::StopEvent& stop) {
    QueueLifecycleEvent("player_started", "online", "service_start");
    if (config.loudness.enabled) loudness_.Start();
    Progress();
    // Refreshing here sets lastPlaylistRefreshTick, so the first pass's RefreshPlaylistsIfDue does
    // not fetch again.
    RefreshPlaylists();
    // The first pass runs at once, so that playback starts without an idle second.
    for (bool first = true; first || stop.Wait(kIdlePassMs) == platform::WaitResult::TimedOut; first = false) {
        Progress();
        RefreshPlaylistsIfDue();
        RunMaintenanceIfDue();
        UpdateLocalStats();
        MaybeSendHeartbeat(serverStopped ? "stopped" : "online", nullptr, 0);
        FlushPlaybackEvents();
        if (serverStopped) {
            player.StopAll();
            SetPlayback(status::kStopped, "");
            // While stopped by the server, each pass also waits until the next heartbeat or
            // refresh is near.
            stop.Wait(IdleWaitMs());
        } else {
            PlayoutLoop(stop);
        }
    }
    // The stop events are queued and flushed before the player stops.
    QueueLifecycleEvent("player_stopped", "stopped", "service_stop");
    FlushPlaybackEvents();
    player.StopAll();
}

// Empty credentials play without asking. A station id that is not 9 characters, or a password that
// is not 7, is denied. A saved session is reused. Only otherwise does it authenticate.
StartupAnswer Scheduler::CheckStartupPermission() {
    thread_.Check();
    if (config.station_id.empty() || config.player_password.empty()) {
        Logger::Info("Startup auth skipped: saved point id or password is empty");
        return StartupAnswer::Play;
    }
    if (config.player_password.size() != 7 || config.station_id.size() != 9) {
        Logger::Error("Startup auth denied: saved point id or password has invalid format");
        return StartupAnswer::Denied;
    }
    if (!config.player_session_id.empty()) {
        Logger::Info("Startup auth skipped: reusing saved player session");
        return StartupAnswer::Play;
    }
    return AuthenticateAndUpdateSession("Startup auth");
}

// After midnight, before a refresh, yesterday's "tomorrow" playlist carries today's date and is
// used. nullptr when no playlist with items matches the date.
const Playlist* Scheduler::CurrentPlaylist() const {
    thread_.Check();
    const uint32_t today = DateKey(platform::CurrentClock().LocalNow());
    if (todayPlaylist.date == today && !todayPlaylist.items.empty()) return &todayPlaylist;
    if (tomorrowPlaylist.date == today && !tomorrowPlaylist.items.empty()) return &tomorrowPlaylist;
    return nullptr;
}

bool Scheduler::PlaylistRefreshDue() const {
    // Strictly more than the period: with refresh_seconds 300, a refresh is due once more than
    // 300000 ms have passed.
    return lastPlaylistRefreshTick == 0 || Tick32() - lastPlaylistRefreshTick > uint32_t(config.refresh_seconds) * 1000u;
}

void Scheduler::RefreshPlaylistsIfDue() {
    thread_.Check();
    if (PlaylistRefreshDue()) RefreshPlaylists();
}

void Scheduler::RunMaintenanceIfDue() {
    thread_.Check();
    const uint32_t now = Tick32();
    if (lastMaintenanceTick != 0 && now - lastMaintenanceTick < kMaintenanceCheckMs) return;
    lastMaintenanceTick = now;
    const uint32_t today = DateKey(platform::CurrentClock().LocalNow());
    // The hourly check runs cleanup only when the date key differs from the last one cleaned.
    if (today == lastMaintenanceDate) return;
    lastMaintenanceDate = today;
    CleanupUnusedMedia();
}

}  // namespace orv
