#include "app/SystemRoleHost.h"

#include <cstdio>

#include "app/AgentRole.h"
#include "app/ConsoleRole.h"
#include "app/ServiceRole.h"
#include "core/Paths.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"

namespace orv {

namespace {

// Roles that this build does not provide yet answer with one line and a failure.
bool Unavailable(const char* what) {
    std::fprintf(stderr, "orvantis: %s is not available in this build\n", what);
    return false;
}

int UnavailableRole(const char* what) {
    Unavailable(what);
    return 1;
}

}  // namespace

void SystemRoleHost::MigrateLegacyNames() {}

bool SystemRoleHost::IsAdministrator() { return platform::IsAdministrator(); }

int SystemRoleHost::RelaunchElevated(const std::vector<std::string>& args) {
    platform::ExecElevated(ExePath(), args);  // returns only when it failed
    std::fprintf(stderr, "orvantis: this command needs administrator rights; run it as root (pkexec is not available)\n");
    return 1;
}

int SystemRoleHost::RunWindowSingleInstance() {
    platform::InstanceLock lock("ZentoraVelmoraPlayerUi");
    // Held for the window's whole life; another instance's window stays where it is.
    if (lock.TryAcquire() == platform::InstanceLock::Result::HeldElsewhere) return 0;
    return RunWindow();
}

int SystemRoleHost::RunWindow() { return UnavailableRole("the operator window"); }
bool SystemRoleHost::InstallServices(bool) { return Unavailable("service installation"); }
bool SystemRoleHost::RestartServices() { return Unavailable("service control"); }
bool SystemRoleHost::SetAutoStart(bool) { return Unavailable("service control"); }
bool SystemRoleHost::UninstallServices() { return Unavailable("service removal"); }
int SystemRoleHost::RunConsole() { return orv::RunConsole(); }
int SystemRoleHost::RunService() { return orv::RunService(); }
int SystemRoleHost::RunUpdateService() { return UnavailableRole("the update service"); }
int SystemRoleHost::RunAgent() { return orv::RunAgent(); }
int SystemRoleHost::ApplyUpdate(const std::string&) { return UnavailableRole("applying updates"); }
int SystemRoleHost::ApplyStagedUpdate(const std::string&, const std::string&) {
    return UnavailableRole("applying updates");
}

void SystemRoleHost::Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace orv
