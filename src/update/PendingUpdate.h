#pragma once

#include "core/AppConfig.h"

// Handing a staged update to the updater. Updates are not staged by this build yet, so there
// is never one to hand over.
namespace orv {

// Starts the updater for a usable staged update; true when one was started (the caller then
// ends, since the updater replaces the executable and restarts the services).
bool LaunchPendingUpdate(const AppConfig& config);
// Removes what an interrupted earlier update left behind.
void CleanupStalePendingUpdate(const AppConfig& config);

}  // namespace orv
