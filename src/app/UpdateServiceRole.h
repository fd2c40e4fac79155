#pragma once

namespace orv {

// The update service (`orvantis-updater.service`, Type=notify) until systemd stops it. Started
// otherwise, it says so and returns 1.
int RunUpdateService();

}  // namespace orv
