#pragma once

#include <memory>
#include <mutex>
#include <string>

// The window's hold on the player's services. The window runs as the signed-in user: starting
// installed services goes over the service manager (allowed to the player's group), installing
// needs administrator rights and goes through the elevated program.
namespace orv::ui {

class ServiceController {
public:
    virtual ~ServiceController() = default;

    enum class InstallResult {
        Started,         // installed, and both services run
        InstallFailed,
        NotStarted,      // installed, but the services did not start
        NoElevation,     // no way to ask for administrator rights here
        Refused,         // the administrator's password was not given
    };

    enum class Installation {
        NotInstalled,
        Masked,     // installed, but the administrator forbade starting it
        Installed,  // including a unit the manager could not read: a start tells
        Unknown,    // the manager could not be asked
    };
    virtual Installation QueryInstallation() = 0;
    // As the connect asks before installing: a masked unit is there, one never seen is not.
    bool IsInstalled() {
        const Installation found = QueryInstallation();
        return found == Installation::Installed || found == Installation::Masked;
    }
    virtual bool IsRunning() = 0;
    // Starts both installed services and waits until they run; true when both do.
    virtual bool Start() = 0;
    // Installs both services with automatic start, then stops and starts them.
    virtual InstallResult InstallAndStart() = 0;
    // Whether this session has the player's group, which writes the shared data folder, reads the
    // machine key and starts the services without a password. True where the group is missing.
    virtual bool SessionInPlayersGroup() = 0;
};

// The real services of this machine; `exePath` is the program that installs them.
std::unique_ptr<ServiceController> MakeSystemServiceController(const std::string& exePath);

// Implementations answer QueryInstallation and IsRunning from any thread at any time.

// One start or install at a time, so that the connect flow and the status panel's restart never
// start the services together.
class SerializedServices final : public ServiceController {
public:
    explicit SerializedServices(std::unique_ptr<ServiceController> inner) : inner_(std::move(inner)) {}
    Installation QueryInstallation() override;
    bool IsRunning() override;
    bool Start() override;
    InstallResult InstallAndStart() override;
    bool SessionInPlayersGroup() override;

private:
    std::mutex mutex_;  // held through each Start and InstallAndStart of inner_
    std::unique_ptr<ServiceController> inner_;
};

}  // namespace orv::ui
