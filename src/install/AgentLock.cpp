/*
 * Takes the single-instance agent lock, pushing an older agent out through the stop flag while it
 * holds the lock.
 */
#include "install/AgentLock.h"

#include "core/Logger.h"
#include "platform/Clock.h"

namespace orv {

namespace {
constexpr uint64_t kLockRetryMs = 1000;
}

bool TakeAgentLock(platform::InstanceLock& lock, const platform::AgentStopFlag& stopFlag) {
    for (int attempt = 0; attempt < kAgentLockAttempts; ++attempt) {
        if (lock.TryAcquire() == platform::InstanceLock::Result::Acquired) return true;
        if (attempt == 0) Logger::Error("Audio agent already running, requesting old agent stop");
        // The flag is set again after every failed attempt, but the error is logged only on the
        // first; 60 attempts 1000 ms apart give about a minute.
        stopFlag.Set();
        platform::CurrentClock().SleepMs(kLockRetryMs);
    }
    Logger::Error("Audio agent mutex is still locked after stop request");
    return false;
}

}  // namespace orv
