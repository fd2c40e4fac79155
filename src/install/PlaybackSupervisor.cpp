/*
 * Keeps one audio agent running for the service. Run loops: it chooses an owner (the signed-in
 * user, or a headless agent after a period with no session), launches the agent through
 * SupervisorHost, and supervises it. Supervision lasts until the agent ends or hangs, its session
 * moves on, the UI asks playback to stop, or the service stops. The agent stop flag is the stop
 * request: StopAgent sets it and Launch clears it before each start. Timing state lives in members
 * so it carries across passes, and after each agent ends a pending update may end the loop.
 */
#include "install/PlaybackSupervisor.h"

#include <cerrno>

#include "core/Logger.h"
#include "install/ServiceUnits.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "platform/Clock.h"
#include "platform/Ini.h"
#include "platform/Process.h"
#include "server/UpdateStatus.h"
#include "status/AgentProgress.h"
#include "status/ProcessSignals.h"
#include "update/PendingUpdate.h"
#include "update/UpdateApply.h"

namespace orv {

namespace {

constexpr uint64_t kIdleWaitMs = 1000;
// Extra wait after a pass that could not choose an owner or launch an agent.
constexpr uint64_t kBackOffMs = 5000;
constexpr uint64_t kPollMs = 5000;
// A hung agent gets this long after the stop flag before it is terminated with exit code 1; a
// normal stop gets kStopGraceMs.
constexpr uint64_t kHungGraceMs = 5000;
constexpr uint64_t kStopGraceMs = 15000;
constexpr uint64_t kAfterTerminateMs = 5000;
constexpr uint64_t kUiStopCheckEveryMs = 15000;
constexpr uint64_t kWindowLaunchEveryMs = 60000;
constexpr uint64_t kHeadlessRetryMs = 60000;
// The update status is read up to 30 times, 500 ms apart (about 14.5 seconds in all), waiting for
// it to become applied.
constexpr int kRestoreReadings = 30;
constexpr uint64_t kRestoreReadingMs = 500;

}  // namespace

PlaybackSupervisor::PlaybackSupervisor(const AppConfig& config, SupervisorHost& host)
    : config_(config), host_(host), agentStop_(AgentStopPath(config)) {}

void PlaybackSupervisor::Run() {
    CleanupStalePendingUpdate(config_);
    Logger::Info("Service supervisor started");
    RestoreWindowAfterUpdate();
    // Seeded at start so the headless delay counts from the service start, even if no session was
    // ever seen.
    noUserSince_ = platform::CurrentClock().TickMs();

    for (;;) {
        if (host_.WaitServiceStop(kIdleWaitMs)) {
            Logger::Info("Service supervisor stopped");
            return;
        }
        const std::optional<AgentOwner> owner = ReadyToLaunch();
        if (!owner) {
            host_.WaitServiceStop(kBackOffMs);
            continue;
        }
        const std::unique_ptr<SupervisedAgent> agent = Launch(*owner);
        if (!agent) {
            host_.WaitServiceStop(kBackOffMs);
            continue;
        }
        const AgentOutcome outcome = Supervise(*agent, *owner);
        if (outcome == AgentOutcome::ServiceStopping) {
            StopAgent(*agent, kStopGraceMs, 0,
                      owner->headless ? "Headless audio agent did not stop in time, terminating"
                                      : "User audio agent did not stop in time, terminating");
            continue;  // the next wait sees the stop at once
        }
        // A program just installed whose agent keeps failing is put back by the updater.
        if (outcome == AgentOutcome::Failed) RecordAgentFailureDuringProbation(config_);
        // Session changes and output give-ups are expected restarts and get no error line.
        if (outcome != AgentOutcome::SessionChanged && outcome != AgentOutcome::OutputGaveUp) {
            Logger::Error(owner->headless ? "Headless audio agent stopped, restarting"
                                          : "User audio agent stopped, restarting");
        }
        // Checked after every agent ends; once an update is launched, the loop ends and the
        // service returns.
        if (LaunchPendingUpdate(config_, {kPlaybackServiceName, kUpdateServiceName})) return;  // the updater restarts the services
    }
}

std::optional<PlaybackSupervisor::AgentOwner> PlaybackSupervisor::ReadyToLaunch() {
    if (IsUiStopRequested(config_)) {
        // Also stops an agent that something else started.
        agentStop_.Set();
        return std::nullopt;
    }
    WatchWindow();
    const SignedInUser user = host_.FindUser();
    const uint64_t now = platform::CurrentClock().TickMs();
    // news makes the waiting messages log only when the lookup result changes, not on every
    // one-second pass.
    const bool news = lastFinding_ != user.status;
    lastFinding_ = user.status;
    switch (user.status) {
        case platform::SessionLookup::Found:
            noUserSince_.reset();
            headlessRetryAt_.reset();
            headlessFailureLogged_ = false;
            return AgentOwner{false, user};
        case platform::SessionLookup::NoSession:
            if (news) Logger::Info("No active console session, waiting for user logon");
            if (!noUserSince_) noUserSince_ = now;
            // A headless agent is allowed only once nobody has been found for kHeadlessAfterMs
            // since noUserSince_, and, after a failed headless launch, not before
            // headlessRetryAt_.
            if (now - *noUserSince_ < kHeadlessAfterMs) return std::nullopt;
            if (headlessRetryAt_ && now < *headlessRetryAt_) return std::nullopt;
            return AgentOwner{true, {}};
        case platform::SessionLookup::NoUser:
            // Someone is there: no headless agent to compete with their sound.
            if (news) Logger::Info("Active session has no user token, waiting for user logon");
            return std::nullopt;
    }
    return std::nullopt;
}

std::unique_ptr<SupervisedAgent> PlaybackSupervisor::Launch(const AgentOwner& owner) {
    // The request that stopped the previous agent must not stop this one.
    ClearAgentStop();
    int error = 0;
    std::unique_ptr<SupervisedAgent> agent = owner.headless ? host_.LaunchHeadlessAgent(error) : host_.LaunchAgent(error);
    if (agent) {
        // After it ends, whatever is found then is news again.
        lastFinding_.reset();
        if (owner.headless) {
            headlessRetryAt_.reset();
            headlessFailureLogged_ = false;
            Logger::Info("Nobody signed in for " + std::to_string(kHeadlessAfterMs / 1000) +
                         " seconds; headless audio agent started as system user orvantis");
        } else {
            Logger::Info("User audio agent started");
        }
        return agent;
    }
    if (!owner.headless) {
        Logger::Error("CreateProcessAsUser failed, error=" + std::to_string(error));
        return nullptr;
    }
    // A failed headless launch blocks the next attempt for a minute through headlessRetryAt_,
    // which ReadyToLaunch checks.
    headlessRetryAt_ = platform::CurrentClock().TickMs() + kHeadlessRetryMs;
    if (!headlessFailureLogged_) {
        Logger::Error(error == ENOENT ? std::string("Headless audio agent cannot start: the machine has no system user "
                                                    "orvantis (install the services again); trying again every minute")
                                      : "Headless audio agent could not be started, error=" + std::to_string(error) +
                                            "; trying again every minute");
    }
    // Set after logging, so the same failure is logged once, until a headless launch succeeds or a
    // user is found.
    headlessFailureLogged_ = true;
    return nullptr;
}

void PlaybackSupervisor::WatchWindow() {
    const uint64_t now = platform::CurrentClock().TickMs();
    if (IsUiAliveRecent(config_)) return;
    // lastWindowLaunch_ is updated before the attempt, so even a failing launch is retried at most
    // once a minute while no recent UI is seen.
    if (lastWindowLaunch_ && now - *lastWindowLaunch_ < kWindowLaunchEveryMs) return;
    lastWindowLaunch_ = now;
    if (host_.LaunchWindow()) Logger::Info("UI watchdog launched missing interface");
}

PlaybackSupervisor::AgentOutcome PlaybackSupervisor::Supervise(SupervisedAgent& agent, const AgentOwner& owner) {
    const uint64_t launchTick = platform::CurrentClock().TickMs();
    std::optional<uint64_t> lastUiStopCheck;
    for (;;) {
        // Wakes every kPollMs to run the checks below while neither the agent nor the service has
        // ended.
        switch (agent.WaitAgentOrServiceStop(kPollMs)) {
            case SupervisedAgent::Wake::ServiceStop:
                return AgentOutcome::ServiceStopping;
            case SupervisedAgent::Wake::AgentEnded:
                // This exit code means the agent gave up on its output itself; it is restarted but
                // not counted as a failure.
                if (agent.ExitCode() == kAgentExitOutputGaveUp) {
                    Logger::Error("Audio agent ended on a silent output it could not repair; starting a fresh one");
                    return AgentOutcome::OutputGaveUp;
                }
                return AgentOutcome::Failed;
            case SupervisedAgent::Wake::TimedOut:
                break;
        }
        // Before the progress: an agent whose user left may well have hung with its sound server.
        if (const auto why = SessionMovedOn(owner)) {
            Logger::Info(*why);
            StopAgent(agent, kStopGraceMs, 0, "Audio agent did not give way to the session change, terminating");
            return AgentOutcome::SessionChanged;
        }
        if (AgentProgressExpired(config_.log_dir, launchTick)) {
            Logger::Error("Audio agent made no progress for 180 seconds; restarting hung agent");
            // Exit code 1 marks the termination of a hung agent; no late line is logged, since the
            // error above already gave the reason.
            StopAgent(agent, kHungGraceMs, 1, nullptr);
            return AgentOutcome::Failed;
        }
        const uint64_t now = platform::CurrentClock().TickMs();
        // The UI stop is checked at most every 15 seconds; the first timeout checks it at once,
        // since lastUiStopCheck starts empty.
        if (lastUiStopCheck && now - *lastUiStopCheck < kUiStopCheckEveryMs) continue;
        if (!IsUiStopRequested(config_)) {
            lastUiStopCheck = now;
            continue;
        }
        Logger::Info("Operator requested playback stop from UI");
        StopAgent(agent, kStopGraceMs, 0, "User audio agent did not stop after UI exit, terminating");
        return AgentOutcome::Ended;
    }
}

std::optional<std::string> PlaybackSupervisor::SessionMovedOn(const AgentOwner& owner) {
    const SignedInUser now = host_.FindUser();
    if (owner.headless) {
        // A headless agent gives way as soon as any user is found; other results leave it running.
        if (now.status != platform::SessionLookup::Found) return std::nullopt;
        return "User " + now.name + " signed in, the headless audio agent gives way";
    }
    switch (now.status) {
        case platform::SessionLookup::Found:
            // The same uid means the same user is still there; a different one means the agent
            // belongs to someone who left.
            if (now.uid == owner.user.uid) return std::nullopt;
            return "Signed-in user changed from " + owner.user.name + " to " + now.name +
                   ", stopping the audio agent of " + owner.user.name;
        case platform::SessionLookup::NoSession:
            // Restarting the no-user clock here makes a headless agent wait the full delay from
            // the moment the session ended.
            noUserSince_ = platform::CurrentClock().TickMs();
            return "Session of user " + owner.user.name + " ended, stopping its audio agent";
        case platform::SessionLookup::NoUser:
            // Whoever it is cannot be told; a passing failure must not cut the music.
            return std::nullopt;
    }
    return std::nullopt;
}

void PlaybackSupervisor::ClearAgentStop() {
    using Cleared = platform::AgentStopFlag::Cleared;
    const Cleared cleared = agentStop_.Reset();
    // Logs only the first time something other than the flag is found: otherAtStopFlagTold_ stays
    // set while Reset keeps finding it and clears once the flag path is clear again.
    if (cleared == Cleared::Clear || otherAtStopFlagTold_) {
        otherAtStopFlagTold_ = cleared != Cleared::Clear;
        return;
    }
    otherAtStopFlagTold_ = true;
    if (cleared == Cleared::OtherRemoved) {
        Logger::Error("Removed what was put in place of the agent stop flag " + agentStop_.path());
    } else {
        Logger::Error("Could not remove what was put in place of the agent stop flag " + agentStop_.path() +
                      "; it is not taken for a stop request");
    }
}

void PlaybackSupervisor::StopAgent(SupervisedAgent& agent, uint64_t graceMs, int exitCode, const char* lateLine) {
    agentStop_.Set();
    if (agent.WaitEnded(graceMs)) return;
    if (lateLine) Logger::Error(lateLine);
    agent.Terminate(exitCode);
    agent.WaitEnded(kAfterTerminateMs);
}

void PlaybackSupervisor::RestoreWindowAfterUpdate() {
    const std::string path = UpdateStatusPath(config_);
    if (!FileExists(path)) return;
    for (int reading = 1; reading <= kRestoreReadings; ++reading) {
        const UpdateStatusRecord update = ReadUpdateStatus(config_);
        // Stops at once when the status belongs to another version or the window was already
        // restored.
        if (ToLower(update.version) != ToLower(kPlayerVersion) || update.uiRestored == "1") return;
        if (ToLower(update.status) == "applied") {
            if (host_.LaunchWindow()) {
                // Marked only after a successful launch, so a failed launch leaves ui_restored
                // unset and a later start tries again.
                platform::IniWriteStringOwned(path, platform::EffectiveUserId(), "update", "ui_restored", "1");
                Logger::Info("UI restored after player update");
            }
            return;
        }
        // There is no sleep after the last reading, so the whole wait is 29 pauses of 500 ms.
        if (reading < kRestoreReadings) platform::CurrentClock().SleepMs(kRestoreReadingMs);
    }
    Logger::Info("UI restore skipped: update status did not become applied in time");
}

}  // namespace orv
