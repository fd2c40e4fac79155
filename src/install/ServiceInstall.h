#pragma once

#include <cstdint>
#include <string>

#include "platform/ServiceManager.h"

// Registering, repairing, removing, starting and stopping the player's services. Every operation
// is a short sequence over the service manager that returns a bool and prints or logs nothing;
// the caller decides what to say. Waits go through the process clock.
namespace orv {

inline constexpr uint64_t kServicePollMs = 250;
// A stop wait gives up once more than this has passed.
inline constexpr uint64_t kServiceStopWaitMs = 10000;
// A start wait still counts a check at exactly this.
inline constexpr uint64_t kServiceStartWaitMs = 15000;
inline constexpr int kServiceRecreateAttempts = 20;

// One service, by name. `exePath` is the program the service runs.

// Writes the unit file (command line, restart policy) and the start type: automatic start is
// "enabled", on demand "disabled". A unit the manager will not take as written (masked, shadowed,
// unreadable) is stopped, cleared away and written again.
bool InstallNamedService(platform::ServiceManager& manager, const std::string& service, const std::string& exePath,
                         bool autoStart);
// Asks the service to stop, without waiting, and deletes its unit file.
bool UninstallNamedService(platform::ServiceManager& manager, const std::string& service);
// True when the service runs within the start wait.
bool StartNamedService(platform::ServiceManager& manager, const std::string& service);
// True when the manager knows the service, whether or not it stopped within the stop wait.
bool StopNamedService(platform::ServiceManager& manager, const std::string& service);
bool WaitNamedServiceRunning(platform::ServiceManager& manager, const std::string& service, uint64_t timeoutMs);
bool IsNamedServiceRunning(platform::ServiceManager& manager, const std::string& service);
// Failed, or being started again after a failure; a service stopped on purpose is not failing.
bool IsNamedServiceFailing(platform::ServiceManager& manager, const std::string& service);

// The pair. Both services are always attempted.

// Playback, then update service, with the same start type; true only when both succeeded.
bool InstallAllServices(platform::ServiceManager& manager, const std::string& exePath, bool autoStart);
// Update, then playback service; true when either was deleted.
bool UninstallAllServices(platform::ServiceManager& manager);
// Update, then playback service; true only when both run.
bool StartInstalledServices(platform::ServiceManager& manager);
// Playback, then update service; true when the manager knew either.
bool StopInstalledServices(platform::ServiceManager& manager);
bool IsInstalledServiceRunning(platform::ServiceManager& manager);
// Either service failing.
bool IsAnyInstalledServiceFailing(platform::ServiceManager& manager);
// Changes only the playback service's start type; the update service keeps its own.
bool SetInstalledServiceAutoStart(platform::ServiceManager& manager, bool autoStart);
// False when it cannot be read.
bool IsInstalledServiceAutoStart(platform::ServiceManager& manager);

// The playback service alone; InstallService installs it to start on demand.
bool InstallService(platform::ServiceManager& manager, const std::string& exePath);
bool UninstallService(platform::ServiceManager& manager);
bool StartInstalledService(platform::ServiceManager& manager);
bool StopInstalledService(platform::ServiceManager& manager);
bool WaitInstalledServiceRunning(platform::ServiceManager& manager, uint64_t timeoutMs);

}  // namespace orv
