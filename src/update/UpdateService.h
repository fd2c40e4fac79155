#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/AppConfig.h"
#include "platform/WakeEvent.h"
#include "server/UpdateCommand.h"
#include "update/PendingUpdate.h"
#include "update/UpdateTrust.h"

// The update service's work: its own heartbeat, which receives update commands even while no
// one is signed in, staging what they name, and handing a due update to the updater.
namespace orv {

// The update service's exit code after it handed over to an updater: its unit counts it a success
// and restarts on it, so that an updater that gives up early leaves no service stopped.
inline constexpr int kUpdaterHandOverExitCode = 75;

// Who replaces the program: the player itself, or the package manager of a packaged install,
// which owns the program file and would overwrite (or be confused by) a self-update.
enum class UpdatesBy { Player, PackageManager };

// The status of an offer a packaged player leaves to the package manager.
inline constexpr const char* kPackageManagedStatus = "package_managed";

class UpdateWorker {
public:
    // `reload` gives the configuration afresh, so that a point connected later in the window is
    // picked up without a restart.
    UpdateWorker(std::function<AppConfig()> reload, UpdateTrust trust, UpdaterLauncher launch,
                 UpdatesBy updatesBy = UpdatesBy::Player);

    // First moves an older version's update state, removes what an interrupted update left and
    // hands a left probation to an updater; then once a second until `stop` is set: the
    // window's request, a due update, the heartbeat (a download ends soon after `stop`).
    // True when an updater was started (the service then ends and the updater restarts it).
    bool Run(const platform::WakeEvent& stop);

    // Posts the update heartbeat; acts on an update command or a log request in the reply.
    // False when nothing was sent or the server did not take it.
    bool SendUpdateHeartbeat(const std::function<bool()>& stopRequested = {});
    // Stages the update a reply names; true when one was staged. A packaged player stages
    // nothing and records the offer as kPackageManagedStatus.
    bool HandleUpdateCommand(const std::string& reply, const std::function<bool()>& stopRequested = {});
    // Hands a due update to the updater; true when it was started. After a failed start the next
    // try waits a minute: each try copies the whole program and logs a line.
    bool LaunchDueUpdate();

    const AppConfig& config() const { return config_; }

private:
    std::function<AppConfig()> reload_;
    UpdateTrust trust_;
    UpdaterLauncher launch_;
    UpdatesBy updatesBy_;
    AppConfig config_;
    UpdateCommandGuard guard_;
    std::optional<uint64_t> lastHeartbeatTick_;
    std::optional<uint64_t> lastFailedLaunchTick_;
};

}  // namespace orv
