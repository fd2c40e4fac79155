#include "app/UpdateServiceRole.h"

#include <cstdio>

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "platform/ServiceNotify.h"
#include "platform/TerminationSignals.h"
#include "platform/WakeEvent.h"

namespace orv {

int RunUpdateService() {
    if (!platform::StartedAsNotifyService()) {
        std::fprintf(stderr, "orvantis: --update-service runs only as the systemd service orvantis-updater.service\n");
        return 1;
    }
    platform::WakeEvent stop;
    // Before any other thread exists, so that only the watcher receives the signals.
    platform::TerminationSignals signals([&stop](int) {
        platform::NotifyServiceStopping();
        stop.Set();
    });
    const AppConfig config = AppConfig::Load();
    Logger::Init(config.log_dir);
    if (!signals.ok() || !stop.ok()) {
        Logger::Error("Update service could not set up its stop signal");
        return 1;
    }
    Logger::Info("Update service started");
    platform::NotifyServiceReady();
    // The worker (the update heartbeat, launching staged updates) comes with the updater.
    while (!stop.Wait(60000)) {
    }
    Logger::Info("Update service stopped");
    platform::NotifyServiceStopping();
    return 0;
}

}  // namespace orv
