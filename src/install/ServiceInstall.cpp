#include "install/ServiceInstall.h"

#include "install/ServiceUnits.h"
#include "platform/Clock.h"

namespace orv {

namespace {

using platform::ServiceManager;
using platform::ServiceState;

bool Known(const std::optional<ServiceState>& state) {
    return state && state->load != ServiceState::Load::NotFound;
}

bool Stopped(const ServiceState& state) {
    return state.activity == ServiceState::Activity::Stopped || state.activity == ServiceState::Activity::Failed;
}

bool SetStartType(ServiceManager& manager, const std::string& service, bool autoStart) {
    return autoStart ? manager.Enable(service) : manager.Disable(service);
}

// The manager runs the unit from the file we wrote, not from a mask or a copy elsewhere that
// takes precedence.
bool TakenAsWritten(ServiceManager& manager, const std::string& service) {
    const auto state = manager.Query(service);
    return state && state->load == ServiceState::Load::Loaded && state->unitFile == manager.UnitFilePath(service);
}

enum class Written { Taken, NotTaken, Failed };

// Writes the unit file, sets its start type and reloads the manager (enabling reads the file on
// disk, so it needs no reload first); Taken when the manager then runs the unit from that file.
Written WriteUnit(ServiceManager& manager, const std::string& service, const std::string& unitText, bool autoStart) {
    if (!manager.WriteUnitFile(service, unitText)) return Written::Failed;
    const bool startTypeSet = SetStartType(manager, service, autoStart);
    if (!manager.Reload()) return Written::Failed;
    return startTypeSet && TakenAsWritten(manager, service) ? Written::Taken : Written::NotTaken;
}

// Polls until the service has stopped, the manager cannot be asked, or the stop wait is over.
void WaitStopped(ServiceManager& manager, const std::string& service) {
    platform::Clock& clock = platform::CurrentClock();
    const uint64_t start = clock.TickMs();
    for (;;) {
        const auto state = manager.Query(service);
        if (!state || Stopped(*state) || clock.TickMs() - start > kServiceStopWaitMs) return;
        clock.SleepMs(kServicePollMs);
    }
}

// The registration could not be brought up to date in place: stop the service, clear away its
// unit (and any mask), then write it afresh until the manager takes it.
bool ReplaceService(ServiceManager& manager, const std::string& service, const std::string& unitText, bool autoStart) {
    if (Known(manager.Query(service))) {
        manager.Stop(service);
        WaitStopped(manager, service);
    }
    manager.Unmask(service);
    manager.RemoveUnitFile(service);
    manager.Reload();
    for (int attempt = 1;; ++attempt) {
        const Written written = WriteUnit(manager, service, unitText, autoStart);
        if (written != Written::NotTaken) return written == Written::Taken;
        if (attempt == kServiceRecreateAttempts) return false;
        platform::CurrentClock().SleepMs(kServicePollMs);
    }
}

}  // namespace

bool InstallNamedService(ServiceManager& manager, const std::string& service, const std::string& exePath,
                         bool autoStart) {
    const auto unitText = ServiceUnitText(service, exePath, SystemdHasRestartBackoff(manager.VersionText()));
    if (!unitText) return false;
    const Written written = WriteUnit(manager, service, *unitText, autoStart);
    if (written != Written::NotTaken) return written == Written::Taken;
    return ReplaceService(manager, service, *unitText, autoStart);
}

bool UninstallNamedService(ServiceManager& manager, const std::string& service) {
    if (!manager.HasUnitFile(service)) return false;
    manager.Stop(service);
    // While the file is there: its [Install] section names the links to remove.
    manager.Disable(service);
    const bool deleted = manager.RemoveUnitFile(service);
    // The manager forgets the unit once it has stopped.
    manager.Reload();
    return deleted;
}

bool StartNamedService(ServiceManager& manager, const std::string& service) {
    const auto state = manager.Query(service);
    if (!Known(state)) return false;
    if (state->activity != ServiceState::Activity::Running && !manager.Start(service)) return false;
    return WaitNamedServiceRunning(manager, service, kServiceStartWaitMs);
}

bool StopNamedService(ServiceManager& manager, const std::string& service) {
    if (!Known(manager.Query(service))) return false;
    manager.Stop(service);  // a service that is not running has nothing to stop
    WaitStopped(manager, service);
    return true;
}

bool WaitNamedServiceRunning(ServiceManager& manager, const std::string& service, uint64_t timeoutMs) {
    platform::Clock& clock = platform::CurrentClock();
    const uint64_t start = clock.TickMs();
    while (clock.TickMs() - start <= timeoutMs) {
        if (IsNamedServiceRunning(manager, service)) return true;
        clock.SleepMs(kServicePollMs);
    }
    return false;
}

bool IsNamedServiceRunning(ServiceManager& manager, const std::string& service) {
    const auto state = manager.Query(service);
    return Known(state) && state->activity == ServiceState::Activity::Running;
}

bool IsNamedServiceFailing(ServiceManager& manager, const std::string& service) {
    const auto state = manager.Query(service);
    using Activity = ServiceState::Activity;
    return state && (state->activity == Activity::Failed || state->activity == Activity::Starting);
}

bool InstallAllServices(ServiceManager& manager, const std::string& exePath, bool autoStart) {
    const bool playback = InstallNamedService(manager, kPlaybackServiceName, exePath, autoStart);
    const bool update = InstallNamedService(manager, kUpdateServiceName, exePath, autoStart);
    return playback && update;
}

bool UninstallAllServices(ServiceManager& manager) {
    const bool update = UninstallNamedService(manager, kUpdateServiceName);
    const bool playback = UninstallNamedService(manager, kPlaybackServiceName);
    return update || playback;
}

bool StartInstalledServices(ServiceManager& manager) {
    const bool update = StartNamedService(manager, kUpdateServiceName);
    const bool playback = StartNamedService(manager, kPlaybackServiceName);
    return update && playback;
}

bool StopInstalledServices(ServiceManager& manager) {
    const bool playback = StopNamedService(manager, kPlaybackServiceName);
    const bool update = StopNamedService(manager, kUpdateServiceName);
    return playback || update;
}

bool IsInstalledServiceRunning(ServiceManager& manager) { return IsNamedServiceRunning(manager, kPlaybackServiceName); }

bool IsAnyInstalledServiceFailing(ServiceManager& manager) {
    return IsNamedServiceFailing(manager, kPlaybackServiceName) || IsNamedServiceFailing(manager, kUpdateServiceName);
}

bool SetInstalledServiceAutoStart(ServiceManager& manager, bool autoStart) {
    if (!manager.HasUnitFile(kPlaybackServiceName)) return false;
    // The reload lets the manager report the new start type at once.
    return SetStartType(manager, kPlaybackServiceName, autoStart) && manager.Reload();
}

bool IsInstalledServiceAutoStart(ServiceManager& manager) {
    const auto state = manager.Query(kPlaybackServiceName);
    return Known(state) && state->enabled;
}

bool InstallService(ServiceManager& manager, const std::string& exePath) {
    return InstallNamedService(manager, kPlaybackServiceName, exePath, false);
}
bool UninstallService(ServiceManager& manager) { return UninstallNamedService(manager, kPlaybackServiceName); }
bool StartInstalledService(ServiceManager& manager) { return StartNamedService(manager, kPlaybackServiceName); }
bool StopInstalledService(ServiceManager& manager) { return StopNamedService(manager, kPlaybackServiceName); }
bool WaitInstalledServiceRunning(ServiceManager& manager, uint64_t timeoutMs) {
    return WaitNamedServiceRunning(manager, kPlaybackServiceName, timeoutMs);
}

}  // namespace orv
