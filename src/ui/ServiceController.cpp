#include "ui/ServiceController.h"

namespace orv::ui {

// Looking never waits for a start under way: the window asks every second.
ServiceController::Installation SerializedServices::QueryInstallation() { return inner_->QueryInstallation(); }
bool SerializedServices::IsRunning() { return inner_->IsRunning(); }
bool SerializedServices::SessionInPlayersGroup() { return inner_->SessionInPlayersGroup(); }

bool SerializedServices::Start() {
    std::lock_guard lock(mutex_);
    return inner_->Start();
}

ServiceController::InstallResult SerializedServices::InstallAndStart() {
    std::lock_guard lock(mutex_);
    return inner_->InstallAndStart();
}

}  // namespace orv::ui
