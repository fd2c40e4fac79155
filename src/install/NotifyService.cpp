/*
 * Wraps a long-running service body in the systemd notify protocol. Signals are turned into a stop
 * event, and readiness and stopping are reported around the body. Starting outside systemd, or
 * failing to set up the stop, returns exit code 1.
 */
#include "install/NotifyService.h"

#include <cstdio>
#include <string>

#include "core/Logger.h"
#include "platform/ServiceNotify.h"
#include "platform/TerminationSignals.h"

namespace orv {

int RunNotifyService(const char* option, const char* unit, const char* what, const char* startedLine,
                     const std::function<int(const AppConfig& config, const platform::WakeEvent& stop)>& work) {
    if (!platform::StartedAsNotifyService()) {
        std::fprintf(stderr, "orvantis: %s runs only as the systemd service %s\n", option, unit);
        return 1;
    }
    platform::WakeEvent stop;
    // Before any other thread exists, so that only the watcher receives the signals.
    platform::TerminationSignals signals([&stop](int) {
        platform::NotifyServiceStopping();
        stop.Set();
    });
    const AppConfig config = AppConfig::Load();
    Logger::Init(config.log_dir);
    // Checked only after Logger::Init, so the failure can be written to the log.
    if (!signals.ok() || !stop.ok()) {
        Logger::Error(std::string(what) + " could not set up its stop signal");
        return 1;
    }
    if (*startedLine) Logger::Info(startedLine);
    platform::NotifyServiceReady();
    const int code = work(config, stop);
    // Reported again after work returns, even when the signal handler already reported it.
    platform::NotifyServiceStopping();
    return code;
}

}  // namespace orv
