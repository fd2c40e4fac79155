#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/AppConfig.h"
#include "helpers/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/ServiceController.h"

namespace orv::test {

// Services that do what the test says and remember what they were asked. Any thread.
class FakeServices final : public ui::ServiceController {
public:
    Installation QueryInstallation() override;
    bool IsRunning() override;
    bool Start() override;
    InstallResult InstallAndStart() override;
    bool SessionInPlayersGroup() override;

    void SetInstalled(bool installed);
    void SetSessionInGroup(bool inGroup);
    void SetInstallation(Installation installation);
    void SetRunning(bool running);
    void SetStartResult(bool started);
    void SetInstallResult(InstallResult result);
    // Runs in each install that leaves the services installed, as the installation's own steps.
    void SetInstallAction(std::function<void()> action);
    // Install and start wait in the call until Release.
    void HoldCalls();
    void WaitUntilHeld();
    void Release();

    int starts() const;
    int installs() const;

private:
    void MaybeHold(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Installation installation_ = Installation::Installed;
    bool running_ = false;
    bool inGroup_ = true;
    bool startResult_ = true;
    InstallResult installResult_ = InstallResult::Started;
    std::function<void()> installAction_;
    bool hold_ = false;
    bool held_ = false;
    int starts_ = 0;
    int installs_ = 0;
};

// A player's folders in a temporary home: the program folder with its INI, the data folder
// beside it, and the user's desktop folders.
struct UiSandbox {
    UiSandbox();
    // Loads the configuration as the window would; `ini` is the data folder's INI text.
    AppConfig Config(const std::string& ini = "") const;
    ConfigEnvironment Environment() const;
    platform::UserFolders Folders() const;
    ui::WindowOptions Options(std::shared_ptr<FakeServices> services) const;
    std::string DataDir() const { return root / "home/data"; }

    TempDir root;
};

// Lets the window's thread run until `done` holds; false after a generous minute.
bool WaitFor(const std::function<bool()>& done);

// Reads one control of the window by its object name.
template <typename W>
W* Control(QWidget& window, const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
}

}  // namespace orv::test
