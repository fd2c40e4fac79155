#include "update/PendingUpdate.h"

namespace orv {

bool LaunchPendingUpdate(const AppConfig&) { return false; }

void CleanupStalePendingUpdate(const AppConfig&) {}

}  // namespace orv
