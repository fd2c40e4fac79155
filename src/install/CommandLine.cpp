/*
 * Parses the executable's command line and hands each switch to a RoleHost method, returning that
 * method's result as the exit code. Switches are compared case-insensitively. A role that needs
 * root and lacks it is relaunched elevated before anything else runs, and an unknown switch falls
 * back to the window.
 */
#include "install/CommandLine.h"

#include "install/PackagedInstall.h"

namespace orv {

bool ArgEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII A-Z is folded, so "--AGENT" matches "--agent", but non-ASCII bytes must match
        // exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ParseBoolArg(std::string_view text) {
    // Anything not listed, including an empty string or "1", counts as true.
    for (const char* no : {"0", "false", "off", "no"}) {
        if (ArgEquals(text, no)) return false;
    }
    return true;
}

std::string QuoteArg(std::string_view text) { return "\"" + std::string(text) + "\""; }

namespace {

// Roles that are never elevated through a prompt: the ones the system itself starts, and the
// console role, which plays with the caller's own rights and gains nothing from root.
bool RunsWithoutElevation(const std::string& sw) {
    for (const char* s :
         {"--service", "--update-service", "--agent", "--apply-update", "--apply-staged-update", "--finish-update",
          "--console"}) {
        if (ArgEquals(sw, s)) return true;
    }
    return false;
}

}  // namespace

int Dispatch(const std::vector<std::string>& args, RoleHost& host) {
    // Runs first on every start, before the elevation check and before any role.
    host.MigrateLegacyNames();
    if (args.empty()) return host.RunWindowSingleInstance();

    const std::string& sw = args[0];
    const bool hasOperand = args.size() >= 2;
    // Without an operand the flag defaults to true, so "--install-start" alone installs with
    // automatic start.
    const bool flag = hasOperand ? ParseBoolArg(args[1]) : true;

    // Every switch outside the list, unknown ones and "--help" included, goes through elevation
    // first.
    if (!RunsWithoutElevation(sw) && !host.IsAdministrator()) return host.RelaunchElevated(args);

    if (ArgEquals(sw, "--install")) {
        const bool ok = host.InstallServices(true);
        host.Print(ok ? "Services installed" : "Service install failed");
        return ok ? 0 : 1;
    }
    if (ArgEquals(sw, "--install-start") || ArgEquals(sw, "--install-and-start")) {
        // Exit code 2 means the install failed; 3 means it succeeded but the restart did not.
        if (!host.InstallServices(flag)) return 2;
        return host.RestartServices() ? 0 : 3;
    }
    if (ArgEquals(sw, "--set-autostart")) return host.SetAutoStart(flag) ? 0 : 2;
    if (ArgEquals(sw, "--uninstall")) {
        switch (host.UninstallServices()) {
            case Removal::Removed:
                host.Print("Services removed");
                return 0;
            case Removal::LeftToPackage:
                host.Print(std::string("Services stopped and disabled; they belong to the package ") + kPackageName +
                           ", which removes them: " + kPackageRemoveCommand);
                return 0;
            case Removal::Failed:
                // Failed leaves the switch and reaches the failure line below.
                break;
        }
        host.Print("Service remove failed");
        return 1;
    }
    if (ArgEquals(sw, "--console")) return host.RunConsole();
    if (ArgEquals(sw, "--service")) return host.RunService();
    if (ArgEquals(sw, "--update-service")) return host.RunUpdateService();
    if (ArgEquals(sw, "--agent")) return host.RunAgent();
    if (ArgEquals(sw, "--apply-update")) return hasOperand ? host.ApplyUpdate(args[1]) : 1;
    if (ArgEquals(sw, "--apply-staged-update")) {
        // Needs both the source and the target operand; with fewer, the exit code is 1 and the
        // host is not called.
        return args.size() >= 3 ? host.ApplyStagedUpdate(args[1], args[2]) : 1;
    }
    if (ArgEquals(sw, "--finish-update")) return hasOperand ? host.FinishUpdate(args[1]) : 1;
    if (ArgEquals(sw, "--help") || ArgEquals(sw, "/?")) {
        host.Print(kUsageText);
        return 0;
    }
    // Any unrecognised first argument opens the window without the single-instance check.
    return host.RunWindow();
}

}  // namespace orv
