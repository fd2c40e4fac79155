#pragma once

#include <functional>

#include "core/AppConfig.h"
#include "platform/WakeEvent.h"

namespace orv {

// Runs `work` as a systemd service of Type=notify: outside systemd it says so on standard error
// and returns 1; otherwise it loads the configuration and the log, turns SIGTERM (and SIGINT,
// SIGHUP) into `stop`, reports ready before `work` and stopping after it, and returns what `work`
// returns.
// `option` and `unit` name the switch and the unit in the refusal; `what` begins the log line of
// a stop that cannot be set up ("Playback service"); `startedLine`, when not empty, is logged
// just before ready is reported.
int RunNotifyService(const char* option, const char* unit, const char* what, const char* startedLine,
                     const std::function<int(const AppConfig& config, const platform::WakeEvent& stop)>& work);

}  // namespace orv
