/*
 * Tests Dispatch against a fake RoleHost that records each call and returns a distinct exit code
 * per role, so a case can state both which role ran and what Dispatch returned. The tables cover
 * switch matching, boolean arguments, elevation for non-administrators, failure exit codes and
 * printed messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/CommandLine.h"

namespace orv {
namespace {

// Records what the dispatcher asked for.
class FakeHost : public RoleHost {
public:
    // Set before Dispatch to choose what each host operation reports.
    bool admin = true;
    bool installOk = true;
    bool restartOk = true;
    bool autoStartOk = true;
    Removal uninstalled = Removal::Removed;
    std::vector<std::string> calls;
    std::vector<std::string> printed;
    std::vector<std::string> relaunchArgs;

    // Dispatch calls this before anything else, so every expected call list starts with "migrate".
    void MigrateLegacyNames() override { calls.push_back("migrate"); }
    bool IsAdministrator() override { return admin; }
    // Keeps the arguments so a test can check that elevation passes them on unchanged.
    int RelaunchElevated(const std::vector<std::string>& args) override {
        relaunchArgs = args;
        calls.push_back("relaunch");
        return 0;
    }
    int RunWindowSingleInstance() override { return Call("window-single", 7); }
    int RunWindow() override { return Call("window", 8); }
    bool InstallServices(bool autoStart) override {
        Call(std::string("install:") + (autoStart ? "auto" : "demand"), 0);
        return installOk;
    }
    bool RestartServices() override {
        Call("restart", 0);
        return restartOk;
    }
    bool SetAutoStart(bool autoStart) override {
        Call(std::string("autostart:") + (autoStart ? "1" : "0"), 0);
        return autoStartOk;
    }
    Removal UninstallServices() override {
        Call("uninstall", 0);
        return uninstalled;
    }
    int RunConsole() override { return Call("console", 0); }
    int RunService() override { return Call("service", 11); }
    int RunUpdateService() override { return Call("update-service", 12); }
    int RunAgent() override { return Call("agent", 13); }
    int ApplyUpdate(const std::string& target) override { return Call("apply:" + target, 14); }
    int ApplyStagedUpdate(const std::string& source, const std::string& target) override {
        return Call("staged:" + source + ">" + target, 15);
    }
    int FinishUpdate(const std::string& target) override { return Call("finish:" + target, 16); }
    void Print(const std::string& line) override { printed.push_back(line); }

private:
    // Records the call and returns the given code, which tells the cases apart by their exit
    // value.
    int Call(const std::string& name, int result) {
        calls.push_back(name);
        return result;
    }
};

struct DispatchCase {
    std::vector<std::string> args;
    bool admin;
    std::vector<std::string> expectedCalls;  // after "migrate"
    int expectedExit;
};

TEST(Dispatch, SwitchTable) {
    // Matching ignores case, and --install-and-start is the same as --install-start. A missing
    // boolean means auto start; "off", "no", "false" and "0" mean demand, and any other value
    // means auto. --console2 is not --console, and unknown switches open the window. Too few
    // update arguments give exit 1 with no host call, and extra ones are ignored.
    const std::vector<DispatchCase> cases = {
        {{}, false, {"window-single"}, 7},
        {{"--install"}, true, {"install:auto"}, 0},
        {{"--INSTALL-START"}, true, {"install:auto", "restart"}, 0},
        {{"--install-and-start", "OFF"}, true, {"install:demand", "restart"}, 0},
        {{"--install-start", "no"}, true, {"install:demand", "restart"}, 0},
        {{"--install-start", "False"}, true, {"install:demand", "restart"}, 0},
        {{"--install-start", "0"}, true, {"install:demand", "restart"}, 0},
        {{"--install-start", "yes"}, true, {"install:auto", "restart"}, 0},
        {{"--install-start", "2"}, true, {"install:auto", "restart"}, 0},
        {{"--set-autostart"}, true, {"autostart:1"}, 0},
        {{"--set-autostart", "off"}, true, {"autostart:0"}, 0},
        {{"--uninstall"}, true, {"uninstall"}, 0},
        {{"--Console"}, true, {"console"}, 0},
        {{"--console2"}, true, {"window"}, 8},
        {{"--service"}, false, {"service"}, 11},
        {{"--update-service"}, false, {"update-service"}, 12},
        {{"--agent"}, false, {"agent"}, 13},
        {{"--apply-update"}, false, {}, 1},
        {{"--apply-update", "/opt/x"}, false, {"apply:/opt/x"}, 14},
        {{"--apply-staged-update", "/a"}, false, {}, 1},
        {{"--apply-staged-update", "/a", "/b", "extra"}, false, {"staged:/a>/b"}, 15},
        {{"/?"}, true, {}, 0},
        {{"--help"}, true, {}, 0},
        {{"--whatever"}, true, {"window"}, 8},
        // Operator switches by a non-administrator go through elevation first; the console
        // plays with the caller's own rights.
        {{"--console"}, false, {"console"}, 0},
        {{"--help"}, false, {"relaunch"}, 0},
        {{"--whatever"}, false, {"relaunch"}, 0},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.admin = c.admin;
        // A fresh host per case keeps its calls and printed lines apart.
        const int exit = Dispatch(c.args, host);
        std::vector<std::string> expected{"migrate"};
        expected.insert(expected.end(), c.expectedCalls.begin(), c.expectedCalls.end());
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(host.calls, expected) << label;
        EXPECT_EQ(exit, c.expectedExit) << label;
    }
}

// Install failure exits 1; within --install-start, install failure exits 2 without a restart and
// restart failure exits 3; a failed autostart change exits 2; a failed removal exits 1. Each
// outcome prints one fixed message.
TEST(Dispatch, FailureExitCodesAndMessages) {
    {
        FakeHost host;
        host.installOk = false;
        EXPECT_EQ(Dispatch({"--install"}, host), 1);
        EXPECT_EQ(host.printed, std::vector<std::string>{"Service install failed"});
    }
    {
        FakeHost host;
        EXPECT_EQ(Dispatch({"--install"}, host), 0);
        EXPECT_EQ(host.printed, std::vector<std::string>{"Services installed"});
    }
    {
        FakeHost host;
        host.installOk = false;
        EXPECT_EQ(Dispatch({"--install-start"}, host), 2);
        EXPECT_EQ(host.calls, (std::vector<std::string>{"migrate", "install:auto"}));
    }
    {
        FakeHost host;
        host.restartOk = false;
        EXPECT_EQ(Dispatch({"--install-start"}, host), 3);
    }
    {
        FakeHost host;
        host.autoStartOk = false;
        EXPECT_EQ(Dispatch({"--set-autostart", "1"}, host), 2);
    }
    {
        FakeHost host;
        host.uninstalled = Removal::Failed;
        EXPECT_EQ(Dispatch({"--uninstall"}, host), 1);
        EXPECT_EQ(host.printed, std::vector<std::string>{"Service remove failed"});
    }
    {
        // The package's services are stopped and disabled; removing them is the package manager's.
        FakeHost host;
        // LeftToPackage still exits 0, but its message names the package-manager command instead
        // of claiming removal.
        host.uninstalled = Removal::LeftToPackage;
        EXPECT_EQ(Dispatch({"--uninstall"}, host), 0);
        ASSERT_EQ(host.printed.size(), 1u);
        EXPECT_NE(host.printed[0].find("apt remove orvantis"), std::string::npos) << host.printed[0];
        EXPECT_EQ(host.printed[0].find("Services removed"), std::string::npos) << host.printed[0];
    }
    {
        FakeHost host;
        EXPECT_EQ(Dispatch({"--uninstall"}, host), 0);
        EXPECT_EQ(host.printed, std::vector<std::string>{"Services removed"});
    }
}

TEST(Dispatch, HelpPrintsTheUsageLine) {
    FakeHost host;
    EXPECT_EQ(Dispatch({"--HELP"}, host), 0);
    ASSERT_EQ(host.printed.size(), 1u);
    EXPECT_EQ(host.printed[0],
              "Orvantis --install | --install-start [0|1] | --set-autostart [0|1] | --uninstall | --console | "
              "--service | --update-service | --agent | --apply-update <target-exe> | --apply-staged-update "
              "<source-exe> <target-exe>");
}

// The elevated relaunch receives every original argument, values included.
TEST(Dispatch, RelaunchKeepsEveryArgument) {
    FakeHost host;
    host.admin = false;
    Dispatch({"--set-autostart", "0"}, host);
    EXPECT_EQ(host.relaunchArgs, (std::vector<std::string>{"--set-autostart", "0"}));
}

TEST(CommandLineText, ArgEqualsParseBoolAndQuote) {
    // ArgEquals compares whole strings ignoring case, so "--console2" does not match "--console".
    EXPECT_TRUE(ArgEquals("--CONSOLE", "--console"));
    EXPECT_FALSE(ArgEquals("--console2", "--console"));
    EXPECT_FALSE(ArgEquals("", "--console"));
    // Only the listed negative words are false; any other text, empty included, counts as true.
    for (const char* no : {"0", "false", "OFF", "No"}) EXPECT_FALSE(ParseBoolArg(no)) << no;
    for (const char* yes : {"1", "yes", "true", "on", "2", ""}) EXPECT_TRUE(ParseBoolArg(yes)) << yes;
    // Arguments are always wrapped in double quotes, even an empty one.
    EXPECT_EQ(QuoteArg("a b"), "\"a b\"");
    EXPECT_EQ(QuoteArg(""), "\"\"");
}

}  // namespace
}  // namespace orv
