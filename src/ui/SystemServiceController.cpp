/*
 * Implements the ServiceController the window uses against the system service manager. Each query
 * opens its own manager connection and reads the playback service's load or running state, and
 * Start starts the installed services. InstallAndStart reruns this program with "--install-start
 * 1", through pkexec when the session is not administrator. It waits up to thirty minutes for that
 * run and maps its exit code to a result.
 */
#include "install/ServiceInstall.h"
#include "install/ServiceUnits.h"
#include "install/SystemInstall.h"
#include "platform/ChildProcess.h"
#include "platform/Process.h"
#include "platform/ServiceManager.h"
#include "platform/SystemAccounts.h"
#include "ui/ServiceController.h"

namespace orv::ui {

namespace {

// Exit codes of `--install-start` and of pkexec.
constexpr int kInstallFailedCode = 2;
constexpr int kNotStartedCode = 3;
// 126 and 127 both map to Refused in InstallAndStart.
constexpr int kPkexecNotAuthorized = 126;
constexpr int kPkexecDismissed = 127;
// The administrator may take a while to type the password.
constexpr uint64_t kInstallWaitMs = 30 * 60 * 1000;

class SystemServiceController final : public ServiceController {
public:
    explicit SystemServiceController(std::string exePath) : exePath_(std::move(exePath)) {}

    // A manager per call: the bus connection is not shared between threads.
    Installation QueryInstallation() override {
        const auto manager = platform::ConnectSystemServiceManager();
        // An unreachable manager or a failed query reports Unknown, never NotInstalled.
        if (!manager) return Installation::Unknown;
        const auto state = manager->Query(kPlaybackServiceName);
        if (!state) return Installation::Unknown;
        switch (state->load) {
            case platform::ServiceState::Load::NotFound: return Installation::NotInstalled;
            case platform::ServiceState::Load::Masked: return Installation::Masked;
            case platform::ServiceState::Load::Loaded:
            // Broken falls through with Loaded, so a unit that exists but failed to load still
            // counts as Installed.
            case platform::ServiceState::Load::Broken: break;
        }
        return Installation::Installed;
    }

    bool IsRunning() override {
        const auto manager = platform::ConnectSystemServiceManager();
        // False when the bus cannot be reached, the same as a stopped service.
        return manager && IsInstalledServiceRunning(*manager);
    }

    bool Start() override {
        const auto manager = platform::ConnectSystemServiceManager();
        return manager && StartInstalledServices(*manager);
    }

    InstallResult InstallAndStart() override {
        std::string program = exePath_;
        std::vector<std::string> args{"--install-start", "1"};
        // Without administrator rights pkexec runs the program, so the command becomes `pkexec
        // <exe> --install-start 1` and exePath_ moves into the first argument.
        if (!platform::IsAdministrator()) {
            const auto pkexec = platform::FindInPath("pkexec");
            if (!pkexec) return InstallResult::NoElevation;
            program = *pkexec;
            args.insert(args.begin(), exePath_);
        }
        platform::ChildProcess child;
        // A child that cannot be started is reported as NoElevation, like a missing pkexec.
        if (!child.Start(program, args, {})) return InstallResult::NoElevation;
        const auto code = child.WaitFor(kInstallWaitMs);
        // No exit code, after the thirty minutes or a failed wait, is reported as NotStarted.
        if (!code) return InstallResult::NotStarted;
        switch (*code) {
            case 0: return InstallResult::Started;
            case kNotStartedCode: return InstallResult::NotStarted;
            case kPkexecNotAuthorized:
            case kPkexecDismissed: return InstallResult::Refused;
            // kInstallFailedCode and any code not listed above end as InstallFailed.
            case kInstallFailedCode:
            default: return InstallResult::InstallFailed;
        }
    }

    bool SessionInPlayersGroup() override {
        const auto gid = platform::GroupId(kPlayerGroup);
        // When the group does not exist on this machine, the session counts as being in it.
        return !gid || platform::ProcessHasGroup(*gid);
    }

private:
    std::string exePath_;
};

}  // namespace

std::unique_ptr<ServiceController> MakeSystemServiceController(const std::string& exePath) {
    return std::make_unique<SystemServiceController>(exePath);
}

}  // namespace orv::ui
