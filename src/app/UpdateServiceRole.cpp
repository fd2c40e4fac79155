#include "app/UpdateServiceRole.h"

#include "core/Logger.h"
#include "install/NotifyService.h"
#include "update/UpdateService.h"

namespace orv {

int RunUpdateService() {
    return RunNotifyService("--update-service", "orvantis-updater.service", "Update service",
                            "Update service started", [](const AppConfig&, const platform::WakeEvent& stop) {
                                UpdateWorker worker([] { return AppConfig::Load(); }, UpdateTrust::OfThisMachine(),
                                                    TransientServiceLauncher());
                                // An updater that took over starts the service again when done.
                                if (!worker.Run(stop)) Logger::Info("Update service stopped");
                            });
}

}  // namespace orv
