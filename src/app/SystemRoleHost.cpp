/*
 * Implements the role host for this build. The running roles (console, service, update service,
 * agent, updater steps) are handed to their own entry functions, while the administrative commands
 * talk to systemd through a service manager connected afresh on each call. Service commands split
 * on IsPackaged: when the package owns the units, only the invoking user's group membership, the
 * point takeover and the start type are handled; otherwise the program is placed, the system
 * prepared and the units written. Failures are printed to stderr and turned into false, 1 or
 * Removal::Failed; progress lines go to stdout.
 */
#include "app/SystemRoleHost.h"

#include <cstdio>

#include "app/AgentRole.h"
#include "app/ConsoleRole.h"
#include "app/ServiceRole.h"
#include "app/UpdateServiceRole.h"
#include "app/UpdaterRole.h"
#include "app/WindowLoader.h"
#include "core/AppConfig.h"
#include "core/Paths.h"
#include "install/PackagedInstall.h"
#include "install/PointTakeover.h"
#include "install/ServiceInstall.h"
#include "install/SystemInstall.h"
#include "platform/FileSystem.h"
#include "platform/InstallFiles.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "platform/ServiceManager.h"
#include "platform/SystemAccounts.h"
#include "platform/UserFolders.h"
#include "ui/Autostart.h"
#include "ui/WindowLibrary.h"

namespace orv {

namespace {

void PrintError(const std::string& line) { std::fprintf(stderr, "orvantis: %s\n", line.c_str()); }

// stdout is flushed after each line, so that when it is piped or redirected its lines are not held
// back behind errors written to unbuffered stderr.
void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A null manager comes back only after the reason is printed, so callers just check for null and
// add no message of their own.
std::unique_ptr<platform::ServiceManager> ConnectServiceManager() {
    auto manager = platform::ConnectSystemServiceManager();
    if (!manager) PrintError("systemd does not run this machine or cannot be reached; the services cannot be managed");
    return manager;
}

// A window that could not have the system data folder saved its point in the user's own; the
// services read only the system's.
void TakeOverInvokingUsersPoint(const AppConfig& config, std::optional<uint32_t> invokingUser,
                                const std::string& machineKey) {
    // Nothing is taken over when no invoking user is known or the loaded configuration already
    // names a station, so a point already in the system INI is not replaced.
    if (!invokingUser || !config.station_id.empty()) return;
    const auto home = platform::UserHomeFolder(*invokingUser);
    // A user whose home folder cannot be found has no fallback data folder to take a point from.
    if (!home) return;
    const PointTakeover taken =
        TakeOverUserPoint(UserFallbackDataDir(*home), *invokingUser, config.data_ini_path, machineKey);
    // A good outcome with an empty point id means there was nothing to take over, and nothing is
    // printed.
    if (!taken.outcome.ok) PrintError(taken.outcome.why);
    else if (!taken.pointId.empty()) PrintLine("Point " + taken.pointId + " taken over from " + taken.from);
}

// Checked on each command rather than cached.
bool IsPackaged() { return ServicesArePackaged(PackageUnitFolders()); }

// The package made the group, the folders, the key and the units: what is left is the invoking
// user's membership, the point that user's window saved, and the start type.
bool EnablePackagedServices(platform::ServiceManager& manager, bool autoStart) {
    // Shadowing unit files are only reported; enabling goes on regardless.
    for (const auto& file : ShadowingUnitFiles(manager)) {
        PrintError(file + " shadows the unit of the package " + kPackageName +
                   "; remove it, then run: systemctl daemon-reload");
    }
    const auto invokingUser = InvokingUserId([](const char* name) { return platform::GetEnv(name); });
    if (invokingUser) {
        // A failed group change ends here, before the point takeover and the start-type change.
        if (!platform::LocalSystemAccounts()->AddUserToGroup(*invokingUser, kPlayerGroup)) {
            PrintError("could not add the user " + std::to_string(*invokingUser) + " to the group " + kPlayerGroup);
            return false;
        }
    }
    // The configuration is loaded as the program at its own path would load it, so the takeover
    // writes to that program's data INI.
    ConfigEnvironment environment = ConfigEnvironment::System();
    environment.exeDir = GetExeDirectory(ExePath());
    TakeOverInvokingUsersPoint(AppConfig::Load(environment), invokingUser, InstallLayout::System().machineKey);
    if (!SetPackagedStartType(manager, autoStart)) {
        PrintError(std::string("systemd did not ") + (autoStart ? "enable" : "disable") +
                   " the units orvantis.service and orvantis-updater.service of the package " + kPackageName);
        return false;
    }
    PrintLine(std::string("The services belong to the package ") + kPackageName + ": " +
              (autoStart ? "enabled" : "disabled (started on demand)") + ", no unit written to /etc/systemd/system");
    return true;
}

}  // namespace

void SystemRoleHost::MigrateLegacyNames() { ui::MigrateVisibleBrandArtifacts(platform::CurrentUserFolders()); }

bool SystemRoleHost::IsAdministrator() { return platform::IsAdministrator(); }

int SystemRoleHost::RelaunchElevated(const std::vector<std::string>& args) {
    platform::ExecElevated(ExePath(), args);  // returns only when it failed
    std::fprintf(stderr, "orvantis: this command needs administrator rights; run it as root (pkexec is not available)\n");
    return 1;
}

int SystemRoleHost::RunWindowSingleInstance() {
    platform::InstanceLock lock("ZentoraVelmoraPlayerUi");
    // Held for the window's whole life; another instance's window is brought to the front.
    if (lock.TryAcquire() == platform::InstanceLock::Result::HeldElsewhere) {
        (void)CallWindowEntry(ui::kRaiseWindowEntry);
        // 0 is returned whether or not the raise call worked; this start has nothing more to do.
        return 0;
    }
    return RunWindow();
}

// When CallWindowEntry gives no value, the window role exits with 1.
int SystemRoleHost::RunWindow() { return CallWindowEntry(ui::kRunWindowEntry).value_or(1); }

bool SystemRoleHost::InstallServices(bool autoStart) {
    const auto manager = ConnectServiceManager();
    if (!manager) return false;
    // A packaged install only enables the package's units; nothing is copied and no unit is
    // written.
    if (IsPackaged()) return EnablePackagedServices(*manager, autoStart);
    const InstallLayout layout = InstallLayout::System();
    std::string program;
    // PlaceProgram sets program to the path the services will run; when that differs from the
    // running executable, the new path is printed.
    if (const auto placed = PlaceProgram(layout, ExePath(), platform::kRunningProgramImage, program); !placed.ok) {
        PrintError(placed.why);
        return false;
    }
    if (program != ExePath()) Print("Program installed as " + program);
    // The folders of the program the services will run, which reads the INI beside itself.
    ConfigEnvironment environment = ConfigEnvironment::System();
    environment.exeDir = GetExeDirectory(program);
    // Loaded with exeDir set to the placed program's folder, so the data folders prepared below
    // are the ones that program will read.
    const AppConfig config = AppConfig::Load(environment);
    const auto accounts = platform::LocalSystemAccounts();
    const auto invokingUser = InvokingUserId([](const char* name) { return platform::GetEnv(name); });
    const auto prepared = PrepareSystem(layout, *accounts, DataFoldersOf(config), invokingUser);
    // A failed preparation stops the install before the point takeover and before any unit is
    // written.
    if (!prepared.ok) {
        PrintError(prepared.why);
        return false;
    }
    // Takeover errors are printed only; they do not fail the install.
    TakeOverInvokingUsersPoint(config, invokingUser, layout.machineKey);
    if (!InstallAllServices(*manager, program, autoStart)) {
        PrintError("systemd did not take the units orvantis.service and orvantis-updater.service");
        return false;
    }
    return true;
}

bool SystemRoleHost::RestartServices() {
    const auto manager = ConnectServiceManager();
    if (!manager) return false;
    // The stop's result is not checked; only the start's result decides the outcome.
    StopInstalledServices(*manager);
    if (StartInstalledServices(*manager)) return true;
    PrintError("the services did not start; see: journalctl -u orvantis -u orvantis-updater");
    return false;
}

bool SystemRoleHost::SetAutoStart(bool autoStart) {
    const auto manager = ConnectServiceManager();
    if (!manager) return false;
    // The packaged and self-installed cases change the start type through different calls, and
    // both failures share one message.
    if (IsPackaged() ? SetPackagedAutoStart(*manager, autoStart) : SetInstalledServiceAutoStart(*manager, autoStart)) {
        return true;
    }
    PrintError("the playback service is not installed, or its start type could not be changed");
    return false;
}

Removal SystemRoleHost::UninstallServices() {
    const auto manager = ConnectServiceManager();
    if (!manager) return Removal::Failed;
    if (IsPackaged()) {
        // The package's unit files stay on disk for the package manager; LeftToPackage tells the
        // caller so.
        if (StopAndDisablePackagedServices(*manager)) return Removal::LeftToPackage;
        PrintError("the services of the package could not be disabled");
        return Removal::Failed;
    }
    // Stopped first, so that no stopping service writes into the run folder removed below.
    StopInstalledServices(*manager);
    // Only the unit removal decides between Removed and Failed; a failed clean-up of the layout is
    // printed but does not change the result.
    const bool removed = UninstallAllServices(*manager);
    const InstallLayout layout = InstallLayout::System();
    if (const auto cleaned = CleanUpSystem(layout); !cleaned.ok) PrintError(cleaned.why);
    // The data folder of the INI beside this program, as installing from here would have used it.
    ConfigEnvironment environment = ConfigEnvironment::System();
    environment.exeDir = GetExeDirectory(ExePath());
    // Prints each line KeptAfterCleanUp gives for the system layout and that data folder.
    for (const auto& line : KeptAfterCleanUp(layout, AppConfig::Load(environment).data_dir)) Print(line);
    return removed ? Removal::Removed : Removal::Failed;
}
// The running roles are forwarded unchanged to their own entry functions.
int SystemRoleHost::RunConsole() { return orv::RunConsole(); }
int SystemRoleHost::RunService() { return orv::RunService(); }
int SystemRoleHost::RunUpdateService() { return orv::RunUpdateService(); }
int SystemRoleHost::RunAgent() { return orv::RunAgent(); }
int SystemRoleHost::ApplyUpdate(const std::string& target) { return RunApplyUpdate(target); }
int SystemRoleHost::FinishUpdate(const std::string& target) { return RunFinishUpdate(target); }
int SystemRoleHost::ApplyStagedUpdate(const std::string& source, const std::string& target) {
    return RunApplyStagedUpdate(source, target);
}

// Shared command-line code prints through the same flushed stdout path.
void SystemRoleHost::Print(const std::string& line) { PrintLine(line); }

}  // namespace orv
