#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// What the service manager knows of one service right now.
struct ServiceState {
    enum class Load {
        Loaded,
        NotFound,  // no unit of that name
        Masked,    // its unit is masked: it can neither start nor be enabled
        Broken,    // its unit file could not be read or holds a bad setting
    };
    enum class Activity { Running, Starting, Stopping, Stopped, Failed, Other };

    Load load = Load::NotFound;
    Activity activity = Activity::Stopped;
    bool enabled = false;  // starts with the system
    std::string unitFile;  // the file the manager loaded the unit from; empty when none
};

// The system's service manager, as installing and controlling the player's services needs it.
// Services are named without a suffix ("orvantis"). No call waits for a start or stop to finish.
// Not for concurrent use: one thread at a time.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // nullopt when the manager cannot be asked.
    virtual std::optional<ServiceState> Query(const std::string& service) = 0;
    // Queue a start or stop, replacing whatever was queued for the service.
    virtual bool Start(const std::string& service) = 0;
    virtual bool Stop(const std::string& service) = 0;
    // Whether the service starts with the system (its unit file's [Install] section).
    virtual bool Enable(const std::string& service) = 0;
    virtual bool Disable(const std::string& service) = 0;
    // Runs `argv` (an absolute program path first) as root in a one-off service of its own, outside
    // the caller's: stopping the caller's service does not end it. Its sandbox is the update
    // service's: the system read-only but for /var, /run and `writablePaths`, no home folders,
    // private /tmp and devices, and of root's powers only ending and looking into other users'
    // processes and writing their files. False, with the manager's reason in `error`, when it
    // could not be started, also when a run of that name is still going on. The services named in
    // `onFailure` are started when the run fails (a failing exit code, or killed).
    virtual bool StartTransient(const std::string& service, const std::vector<std::string>& argv,
                                const std::vector<std::string>& writablePaths, std::string& error,
                                const std::vector<std::string>& onFailure = {}) = 0;
    // Removes a mask, lasting or until reboot.
    virtual bool Unmask(const std::string& service) = 0;
    // Reads all unit files again; changes to them take effect only after this.
    virtual bool Reload() = 0;
    // The manager's version as it reports it ("252.19-1~deb12u1"); empty when it cannot be asked.
    virtual std::string VersionText() = 0;

    // The service's unit file in the administrator's unit folder.
    virtual std::string UnitFilePath(const std::string& service) const = 0;
    // True when something (a file, or a mask's link) sits at UnitFilePath.
    virtual bool HasUnitFile(const std::string& service) = 0;
    // Replaces the unit file as a whole (mode 0644).
    virtual bool WriteUnitFile(const std::string& service, std::string_view text) = 0;
    virtual bool RemoveUnitFile(const std::string& service) = 0;
};

// The machine's service manager over the system bus, its unit files in `unitDir`; nullptr when
// the machine was not booted with it or its bus cannot be reached.
std::unique_ptr<ServiceManager> ConnectSystemServiceManager(const std::string& unitDir = "/etc/systemd/system");

}  // namespace orv::platform
