#include "UiFixtures.h"

#include <QTest>

#include "core/Paths.h"

namespace orv::test {

ui::ServiceController::Installation FakeServices::QueryInstallation() {
    std::lock_guard lock(mutex_);
    return installation_;
}

bool FakeServices::IsRunning() {
    std::lock_guard lock(mutex_);
    return running_;
}

bool FakeServices::Start() {
    std::unique_lock lock(mutex_);
    // The count rises before any hold, so starts() already includes a call that is still parked.
    ++starts_;
    // The condition-variable wait unlocks mutex_, so the test thread can still call setters and
    // counters while this call waits.
    MaybeHold(lock);
    if (startResult_) running_ = true;
    return startResult_;
}

ui::ServiceController::InstallResult FakeServices::InstallAndStart() {
    std::unique_lock lock(mutex_);
    ++installs_;
    MaybeHold(lock);
    // Any result other than these three failures marks the services installed. The install action
    // runs with mutex_ held, so it must not call this object's locking methods, because std::mutex
    // is not recursive.
    if (installResult_ != InstallResult::InstallFailed && installResult_ != InstallResult::NoElevation &&
        installResult_ != InstallResult::Refused) {
        installation_ = Installation::Installed;
        if (installAction_) installAction_();
    }
    // Only Started marks the services running; any other result leaves running_ as it was.
    if (installResult_ == InstallResult::Started) running_ = true;
    return installResult_;
}

// While hold_ stays true, every call that reaches this point parks here, not just the first one,
// until Release clears it.
void FakeServices::MaybeHold(std::unique_lock<std::mutex>& lock) {
    if (!hold_) return;
    held_ = true;
    // Wakes WaitUntilHeld, which waits on the same condition variable.
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    held_ = false;
}

bool FakeServices::SessionInPlayersGroup() {
    std::lock_guard lock(mutex_);
    return inGroup_;
}

void FakeServices::SetSessionInGroup(bool inGroup) {
    std::lock_guard lock(mutex_);
    inGroup_ = inGroup;
}

void FakeServices::SetInstalled(bool installed) {
    SetInstallation(installed ? Installation::Installed : Installation::NotInstalled);
}
void FakeServices::SetInstallation(Installation installation) {
    std::lock_guard lock(mutex_);
    installation_ = installation;
}
void FakeServices::SetRunning(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
}
void FakeServices::SetStartResult(bool started) {
    std::lock_guard lock(mutex_);
    startResult_ = started;
}
void FakeServices::SetInstallResult(InstallResult result) {
    std::lock_guard lock(mutex_);
    installResult_ = result;
}
void FakeServices::SetInstallAction(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    installAction_ = std::move(action);
}
void FakeServices::HoldCalls() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}
// held_ drops back to false once the call resumes, so a second WaitUntilHeld after Release waits
// for the next parked call.
void FakeServices::WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
}
void FakeServices::Release() {
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
    }
    // Notifying after unlocking is enough, because each waiter rechecks hold_ under the mutex.
    changed_.notify_all();
}
int FakeServices::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}
int FakeServices::installs() const {
    std::lock_guard lock(mutex_);
    return installs_;
}

// Qt events keep being processed while `done` is polled, for up to 60000 ms.
bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

// The program folder's INI names DataDir() as data_dir, so Config's data-folder INI is the one the
// load finds.
UiSandbox::UiSandbox() { WriteFile(root / "program/Orvantis.ini", "[storage]\ndata_dir=" + DataDir() + "\n"); }

AppConfig UiSandbox::Config(const std::string& ini) const {
    // An empty `ini` writes nothing, so a file written by an earlier call stays in place.
    if (!ini.empty()) WriteFile(DataDir() + "/Orvantis.ini", ini);
    return AppConfig::Load(Environment());
}

ConfigEnvironment UiSandbox::Environment() const {
    ConfigEnvironment env;
    env.exeDir = root / "program";
    // Every variable lookup answers "unset", so the host's environment cannot change the loaded
    // configuration.
    env.getEnv = [](const char*) { return std::optional<std::string>(); };
    return env;
}

platform::UserFolders UiSandbox::Folders() const {
    platform::UserFolders folders;
    folders.autostart = root / "home/.config/autostart";
    folders.systemAutostart = root / "etc/xdg/autostart";
    folders.desktop = root / "home/Рабочий стол";
    folders.applications = root / "home/.local/share/applications";
    folders.systemApplications = root / "usr/local/share/applications";
    folders.icons = root / "home/.local/share/icons";
    folders.packageMenuEntry = root / "usr/share/applications/orvantis.desktop";
    return folders;
}

ui::WindowOptions UiSandbox::Options(std::shared_ptr<FakeServices> services) const {
    ui::WindowOptions options;
    options.services = std::move(services);
    options.environment = Environment();
    options.folders = Folders();
    options.exePath = root / "program/orvantis";
    // By default the stop question is answered no and a tray is present; tests replace either one
    // before opening a window.
    options.confirmStop = [](QWidget*) { return false; };
    options.trayAvailable = [] { return true; };
    return options;
}

}  // namespace orv::test
