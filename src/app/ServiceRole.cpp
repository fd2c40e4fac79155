#include "app/ServiceRole.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "install/NotifyService.h"
#include "install/PlaybackSupervisor.h"
#include "install/SystemInstall.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ServiceNotify.h"
#include "platform/SystemAccounts.h"
#include "platform/UserSession.h"
#include "platform/WakeEvent.h"

namespace orv {

namespace {

class ChildAgent final : public SupervisedAgent {
public:
    ChildAgent(std::unique_ptr<platform::ChildProcess> child, const platform::WakeEvent& serviceStop)
        : child_(std::move(child)), serviceStop_(serviceStop) {}

    Wake WaitAgentOrServiceStop(uint64_t ms) override {
        if ((exitCode_ = child_->WaitFor(ms, serviceStop_))) return Wake::AgentEnded;
        return serviceStop_.IsSet() ? Wake::ServiceStop : Wake::TimedOut;
    }
    std::optional<int> ExitCode() const override { return exitCode_; }
    bool WaitEnded(uint64_t ms) override { return child_->WaitFor(ms).has_value(); }
    // A killed process reports the signal; no exit code of our choosing can be given.
    void Terminate(int) override { child_->Send(platform::ChildProcess::Signal::Kill); }

private:
    std::unique_ptr<platform::ChildProcess> child_;
    const platform::WakeEvent& serviceStop_;
    std::optional<int> exitCode_;
};

// The real system: sd-login for the user, processes spawned as that user, a pidfd for the
// waits. Windows it started are left running when the service ends.
class SystemSupervisorHost final : public SupervisorHost {
public:
    explicit SystemSupervisorHost(const platform::WakeEvent& serviceStop) : serviceStop_(serviceStop) {}
    ~SystemSupervisorHost() override {
        for (auto& window : windows_) window->Release();
    }

    bool WaitServiceStop(uint64_t ms) override { return serviceStop_.Wait(ms); }

    SignedInUser FindUser() override {
        // Asked at every poll, also while an agent runs for hours: a window that ended (no
        // display on a headless machine) is reaped here instead of staying a zombie until the
        // next launch.
        ReapEndedWindows();
        auto found = platform::FindActiveSeatUser();
        SignedInUser out;
        out.status = found.status;
        if (found.status == platform::SessionLookup::Found) {
            out.uid = found.user.identity.uid;
            out.name = found.user.name;
            user_ = std::move(found.user);
        }
        return out;
    }

    std::unique_ptr<SupervisedAgent> LaunchAgent(int& error) override {
        auto child = Spawn(AgentIdentity(user_.identity), {"--agent"}, platform::SessionEnvironment(user_, false), error);
        if (!child) return nullptr;
        return std::make_unique<ChildAgent>(std::move(child), serviceStop_);
    }

    std::unique_ptr<SupervisedAgent> LaunchHeadlessAgent(int& error) override {
        const auto account = platform::FindAccount(kHeadlessUser);
        if (!account) {
            error = ENOENT;
            return nullptr;
        }
        // No session, so no sound server of its own: ALSA's default device, unless the unit
        // names another driver or device.
        std::vector<std::string> env = platform::AccountEnvironment(*account);
        if (!platform::GetEnv("SDL_AUDIODRIVER")) env.push_back("SDL_AUDIODRIVER=alsa");
        auto child = Spawn(AgentIdentity(account->identity), {"--agent"}, std::move(env), error);
        if (!child) return nullptr;
        return std::make_unique<ChildAgent>(std::move(child), serviceStop_);
    }

    bool LaunchWindow() override {
        ReapEndedWindows();
        switch (FindUser().status) {
            case platform::SessionLookup::NoSession:
                Logger::Info("No active console session, UI launch skipped");
                return false;
            case platform::SessionLookup::NoUser:
                Logger::Info("Active session has no user token, UI launch skipped");
                return false;
            case platform::SessionLookup::Found:
                break;
        }
        int error = 0;
        auto window = Spawn(user_.identity, {}, platform::SessionEnvironment(user_, true), error);
        if (!window) {
            Logger::Error("CreateProcessAsUser failed for UI launch, error=" + std::to_string(error));
            return false;
        }
        windows_.push_back(std::move(window));
        return true;
    }

private:
    void ReapEndedWindows() {
        std::erase_if(windows_, [](const auto& w) { return w->WaitFor(0).has_value(); });
    }

    // The agent writes the player's logs, cache and status whatever the user's own groups (a
    // cashier's account is rarely in the player's group).
    platform::ChildProcess::Identity AgentIdentity(platform::ChildProcess::Identity identity) {
        const auto group = platform::GroupId(kPlayerGroup);
        if (!group) {
            if (!groupMissingLogged_) {
                Logger::Error(std::string("Group ") + kPlayerGroup +
                              " does not exist: the audio agent runs with its user's own groups and may not write "
                              "the player's logs, cache and status; install the services again");
            }
            groupMissingLogged_ = true;
            return identity;
        }
        groupMissingLogged_ = false;
        auto& groups = identity.groups;
        if (identity.gid != *group && std::find(groups.begin(), groups.end(), *group) == groups.end()) {
            groups.push_back(*group);
        }
        return identity;
    }

    // Only ever the installed executable, the one this service runs.
    std::unique_ptr<platform::ChildProcess> Spawn(const platform::ChildProcess::Identity& identity,
                                                  const std::vector<std::string>& args, std::vector<std::string> env,
                                                  int& error) {
        platform::ChildProcess::Options options;
        options.runAs = identity;
        options.newSession = true;
        options.onlyExtraEnv = true;
        options.extraEnv = std::move(env);
        // The audio driver and device a unit's drop-in may choose (a machine without a sound
        // card records to a file instead); only root writes unit files.
        for (const char* name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "AUDIODEV"}) {
            if (const auto value = platform::GetEnv(name)) options.extraEnv.push_back(std::string(name) + "=" + *value);
        }
        options.workingDir = ExeDirectory();
        auto child = std::make_unique<platform::ChildProcess>();
        if (const auto started = child->Start(ExePath(), args, options); !started) {
            error = started.error();
            return nullptr;
        }
        return child;
    }

    const platform::WakeEvent& serviceStop_;
    platform::SessionUser user_;
    std::vector<std::unique_ptr<platform::ChildProcess>> windows_;
    bool groupMissingLogged_ = false;
};

}  // namespace

int RunService() {
    return RunNotifyService("--service", "orvantis.service", "Playback service", "",
                            [](const AppConfig& config, const platform::WakeEvent& stop) {
                                platform::NotifyServiceStatus("Supervising the audio agent");
                                SystemSupervisorHost host(stop);
                                PlaybackSupervisor(config, host).Run();
                                return 0;
                            });
}

}  // namespace orv
