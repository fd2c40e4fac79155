#include "app/UpdateServiceRole.h"

#include "core/Logger.h"
#include "core/Paths.h"
#include "install/NotifyService.h"
#include "install/PackagedInstall.h"
#include "install/ServiceUnits.h"
#include "update/UpdateService.h"

namespace orv {

int RunUpdateService() {
    return RunNotifyService(
        "--update-service", "orvantis-updater.service", "Update service", "Update service started",
        [](const AppConfig&, const platform::WakeEvent& stop) {
            // A self-managed copy run by units of its own updates itself even beside the package.
            const bool packaged = ExePath() == kPackagedProgramPath && ServicesArePackaged(PackageUnitFolders());
            UpdateWorker worker([] { return AppConfig::Load(); }, UpdateTrust::OfThisMachine(),
                                TransientServiceLauncher({kPlaybackServiceName, kUpdateServiceName}),
                                packaged ? UpdatesBy::PackageManager : UpdatesBy::Player);
            if (!worker.Run(stop)) {
                Logger::Info("Update service stopped");
                return 0;
            }
            // An exit systemd restarts: should the updater give up before it stops this service,
            // the service comes back by itself.
            return kUpdaterHandOverExitCode;
        });
}

}  // namespace orv
