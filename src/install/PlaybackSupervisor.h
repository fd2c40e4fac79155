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
    // The code it ended with, once it has ended by itself; nullopt before, or when unknown.
    virtual std::optional<int> ExitCode() const = 0;
};

// The code an agent ends with when its output stayed silent through every repair: it asks for
// a fresh agent, which is no failure of the program.
inline constexpr int kAgentExitOutputGaveUp = 3;

// Who is signed in at the screen, as far as the supervisor tells users apart.
struct SignedInUser {
    platform::SessionLookup status = platform::SessionLookup::NoSession;
    uint32_t uid = 0;  // when Found
    std::string name;  // when Found
};

// The system as the supervisor uses it: the service stop, the signed-in user and the
// processes started in that user's session. The service gives the real one; tests script it.
class SupervisorHost {
public:
    virtual ~SupervisorHost() = default;
    // True when the service was asked to stop (at once, or within `ms`).
    virtual bool WaitServiceStop(uint64_t ms) = 0;
    // Asked at every poll of a running agent, so it must be cheap.
    virtual SignedInUser FindUser() = 0;
    // Starts `orvantis --agent` as the user FindUser found last; null with the system's error
    // code in `error` when it could not.
    virtual std::unique_ptr<SupervisedAgent> LaunchAgent(int& error) = 0;
    // Starts `orvantis --agent` as the system user `orvantis`, playing to the default ALSA
    // device; null with the error code in `error` when it could not (ENOENT: no such user).
    virtual std::unique_ptr<SupervisedAgent> LaunchHeadlessAgent(int& error) = 0;
    // Starts the operator window in the signed-in user's session; false when it could not
    // (it logs why).
    virtual bool LaunchWindow() = 0;
};

// The playback service's worker: keeps one audio agent playing in the signed-in user's
// session, restarts it when it ends or hangs, follows the session to its next user, stops it
// when the operator stopped playback, and keeps the operator window open. While nobody has been
// signed in for 30 s a headless agent plays as the system user instead, until someone signs in.
inline constexpr uint64_t kHeadlessAfterMs = 30000;

class PlaybackSupervisor {
public:
    PlaybackSupervisor(const AppConfig& config, SupervisorHost& host);

    // Returns when the service stops, or when an updater took over.
    void Run();

private:
    // Failed: the agent ended by itself or hung; Ended: it was stopped on the operator's request;
    // SessionChanged: it was stopped because its user is no longer the one signed in.
    enum class AgentOutcome { Ended, Failed, SessionChanged, OutputGaveUp, ServiceStopping };

    // Whom an agent plays for: the signed-in user, or nobody (the headless agent).
    struct AgentOwner {
        bool headless = false;
        SignedInUser user;  // unless headless
    };

    void RestoreWindowAfterUpdate();
    // Whom an agent may be launched for now; nullopt when none.
    std::optional<AgentOwner> ReadyToLaunch();
    void WatchWindow();
    std::unique_ptr<SupervisedAgent> Launch(const AgentOwner& owner);
    AgentOutcome Supervise(SupervisedAgent& agent, const AgentOwner& owner);
    // Why the agent of `owner` must give way to the session as it is now; nullopt when it stays.
    std::optional<std::string> SessionMovedOn(const AgentOwner& owner);
    // Clears the stop request of the previous agent, and anything else put at the flag's path
    // (said once until the path is clear again).
    void ClearAgentStop();
    // Sets the agent stop flag and waits `graceMs` for the agent; then ends it.
    void StopAgent(SupervisedAgent& agent, uint64_t graceMs, int exitCode, const char* lateLine);

    const AppConfig& config_;
    SupervisorHost& host_;
    platform::AgentStopFlag agentStop_;
    std::optional<uint64_t> lastWindowLaunch_;
    // Since when nobody has been signed in (the service's start, or the last session's end).
    std::optional<uint64_t> noUserSince_;
    // What the last look for a user found while no agent ran: each finding is logged once.
    std::optional<platform::SessionLookup> lastFinding_;
    std::optional<uint64_t> headlessRetryAt_;  // after a failed headless launch
    bool headlessFailureLogged_ = false;
    bool otherAtStopFlagTold_ = false;
};

}  // namespace orv
