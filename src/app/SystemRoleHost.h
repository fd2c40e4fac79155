/*
 * Binds RoleHost to this build: the running roles are forwarded to their entry functions, while
 * install, restart, start-type and uninstall commands drive systemd and report on stdout and
 * stderr.
 */
#pragma once

#include "install/CommandLine.h"

namespace orv {

// The roles as this build provides them.
class SystemRoleHost final : public RoleHost {
public:
    void MigrateLegacyNames() override;
    bool IsAdministrator() override;
    int RelaunchElevated(const std::vector<std::string>& args) override;
    int RunWindowSingleInstance() override;
    int RunWindow() override;
    bool InstallServices(bool autoStart) override;
    bool RestartServices() override;
    bool SetAutoStart(bool autoStart) override;
    // The Removal value tells apart units removed here, units left to the package, and failure.
    Removal UninstallServices() override;
    int RunConsole() override;
    int RunService() override;
    int RunUpdateService() override;
    int RunAgent() override;
    int ApplyUpdate(const std::string& target) override;
    int ApplyStagedUpdate(const std::string& source, const std::string& target) override;
    int FinishUpdate(const std::string& target) override;
    void Print(const std::string& line) override;
};

}  // namespace orv
