#pragma once

#include "platform/AgentStopFlag.h"
#include "platform/InstanceLock.h"

namespace orv {

inline constexpr int kAgentLockAttempts = 60;

// Takes the session's agent lock. While an older agent holds it, asks that agent to stop (the
// flag) and tries again a second later, 60 times in all; false when it never gave way.
bool TakeAgentLock(platform::InstanceLock& lock, const platform::AgentStopFlag& stopFlag);

}  // namespace orv
