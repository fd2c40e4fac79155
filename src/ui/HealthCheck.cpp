/*
 * Decides when the status refresh may restart a stopped service. TryBegin gates and stamps each
 * try, Finished turns its result into news or silence, and ConnectEnded lets a connect's own
 * failure open the failing spell.
 */
#include "ui/HealthCheck.h"

namespace orv::ui {

bool HealthCheckGate::TryBegin(const Situation& s, uint64_t nowTickMs) {
    // Started by someone else: a later stop is news again.
    if (s.serviceRunning) failing_ = false;
    if (!s.serviceInstalled || s.serviceRunning || !s.savedCredentials || s.connecting || s.restartRunning) {
        return false;
    }
    // A try stamped at 10000 refuses until 70000 inclusive; 70001 is due.
    if (lastTryTickMs_ && nowTickMs - *lastTryTickMs_ <= kServiceRestartPeriodMs) return false;
    lastTryTickMs_ = nowTickMs;
    return true;
}

HealthCheckGate::Outcome HealthCheckGate::Finished(bool started) {
    if (started) {
        failing_ = false;
        return Outcome::Started;
    }
    if (failing_) return Outcome::StillFailing;
    failing_ = true;
    return Outcome::FirstFailure;
}

void HealthCheckGate::ConnectEnded(bool serviceRunning, uint64_t nowTickMs) {
    failing_ = !serviceRunning;
    // The connect's own try restarts the waiting period.
    if (!serviceRunning) lastTryTickMs_ = nowTickMs;
}

}  // namespace orv::ui
