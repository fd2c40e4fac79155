#include "app/UpdateServiceRole.h"

#include "app/NotifyService.h"
#include "core/Logger.h"

namespace orv {

int RunUpdateService() {
    return RunNotifyService("--update-service", "orvantis-updater.service", "Update service",
                            "Update service started", [](const AppConfig&, const platform::WakeEvent& stop) {
                                // The worker (the update heartbeat, launching staged updates)
                                // comes with the updater.
                                while (!stop.Wait(60000)) {
                                }
                                Logger::Info("Update service stopped");
                            });
}

}  // namespace orv
