// The real player and the real reference server: a server that goes away and comes back, and a
// second login as the point that the player cannot recover from.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helpers/JsonKeys.h"
#include "helpers/Programs.h"
#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "net/HttpTransport.h"
#include "platform/ChildProcess.h"
#include "status/RuntimeStatus.h"

namespace orv {
namespace {

using test::Json;

// Polls every 100 ms for at most `ms`; true once `done` holds.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One more check after the last sleep, so a condition that came true during that sleep still
    // counts; with ms = 30000 this is the 301st check, and a slow `done` stretches the real wait
    // past `ms`.
    return done();
}

class PlayerServerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The point's record is written into the server folder before the reference server is
        // started on it.
        WritePoint("7654321");
        server = std::make_unique<test::RefServerProcess>(dir / "server");
        ASSERT_FALSE(server->baseUrl().empty());
        exe = test::CopyProgramTo("orvantis", dir.path());
        test::WriteFile(dir / "Orvantis.ini", server->PlayerIni("heartbeat_seconds=10\n"));
        platform::ChildProcess::Options options;
        // The dummy SDL driver lets the player run with no sound device.
        options.extraEnv = {"SDL_AUDIODRIVER=dummy"};
        options.stdoutPath = dir / "out";
        options.stderrPath = dir / "err";
        ASSERT_TRUE(player.Start(exe, {"--console"}, options));
        // Each test starts only after the server has recorded a heartbeat, so the player is known
        // to be talking to it.
        ASSERT_TRUE(WaitUntil([&] { return !Records("heartbeats.ndjson").empty(); }, 30000)) << Log();
    }

    void TearDown() override {
        // WaitFor runs only when the interrupt could be sent.
        if (player.Send(platform::ChildProcess::Signal::Interrupt)) player.WaitFor(30000);
    }

    void WritePoint(const std::string& password) const {
        test::WriteFile(dir / "server/points/123456789.json", R"({"password":")" + password + "\"}");
    }
    std::vector<Json> Records(const std::string& file) const {
        return test::RefServerProcess::Records(dir / "server", file);
    }
    std::vector<std::string> ServerEvents() const { return test::RefServerProcess::RecordedEventNames(dir / "server"); }
    std::string Log() const { return test::ReadFileText(dir / "data/logs/Orvantis.log"); }
    std::string Journal() const { return test::ReadFileText(dir / "data/logs/playback_events_pending.ndjson"); }

    test::TempDir dir;
    std::unique_ptr<test::RefServerProcess> server;
    std::string exe;
    platform::ChildProcess player;
};

TEST_F(PlayerServerLinkTest, ServerAwayAndBackShowsInTheJournalAndTheRecordsWithNoEventLost) {
    // The port is kept before the server is destroyed, so the second server can take the same
    // address that the player's ini already names.
    const int port = server->port();
    server.reset();
    ASSERT_TRUE(WaitUntil([&] { return Journal().find(R"("event":"connection_lost")") != std::string::npos; }, 30000))
        << Log();

    server = std::make_unique<test::RefServerProcess>(dir / "server", port);
    ASSERT_FALSE(server->baseUrl().empty()) << "port " << port << " was taken meanwhile";
    // Three events mean the start plus the lost and restored pair that the player kept in its
    // journal while the server was away.
    ASSERT_TRUE(WaitUntil([&] { return ServerEvents().size() >= 3; }, 30000)) << Log();
    ASSERT_TRUE(player.Send(platform::ChildProcess::Signal::Interrupt));
    ASSERT_EQ(player.WaitFor(30000), 0);

    EXPECT_EQ(ServerEvents(), (std::vector<std::string>{"player_started", "connection_lost", "connection_restored",
                                                        "player_stopped"}));
    // An empty journal after the stop means every pending event reached the new server.
    EXPECT_EQ(Journal(), "");
    // The failed heartbeat names the same URL as the new server because it runs on the same port.
    EXPECT_NE(Log().find("Heartbeat failed: " + server->Url("/api/player/heartbeat")), std::string::npos);
}

TEST_F(PlayerServerLinkTest, UnrecoverableDuplicateLoginEndsThePlayerWithExitCodeZero) {
    WritePoint("1111111");  // the player's password no longer holds
    // The player is not signalled in this test; after this request it must stop by itself.
    const HttpReply reply = PostJson(server->Url("/admin/points/123456789/session"), "{}");
    ASSERT_TRUE(reply.ok()) << reply.body;

    // Exit code 0 is required here even though the player stopped on its own.
    ASSERT_EQ(player.WaitFor(30000), 0) << Log();
    RuntimeSnapshot status;
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(dir / "data/cache/runtime_status.ini", status));
    EXPECT_EQ(status.playbackStatus,
              "зафиксирован повторный вход в систему для этого ID. Обратитесь к вашему менеджеру");
    const std::string log = Log();
    EXPECT_NE(log.find("Exiting audio agent after unrecoverable duplicate login"), std::string::npos) << log;
    EXPECT_EQ(log.find("Scheduler stopped"), std::string::npos) << "ended at once";
    // The start was delivered before; nothing else was pending.
    EXPECT_EQ(ServerEvents(), std::vector<std::string>{"player_started"});
}

}  // namespace
}  // namespace orv
