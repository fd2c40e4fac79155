/*
 * Manages services whose unit files a package owns. It detects that ownership from files in the
 * package unit folders and then only changes start types through the ServiceManager, never
 * touching unit files. SetStartType handles the masked case, and the public functions apply it to
 * one or both services followed by a reload. ShadowingUnitFiles reports units at the manager's own
 * unit path that override the package's.
 */
#include "install/PackagedInstall.h"

#include "core/Paths.h"
#include "install/ServiceInstall.h"
#include "install/ServiceUnits.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

using platform::ServiceState;

constexpr const char* kServices[] = {kPlaybackServiceName, kUpdateServiceName};

bool SetStartType(platform::ServiceManager& manager, const std::string& service, bool autoStart) {
    const auto state = manager.Query(service);
    // No answer, or a unit that is not found, gives false, so a missing service is never reported
    // as set.
    if (!state || state->load == ServiceState::Load::NotFound) return false;
    if (state->load == ServiceState::Load::Masked) {
        // Masked is off already, and stays so until an administrator's "on" lifts it.
        if (!autoStart) return true;
        if (!manager.Unmask(service)) return false;
    }
    return autoStart ? manager.Enable(service) : manager.Disable(service);
}

}  // namespace

std::vector<std::string> PackageUnitFolders() { return {"/usr/lib/systemd/system", "/lib/systemd/system"}; }

bool ServicesArePackaged(const std::vector<std::string>& unitFolders) {
    for (const char* service : kServices) {
        bool found = false;
        for (const auto& folder : unitFolders) {
            // Each service must be a regular file in some folder, not necessarily the same folder
            // for both.
            const auto info = platform::Stat(CombinePath(folder, std::string(service) + ".service"));
            if (info && info->isRegular) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool SetPackagedStartType(platform::ServiceManager& manager, bool autoStart) {
    // Both services are tried before the results are combined, so a playback failure does not skip
    // the update service, and the reload runs whatever they returned.
    const bool playback = SetStartType(manager, kPlaybackServiceName, autoStart);
    const bool update = SetStartType(manager, kUpdateServiceName, autoStart);
    return manager.Reload() && playback && update;
}

bool SetPackagedAutoStart(platform::ServiceManager& manager, bool autoStart) {
    // The && skips the reload when the start type could not be changed.
    return SetStartType(manager, kPlaybackServiceName, autoStart) && manager.Reload();
}

bool StopAndDisablePackagedServices(platform::ServiceManager& manager) {
    // Its result is ignored: disabling goes ahead even when stopping failed.
    StopInstalledServices(manager);
    return SetPackagedStartType(manager, false);
}

std::vector<std::string> ShadowingUnitFiles(platform::ServiceManager& manager) {
    std::vector<std::string> found;
    for (const char* service : kServices) {
        // A mask sits there too, but is no unit: the start type unmasks it.
        const auto state = manager.Query(service);
        // Only a loaded unit counts, and only when its file is the one the manager's UnitFilePath
        // gives for that service.
        if (state && state->load == ServiceState::Load::Loaded && state->unitFile == manager.UnitFilePath(service)) {
            found.push_back(state->unitFile);
        }
    }
    return found;
}

}  // namespace orv
