#pragma once

#include <string>

#include "core/AppConfig.h"

// The update status file, "last_update.ini" in the updates folder: the outcome of the latest
// update step, which every heartbeat reports to the server.
namespace orv {

std::string UpdateStatusPath(const AppConfig& config);

// Section "update" of the file, read once; each value at most 1023 characters, "" when absent.
struct UpdateStatusRecord {
    std::string status;
    std::string version;
    std::string error;
    std::string updatedAt;   // key "updated_at"
    std::string uiRestored;  // key "ui_restored": "1" once the window came back after the update
};
UpdateStatusRecord ReadUpdateStatus(const AppConfig& config);

// The heartbeat's `update` object {status, version, error, updatedAt}; "" when the file gives
// no status, version or error.
std::string UpdateStatusJson(const AppConfig& config);

}  // namespace orv
