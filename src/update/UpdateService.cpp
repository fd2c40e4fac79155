/*
 * Runs the update service's loop for one UpdateWorker, which keeps the configuration, the command
 * guard and two tick stamps between calls. Run first does one-time cleanup and may hand over to an
 * updater at once. Then, once a second, it takes the window's request, tries a due launch and
 * sends a heartbeat each interval. A heartbeat reloads the configuration, posts figures and
 * status, and passes the reply to HandleUpdateCommand, which either stages through StageUpdate or,
 * for a packaged install, only records the offer.
 */
#include "update/UpdateService.h"

#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "media/CacheNames.h"
#include "net/HttpTransport.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "server/DiagnosticLogs.h"
#include "server/Heartbeat.h"
#include "server/UpdateStatus.h"
#include "update/PendingUpdate.h"
#include "update/UpdateStaging.h"

namespace orv {

namespace {
constexpr uint64_t kWorkerPollMs = 1000;
constexpr uint64_t kLaunchRetryMs = 60000;
}

UpdateWorker::UpdateWorker(std::function<AppConfig()> reload, UpdateTrust trust, UpdaterLauncher launch,
                           UpdatesBy updatesBy)
    : reload_(std::move(reload)),
      trust_(std::move(trust)),
      launch_(std::move(launch)),
      updatesBy_(updatesBy),
      config_(reload_()) {}

// Cleanup comes before the loop, so the loop never sees an older version's state or an interrupted
// update's leftovers.
bool UpdateWorker::Run(const platform::WakeEvent& stop) {
    MigrateUpdateState(config_);
    CleanupStalePendingUpdate(config_);
    RemoveLeftoverUpdaterCopies(config_, ExePath());
    if (updatesBy_ == UpdatesBy::PackageManager) {
        DropSelfUpdateNotes(config_);
    } else if (LaunchLeftProbation(config_, launch_)) {
        return true;
    }
    const auto stopRequested = [&stop] { return stop.IsSet(); };
    // The interval as loaded at the start, as the playback service's heartbeat keeps its own.
    const uint64_t intervalMs = uint64_t(std::max(config_.heartbeat_seconds, 1)) * 1000;
    // Wait returns true once `stop` is set, which ends the loop with false: no updater was
    // started.
    while (!stop.Wait(kWorkerPollMs)) {
        if (updatesBy_ == UpdatesBy::Player) TakeWindowUpdateRequest(config_);
        if (LaunchDueUpdate()) {
            Logger::Info("Update service launched pending updater and will stop for replacement");
            return true;
        }
        const uint64_t now = platform::CurrentClock().TickMs();
        // With no earlier heartbeat one is sent on the first pass; with heartbeat_seconds 30, the
        // next goes once 30000 ms of ticks have passed.
        if (!lastHeartbeatTick_ || now - *lastHeartbeatTick_ >= intervalMs) {
            lastHeartbeatTick_ = now;
            SendUpdateHeartbeat(stopRequested);
        }
    }
    return false;
}

bool UpdateWorker::LaunchDueUpdate() {
    if (updatesBy_ == UpdatesBy::PackageManager) return false;
    const uint64_t now = platform::CurrentClock().TickMs();
    // A failed start at tick 10000 makes every call before tick 70000 return false without trying.
    if (lastFailedLaunchTick_ && now - *lastFailedLaunchTick_ < kLaunchRetryMs) return false;
    switch (orv::LaunchDueUpdate(config_, launch_)) {
        case LaunchOutcome::Started:
            return true;
        case LaunchOutcome::Failed:
            lastFailedLaunchTick_ = now;
            return false;
        case LaunchOutcome::NothingDue:
            return false;
    }
    // Reached only for a value outside the three outcomes.
    return false;
}

bool UpdateWorker::SendUpdateHeartbeat(const std::function<bool()>& stopRequested) {
    // The reloaded configuration replaces config_, so the loop's later window and launch steps use
    // it too.
    config_ = reload_();
    if (config_.heartbeat_url.empty() || config_.station_id.empty()) return false;
    UpdaterFigures figures;
    figures.dataBytes = DirectorySizeBytes(config_.data_dir);
    // Free space that cannot be read is sent as 0.
    figures.freeBytes = platform::DiskFreeBytes(config_.cache_dir).value_or(0);
    figures.cachedSongs = CountDecodableAudioFiles(config_.CategoryDir("music"));
    const HttpReply reply =
        PostJson(config_.heartbeat_url, UpdaterHeartbeatJson(config_, figures, UpdateStatusJson(config_)), stopRequested);
    if (!reply.ok()) {
        Logger::Error("Update heartbeat failed: " + config_.heartbeat_url);
        return false;
    }
    HandleUpdateCommand(reply.body, stopRequested);
    // The same reply body is read a second time for a log request, after any update command was
    // handled.
    if (ReadServerCommands(reply.body).logs) UploadDiagnosticLogs(config_, stopRequested);
    return true;
}

bool UpdateWorker::HandleUpdateCommand(const std::string& reply, const std::function<bool()>& stopRequested) {
    const auto command = ReadUpdateCommand(reply);
    if (!command) return false;
    if (command->url.empty()) {
        Logger::Error("Update command ignored: updateUrl is empty");
        return false;
    }
    // A version the guard does not admit at this tick is neither staged nor recorded.
    if (!guard_.Admit(command->version, platform::CurrentClock().TickMs())) return false;
    if (updatesBy_ == UpdatesBy::PackageManager) {
        Logger::Info("Player update " + command->version + " offered; this player is installed by its package, " +
                     "so it is updated by the package manager and nothing is staged");
        WriteUpdateStatus(config_, kPackageManagedStatus, command->version, "");
        return false;
    }
    return StageUpdate(config_, *command, trust_, stopRequested) == StageResult::Staged;
}

}  // namespace orv
