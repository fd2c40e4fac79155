/*
 * Runs the real program as a child process in its console and service roles. The parameterised
 * test writes an INI that points at a local port nobody listens on, starts --console and waits for
 * its log line. It then checks that no Qt library is mapped and reads the published runtime
 * status, sends one of three signals, and expects exit 0 and no password in the log. A second test
 * checks that the two service roles refuse to run without systemd and that --apply-staged-update
 * with the path /x exits 1.
 */
#include <gtest/gtest.h>

#include <thread>

#include "helpers/Programs.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "platform/Process.h"
#include "status/RuntimeStatus.h"

namespace orv {
namespace {

using test::TempDir;

// Waits (bounded) until the log holds `text`.
bool LogEventually(const std::string& path, const std::string& text) {
    // 300 tries of 50 ms bound the wait at about 15 s.
    for (int i = 0; i < 300; ++i) {
        if (test::ReadFileText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class ConsoleRole : public ::testing::TestWithParam<platform::ChildProcess::Signal> {};

TEST_P(ConsoleRole, StartsPublishesStatusAndStopsOnSignal) {
    TempDir dir;
    const std::string exe = test::CopyProgramTo("orvantis", dir.path());
    test::WriteFile(dir / "Orvantis.ini",
                    "[storage]\ndata_dir=data\n[playout]\nstation_id=123456789\nplayer_password=7654321\n"
                    // Nothing listens there: the player falls back at once to its (empty) music folder.
                    "[network]\nplaylist_url=http://127.0.0.1:9/{yyyyMMdd}.xml\n"
                    "heartbeat_url=http://127.0.0.1:9/api/player/heartbeat\n");

    platform::ChildProcess child;
    platform::ChildProcess::Options options;
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    ASSERT_TRUE(child.Start(exe, {"--console"}, options));
    const std::string log = dir / "data/logs/Orvantis.log";
    // On failure the child's stderr is printed, because the log may never have been written.
    ASSERT_TRUE(LogEventually(log, "[INFO] Console mode started")) << test::ReadFileText(dir / "err");
    // The window's library is built in, but a playing role never loads it.
    EXPECT_EQ(test::ReadFileText("/proc/" + std::to_string(child.pid()) + "/maps").find("libQt"), std::string::npos);

    RuntimeSnapshot status;
    // The status file must already exist by the time the start line appears, so this is an
    // assertion and not a wait.
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(dir / "data/cache/runtime_status.ini", status));
    EXPECT_EQ(status.pointId, "123456789");
    EXPECT_EQ(status.playbackStatus, "not playing");
    EXPECT_EQ(status.connectionStatus, "not connected");

    ASSERT_TRUE(child.Send(GetParam()));
    EXPECT_EQ(child.WaitFor(20000), 0);
    // The password from the INI must never be written to the log, whichever signal ended the run.
    EXPECT_EQ(test::ReadFileText(log).find("7654321"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleRole,
                         ::testing::Values(platform::ChildProcess::Signal::Interrupt,
                                           platform::ChildProcess::Signal::Terminate,
                                           platform::ChildProcess::Signal::Hangup),
                         [](const auto& info) {
                             switch (info.param) {
                                 case platform::ChildProcess::Signal::Interrupt: return "SIGINT";
                                 case platform::ChildProcess::Signal::Terminate: return "SIGTERM";
                                 case platform::ChildProcess::Signal::Hangup: return "SIGHUP";
                                 default: return "other";
                             }
                         });

TEST(ExecutableRoles, ServicesStartedOutsideSystemdOrNotYetBuiltAnswerWithOneLineAndExitOne) {
    // An empty NOTIFY_SOCKET keeps the child from picking up a systemd socket from the test's own
    // environment.
    const auto service = test::RunProgram(test::BuiltProgram("orvantis"), {"--service"}, {"NOTIFY_SOCKET="});
    EXPECT_EQ(service.exitCode, 1);
    EXPECT_NE(service.err.find("runs only as the systemd service orvantis.service"), std::string::npos)
        << service.err;
    const auto updater = test::RunProgram(test::BuiltProgram("orvantis"), {"--update-service"}, {"NOTIFY_SOCKET="});
    EXPECT_EQ(updater.exitCode, 1);
    EXPECT_NE(updater.err.find("runs only as the systemd service orvantis-updater.service"), std::string::npos)
        << updater.err;
    const auto missing = test::RunProgram(test::BuiltProgram("orvantis"), {"--apply-staged-update", "/x"});
    EXPECT_EQ(missing.exitCode, 1);
}

}  // namespace
}  // namespace orv
