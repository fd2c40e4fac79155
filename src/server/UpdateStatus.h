#pragma once

#include <string>
#include <string_view>

#include "core/AppConfig.h"

// The update status file, "last_update.ini" in the updates folder: the outcome of the latest
// update step, which every heartbeat reports to the server.
namespace orv {

std::string UpdateStatusPath(const AppConfig& config);
// A value of section "update" (at most 1023 characters); "" when absent.
std::string ReadUpdateStatusValue(const AppConfig& config, std::string_view key);
// The heartbeat's `update` object {status, version, error, updatedAt}; "" when the file gives
// no status, version or error.
std::string UpdateStatusJson(const AppConfig& config);

}  // namespace orv
