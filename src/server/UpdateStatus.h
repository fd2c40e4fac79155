#pragma once

#include <string>

#include "core/AppConfig.h"

// The update status file, "last_update.ini" in root's updates folder (readable by all): the outcome of the latest
// update step, which every heartbeat reports to the server.
namespace orv {

std::string UpdateStatusPath(const AppConfig& config);

// Whether the updates folder `dir` is a folder of this process's user (root, on an installed
// machine) that nobody else can write, reached through folders nobody else can change (it lives
// in root's state folder, outside the group-writable data folder): root's update state is
// written, and read for what root does next, only in one of its own.
bool IsOwnUpdatesFolder(const std::string& dir);

// Section "update" of the file, read once; each value at most 1023 characters, "" when absent.
struct UpdateStatusRecord {
    std::string status;
    std::string version;
    std::string error;
    std::string updatedAt;   // key "updated_at"
    std::string uiRestored;  // key "ui_restored": "1" once the window came back after the update
};
UpdateStatusRecord ReadUpdateStatus(const AppConfig& config);

// Records the outcome of an update step (status, version, error, "updated_at" now in UTC) in the
// file, keeping "ui_restored"; a missing folder is made for its owner alone. False when it cannot
// be written, or the folder is not this process's own (IsOwnUpdatesFolder).
bool WriteUpdateStatus(const AppConfig& config, const std::string& status, const std::string& version,
                       const std::string& error);
// The same into `dir`'s "last_update.ini", for the updater, which knows only its payload's folder.
bool WriteUpdateStatusFile(const std::string& dir, const std::string& status, const std::string& version,
                           const std::string& error);

// The heartbeat's `update` object {status, version, error, updatedAt}; "" when the file gives
// no status, version or error.
std::string UpdateStatusJson(const AppConfig& config);

}  // namespace orv
