#include "ui/HealthCheck.h"

namespace orv::ui {

bool HealthCheckGate::TryBegin(const Situation& s, uint64_t nowTickMs) {
    if (s.serviceRunning || !s.savedCredentials || s.connecting || s.restartRunning) return false;
    if (lastTryTickMs_ && nowTickMs - *lastTryTickMs_ <= kServiceRestartPeriodMs) return false;
    lastTryTickMs_ = nowTickMs;
    return true;
}

}  // namespace orv::ui
