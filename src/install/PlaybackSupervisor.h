#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/AppConfig.h"
#include "platform/AgentStopFlag.h"
#include "platform/UserSession.h"

namespace orv {

// An audio agent the supervisor started.
class SupervisedAgent {
public:
    virtual ~SupervisedAgent() = default;
    enum class Wake { AgentEnded, ServiceStop, TimedOut };
    // Waits at most `ms` for the agent to end or the service to be asked to stop.
    virtual Wake WaitAgentOrServiceStop(uint64_t ms) = 0;
    // Waits at most `ms` for the agent alone; true when it has ended.
    virtual bool WaitEnded(uint64_t ms) = 0;
    // Ends it at once (the exit code is what a platform that can choose one reports).
    virtual void Terminate(int exitCode) = 0;
};

// The system as the supervisor uses it: the service stop, the signed-in user and the
// processes started in that user's session. The service gives the real one; tests script it.
class SupervisorHost {
public:
    virtual ~SupervisorHost() = default;
    // True when the service was asked to stop (at once, or within `ms`).
    virtual bool WaitServiceStop(uint64_t ms) = 0;
    virtual platform::SessionLookup FindUser() = 0;
    // Starts `orvantis --agent` as the user FindUser found; null with the system's error
    // code in `error` when it could not.
    virtual std::unique_ptr<SupervisedAgent> LaunchAgent(int& error) = 0;
    // Starts the operator window in the signed-in user's session; false when it could not
    // (it logs why).
    virtual bool LaunchWindow() = 0;
};

// The playback service's worker: keeps one audio agent playing in the signed-in user's
// session, restarts it when it ends or hangs, stops it when the operator stopped playback,
// and keeps the operator window open.
class PlaybackSupervisor {
public:
    PlaybackSupervisor(const AppConfig& config, SupervisorHost& host);

    // Returns when the service stops, or when an updater took over.
    void Run();

private:
    // Failed: the agent ended by itself or hung; Ended: it was stopped on the operator's request.
    enum class AgentOutcome { Ended, Failed, ServiceStopping };

    void RestoreWindowAfterUpdate();
    // Checking: true when an agent may be launched.
    bool ReadyToLaunch();
    void WatchWindow();
    AgentOutcome Supervise(SupervisedAgent& agent);
    // Clears the stop request of the previous agent, and anything else put at the flag's path
    // (said once until the path is clear again).
    void ClearAgentStop();
    // Sets the agent stop flag and waits `graceMs` for the agent; then ends it.
    void StopAgent(SupervisedAgent& agent, uint64_t graceMs, int exitCode, const char* lateLine);

    const AppConfig& config_;
    SupervisorHost& host_;
    platform::AgentStopFlag agentStop_;
    std::optional<uint64_t> lastWindowLaunch_;
    bool otherAtStopFlagTold_ = false;
};

}  // namespace orv
