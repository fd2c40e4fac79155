/*
 * Runs the player in the foreground: loads the configuration, starts logging with the player
 * password registered as a secret, points the runtime status at its file, then runs the scheduler
 * until a termination signal sets the stop event.
 */
#include "app/ConsoleRole.h"

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "platform/StopEvent.h"
#include "platform/TerminationSignals.h"
#include "playout/Scheduler.h"
#include "status/RuntimeStatus.h"

namespace orv {

int RunConsole() {
    const AppConfig config = AppConfig::Load();
    Logger::Init(config.log_dir);
    Logger::AddSecret(config.player_password);

    RuntimeStatus status;
    status.SetStatusFile(config.RuntimeStatusPath());
    status.SetPoint(config.station_id, config.point_name);

    platform::StopEvent stop;
    // Set up before any other thread exists, so that only the watcher receives the signals.
    platform::TerminationSignals signals([&stop](int) { stop.Signal(); });
    if (!signals.ok()) {
        Logger::Error("Console mode could not install its stop signal handler");
        return 1;
    }
    Logger::Info("Console mode started");

    {
        // The scheduler lives in its own scope, so it is destroyed before 0 is returned.
        Scheduler scheduler(config, &status);
        scheduler.Run(stop);
    }
    return 0;
}

}  // namespace orv
