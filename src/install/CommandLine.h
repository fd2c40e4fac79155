#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv {

// What `--uninstall` came to: the package's services are only stopped and disabled.
enum class Removal { Removed, Failed, LeftToPackage };

// What each role of the executable does; the dispatcher only chooses. Tests substitute a fake.
class RoleHost {
public:
    virtual ~RoleHost() = default;

    virtual void MigrateLegacyNames() = 0;
    virtual bool IsAdministrator() = 0;
    // Runs the same arguments elevated; returns the exit code of this process.
    virtual int RelaunchElevated(const std::vector<std::string>& args) = 0;

    // The no-argument start: single-instance check, then the window.
    virtual int RunWindowSingleInstance() = 0;
    virtual int RunWindow() = 0;

    virtual bool InstallServices(bool autoStart) = 0;
    // Stops both installed services, then starts both.
    virtual bool RestartServices() = 0;
    virtual bool SetAutoStart(bool autoStart) = 0;
    virtual Removal UninstallServices() = 0;

    virtual int RunConsole() = 0;
    virtual int RunService() = 0;
    virtual int RunUpdateService() = 0;
    virtual int RunAgent() = 0;
    virtual int ApplyUpdate(const std::string& target) = 0;
    virtual int ApplyStagedUpdate(const std::string& source, const std::string& target) = 0;
    virtual int FinishUpdate(const std::string& target) = 0;

    // One line on standard output.
    virtual void Print(const std::string& line) = 0;
};

inline constexpr const char* kUsageText =
    "Orvantis --install | --install-start [0|1] | --set-autostart [0|1] | --uninstall | --console | --service | "
    "--update-service | --agent | --apply-update <target-exe> | --apply-staged-update <source-exe> <target-exe>";

// Case-insensitive comparison of whole arguments.
bool ArgEquals(std::string_view a, std::string_view b);
// False for "0", "false", "off", "no"; true for anything else.
bool ParseBoolArg(std::string_view text);
std::string QuoteArg(std::string_view text);

// `args` are the arguments after the program name. Returns the process exit code.
int Dispatch(const std::vector<std::string>& args, RoleHost& host);

}  // namespace orv
