#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/AppConfig.h"
#include "status/RuntimeStatus.h"
#include "ui/Autostart.h"
#include "ui/ServiceController.h"
#include "ui/StatusPanel.h"

// The connect flow: the typed point ID and password are checked with the server, the point's
// configuration is stored in the data INI and the services are made to run. It runs on a worker
// thread and tells the window what to show through a sink; every outcome ends in a hint.
namespace orv::ui {

inline constexpr int kAuthAttempts = 3;
inline constexpr uint64_t kAuthRetryMs = 1000;

// How the window stops a connect it no longer waits for. Whatever runs through RunUnlessCancelled
// happens wholly before or wholly after the Cancel, never across it.
class ConnectCancel {
public:
    // Cancels, then runs `then` (may be empty) before any later RunUnlessCancelled.
    void Cancel(const std::function<void()>& then);
    // Runs `fn` unless cancelled; false when cancelled.
    bool RunUnlessCancelled(const std::function<void()>& fn);
    bool cancelled() const;
    // Waits `ms` through the process clock; false when cancelled before or meanwhile.
    bool Wait(uint64_t ms);

private:
    mutable std::mutex mutex_;  // cancelled_, and held through Cancel's and RunUnlessCancelled's calls
    std::condition_variable changed_;
    bool cancelled_ = false;
};

// What the connect tells the window. Called on the worker thread; the window applies each on its
// own thread.
// The field a connect found wrong; the window puts the focus there.
enum class ConnectField { None, PointId, Password };

class ConnectSink {
public:
    virtual ~ConnectSink() = default;
    virtual void SetHint(const std::string& text) = 0;
    virtual void SetContacts(const Contacts& contacts) = 0;
    // The window's configuration from now on.
    virtual void SetConfig(const AppConfig& config) = 0;
    virtual void SetButtonText(const std::string& text) = 0;
    virtual void RefreshPanel() = 0;
    virtual void MarkFailedField(ConnectField field) = 0;
    // The connect went on to install or start the services (whatever came of it).
    virtual void ServicesTried() = 0;
};

struct ConnectRequest {
    std::string pointId;   // as typed
    std::string password;  // as typed; empty means the saved one
    bool autostart = false;
    bool administrator = false;  // installs (or updates) the services even when they are installed
    AppConfig config;
    std::string authUrl;
    std::string exePath;  // the program, as the hints' commands name it
};

struct ConnectContext {
    ConnectSink& sink;
    ServiceController& services;
    RuntimeStatus& status;  // the window's own view
    const DesktopEntries& entries;
    ConnectCancel& cancel;
    // Where the configuration is loaded again once the services are installed: they read the
    // system's data folder, which may not have existed when the window started.
    const ConfigEnvironment& environment;
};

void StartPlayer(const ConnectRequest& request, ConnectContext& context);

// Stores the point configuration in `config`'s data INI and makes the services run; false (with
// its own hint shown) when either failed. After an installation the window is given the
// configuration loaded again, which the services read too. `joinedGroup` is set when the
// installation added this session's user to the player's group, which applies from the next sign-in.
bool SaveConfigAndStartService(const AppConfig& config, const std::string& progress, bool autostart, bool administrator,
                               const std::string& exePath, ConnectContext& context, bool* joinedGroup = nullptr);

// "sudo PROGRAM --install-start 1", with the path quoted for the shell where it needs it.
std::string InstallCommand(const std::string& exePath);

}  // namespace orv::ui
