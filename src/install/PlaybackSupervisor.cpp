#include "install/PlaybackSupervisor.h"

#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "platform/Clock.h"
#include "platform/Ini.h"
#include "server/UpdateStatus.h"
#include "status/AgentProgress.h"
#include "status/ProcessSignals.h"
#include "update/PendingUpdate.h"
#include "update/UpdateApply.h"

namespace orv {

namespace {

constexpr uint64_t kIdleWaitMs = 1000;
constexpr uint64_t kBackOffMs = 5000;
constexpr uint64_t kPollMs = 5000;
constexpr uint64_t kHungGraceMs = 5000;
constexpr uint64_t kStopGraceMs = 15000;
constexpr uint64_t kAfterTerminateMs = 5000;
constexpr uint64_t kUiStopCheckEveryMs = 15000;
constexpr uint64_t kWindowLaunchEveryMs = 60000;
constexpr int kRestoreReadings = 30;
constexpr uint64_t kRestoreReadingMs = 500;

}  // namespace

PlaybackSupervisor::PlaybackSupervisor(const AppConfig& config, SupervisorHost& host)
    : config_(config), host_(host), agentStop_(AgentStopPath(config)) {}

void PlaybackSupervisor::Run() {
    CleanupStalePendingUpdate(config_);
    Logger::Info("Service supervisor started");
    RestoreWindowAfterUpdate();

    for (;;) {
        if (host_.WaitServiceStop(kIdleWaitMs)) {
            Logger::Info("Service supervisor stopped");
            return;
        }
        if (!ReadyToLaunch()) {
            host_.WaitServiceStop(kBackOffMs);
            continue;
        }
        // The request that stopped the previous agent must not stop this one.
        ClearAgentStop();
        int error = 0;
        const std::unique_ptr<SupervisedAgent> agent = host_.LaunchAgent(error);
        if (!agent) {
            Logger::Error("CreateProcessAsUser failed, error=" + std::to_string(error));
            host_.WaitServiceStop(kBackOffMs);
            continue;
        }
        Logger::Info("User audio agent started");
        const AgentOutcome outcome = Supervise(*agent);
        if (outcome == AgentOutcome::ServiceStopping) {
            StopAgent(*agent, kStopGraceMs, 0, "User audio agent did not stop in time, terminating");
            continue;  // the next wait sees the stop at once
        }
        // A program just installed whose agent keeps failing is put back by the updater.
        if (outcome == AgentOutcome::Failed) RecordAgentFailureDuringProbation(config_);
        Logger::Error("User audio agent stopped, restarting");
        if (LaunchPendingUpdate(config_)) return;  // the updater restarts the services
    }
}

bool PlaybackSupervisor::ReadyToLaunch() {
    if (IsUiStopRequested(config_)) {
        // Also stops an agent that something else started.
        agentStop_.Set();
        return false;
    }
    WatchWindow();
    switch (host_.FindUser()) {
        case platform::SessionLookup::Found:
            return true;
        case platform::SessionLookup::NoSession:
            Logger::Info("No active console session, waiting for user logon");
            return false;
        case platform::SessionLookup::NoUser:
            Logger::Info("Active session has no user token, waiting for user logon");
            return false;
    }
    return false;
}

void PlaybackSupervisor::WatchWindow() {
    const uint64_t now = platform::CurrentClock().TickMs();
    if (IsUiAliveRecent(config_)) return;
    if (lastWindowLaunch_ && now - *lastWindowLaunch_ < kWindowLaunchEveryMs) return;
    lastWindowLaunch_ = now;
    if (host_.LaunchWindow()) Logger::Info("UI watchdog launched missing interface");
}

PlaybackSupervisor::AgentOutcome PlaybackSupervisor::Supervise(SupervisedAgent& agent) {
    const uint64_t launchTick = platform::CurrentClock().TickMs();
    std::optional<uint64_t> lastUiStopCheck;
    for (;;) {
        switch (agent.WaitAgentOrServiceStop(kPollMs)) {
            case SupervisedAgent::Wake::ServiceStop:
                return AgentOutcome::ServiceStopping;
            case SupervisedAgent::Wake::AgentEnded:
                return AgentOutcome::Failed;
            case SupervisedAgent::Wake::TimedOut:
                break;
        }
        if (AgentProgressExpired(config_.log_dir, launchTick)) {
            Logger::Error("Audio agent made no progress for 180 seconds; restarting hung agent");
            StopAgent(agent, kHungGraceMs, 1, nullptr);
            return AgentOutcome::Failed;
        }
        const uint64_t now = platform::CurrentClock().TickMs();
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

void PlaybackSupervisor::ClearAgentStop() {
    using Cleared = platform::AgentStopFlag::Cleared;
    const Cleared cleared = agentStop_.Reset();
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
        if (ToLower(update.version) != ToLower(kPlayerVersion) || update.uiRestored == "1") return;
        if (ToLower(update.status) == "applied") {
            if (host_.LaunchWindow()) {
                platform::IniWriteString(path, "update", "ui_restored", "1");
                Logger::Info("UI restored after player update");
            }
            return;
        }
        if (reading < kRestoreReadings) platform::CurrentClock().SleepMs(kRestoreReadingMs);
    }
    Logger::Info("UI restore skipped: update status did not become applied in time");
}

}  // namespace orv
