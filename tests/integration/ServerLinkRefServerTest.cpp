// The scheduler's link with the real reference server: authentication, heartbeats, the
// connection's loss and return, every command of a reply, duplicate logins and log uploads.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/JsonKeys.h"
#include "helpers/ManualAudioDevice.h"
#include "helpers/ManualClock.h"
#include "helpers/RefServerProcess.h"
#include "helpers/SchedulerHarness.h"
#include "helpers/TempDir.h"
#include "net/HttpTransport.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "playout/Scheduler.h"
#include "server/DiagnosticLogs.h"

namespace orv {
namespace {

using test::Json;
using Peer = SchedulerTestPeer;

// Point id shared by the server's point file name, the player's station_id and every admin path
// used below.
constexpr const char* kPoint = "123456789";
// A port nothing listens on: the connection is refused at once.
constexpr const char* kDeadOrigin = "http://127.0.0.1:9";

// Each test gets its own reference server process, rooted in serverDir, and a player configuration
// under playerDir that points at it. The Scheduler is built only on the first Player() call, so a
// test or case can change config first. After that, a change needs player.reset().
class ServerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server reads the point record from serverDir/points, so the record must be written
        // before the process starts. Its password has to match config.player_password for
        // authentication to succeed.
        WritePoint(R"({"password":"7654321","name":"Corner"})");
        server = std::make_unique<test::RefServerProcess>(serverDir.path());
        // An empty base URL means the server process did not come up.
        ASSERT_FALSE(server->baseUrl().empty()) << "is " << test::RefServerProcess::BinaryPath() << " built?";
        config.data_dir = playerDir / "data";
        config.data_ini_path = playerDir / "data/Orvantis.ini";
        config.cache_dir = playerDir / "data/cache";
        config.media_dir = playerDir / "data";
        config.log_dir = playerDir / "data/logs";
        // The "" entry makes the data directory itself before its subdirectories.
        for (const char* sub : {"", "/cache", "/logs", "/music", "/ad", "/content"}) {
            platform::MakeDirectory(config.data_dir + sub);
        }
        config.station_id = kPoint;
        config.player_password = "7654321";
        // The placeholders are left in the URL for the player to fill in. The authentication URL
        // is derived from this URL, as the duplicate-login cases show by changing only this one.
        config.playlist_url = server->Url("/api/playlists/{pointId}/{yyyyMMdd}.xml");
        config.heartbeat_url = server->Url("/api/player/heartbeat");
        // The heartbeat interval is 10 s, that is 10000 ms on the manual clock, which the
        // heartbeat test steps as 9999 + 1.
        config.heartbeat_seconds = 10;
        // Log() reads back the file this logger writes under config.log_dir.
        Logger::Init(config.log_dir);
        status.SetStatusFile(config.RuntimeStatusPath());
    }

    void TearDown() override {
        // The scheduler is destroyed while the logger is still initialised, and before the fixture
        // members it points at.
        player.reset();
        Logger::Reset();
    }

    // Tests also rewrite the point record in the middle of a case, for example with another
    // password, to change how the server answers the next authentication.
    void WritePoint(const std::string& json) const { test::WriteFile(serverDir / "points/123456789.json", json); }

    // The scheduler is created with a ManualAudioDevice and the fixture's status. Its process exit
    // is replaced by a hook that only records the code, so a requested exit never ends the test
    // run.
    Scheduler& Player() {
        if (!player) {
            player = std::make_unique<Scheduler>(config, &status, std::make_unique<ManualAudioDevice>());
            Peer::SetProcessExit(*player, [this](int code) { exitCodes.push_back(code); });
        }
        return *player;
    }

    // An ASSERT failure here returns only from this helper; the calling test goes on but is marked
    // failed.
    void Admin(const std::string& path, const std::string& body) const {
        const HttpReply reply = PostJson(server->Url(path), body);
        ASSERT_TRUE(reply.ok()) << path << ": " << reply.body;
    }
    // The queued commands are handed out in the reply to the point's next heartbeat.
    void QueueCommands(const std::string& json) const { Admin(std::string("/admin/commands/") + kPoint, json); }
    void SetDesiredState(const std::string& state) const {
        Admin(std::string("/admin/points/") + kPoint + "/desired-state", R"({"desiredState":")" + state + "\"}");
    }
    // A fault makes the server answer matching requests with an error status or a dropped
    // connection, optionally a limited number of times.
    void ArmFault(const std::string& json) const { Admin("/admin/faults", json); }
    // Called after every case so that no fault armed by one case reaches the next.
    void ClearFaults() const {
        httplib::Client admin(server->baseUrl());
        const auto cleared = admin.Delete("/admin/faults");
        ASSERT_TRUE(cleared && cleared->status == 200);
    }

    // The server keeps one JSON record per line; each element is one parsed line of the named
    // file.
    std::vector<Json> Records(const std::string& file) const {
        return test::RefServerProcess::Records(serverDir.path(), file);
    }
    std::vector<std::string> ServerEventNames() const {
        return test::RefServerProcess::RecordedEventNames(serverDir.path());
    }
    std::string Log() const { return test::ReadFileText(CombinePath(config.log_dir, kLogFileName)); }
    // The journal holds lifecycle events that have not yet reached the server. An empty text means
    // nothing is pending.
    std::string Journal() const { return test::ReadFileText(EventJournal::PathFor(config.log_dir)); }

    test::TempDir serverDir;
    test::TempDir playerDir;
    std::unique_ptr<test::RefServerProcess> server;
    // The clock is declared before the ScopedClock that installs it, so it is built first and
    // outlives the installation. Heartbeat timing in these tests moves only through clock.Advance.
    ManualClock clock{platform::DateTime{2026, 12, 14, 10, 0, 0, 0}};
    platform::ScopedClock installed{clock};
    AppConfig config;
    RuntimeStatus status;
    // The scheduler holds a pointer to status, which is declared earlier and is therefore
    // destroyed after it.
    std::unique_ptr<Scheduler> player;
    std::vector<int> exitCodes;
};

// Drives AuthenticateAndUpdateSession through each kind of answer. A 400 or a wrong password
// denies playback. A 401, a 404, a dropped connection or an unreachable host fall back to the
// local cache and play. A URL without /api/ or an empty password skips the call. An
// eight-character password is refused locally, before any request.
TEST_F(ServerLinkTest, AuthenticationRepliesAreClassified) {
    struct Case {
        const char* name;
        std::string pointFile;       // "" keeps the good one
        std::string fault;           // armed on the auth endpoint for one request
        std::string playlistUrl;     // "" keeps the server's
        std::string password = "7654321";
        StartupAnswer result;
        const char* logLine;         // "" when the call logs nothing
        // With nullopt the expected status is "connected", the value set just before the call, so
        // such a case must leave the connection status untouched.
        std::optional<bool> connected;  // the status afterwards; nullopt = left as it was
    };
    using enum StartupAnswer;
    const std::string dead = std::string(kDeadOrigin) + "/api/playlists/{pointId}/{yyyyMMdd}.xml";
    const Case cases[] = {
        {"accepted", "", "", "", "7654321", Play, "Startup auth received new player session", true},
        {"accepted, stopped", R"({"password":"7654321","desiredState":"stopped"})", "", "", "7654321", StoppedByServer,
         "Startup auth received new player session", true},
        {"wrong password", R"({"password":"1111111"})", "", "", "7654321", Denied, "", std::nullopt},
        {"400", "", R"({"pathPrefix":"/api/player/auth","kind":"status","status":400})", "", "7654321", Denied, "",
         std::nullopt},
        {"401", "", R"({"pathPrefix":"/api/player/auth","kind":"status","status":401})", "", "7654321", Play,
         "Startup auth server error, using local cache", std::nullopt},
        {"404", "", R"({"pathPrefix":"/api/player/auth","kind":"status","status":404})", "", "7654321", Play,
         "Startup auth server error, using local cache", std::nullopt},
        {"connection dropped", "", R"({"pathPrefix":"/api/player/auth","kind":"drop"})", "", "7654321", Play,
         "Startup auth unavailable, using local cache", false},
        {"unreachable", "", "", dead, "7654321", Play, "Startup auth unavailable, using local cache", false},
        {"no /api/ in the playlist URL", "", "", "https://h.example/lists/{pointId}.xml", "7654321", Play,
         "Startup auth skipped: auth url is not available", std::nullopt},
        {"eight-character password", "", "", "", "76543210", Denied,
         "Startup auth denied: saved point id or password has invalid format", std::nullopt},
        {"no password", "", "", "", "", Play, "Startup auth skipped: saved point id or password is empty",
         std::nullopt},
    };
    // Each case starts from this copy, so URL and password changes never leak into the next case.
    const AppConfig base = config;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten in every case because the wrong-password and stopped cases leave
        // their own point record behind.
        WritePoint(c.pointFile.empty() ? R"({"password":"7654321","name":"Corner"})" : c.pointFile);
        if (!c.fault.empty()) ArmFault(c.fault);
        config = base;
        if (!c.playlistUrl.empty()) config.playlist_url = c.playlistUrl;
        config.player_password = c.password;
        player.reset();
        // Removing the log lets each case's find only see lines written by that case.
        std::filesystem::remove(CombinePath(config.log_dir, kLogFileName));
        // The status starts as "connected" with an unknown answer, so that a change shows.
        status.SetConnection(true);
        status.SetConnection(false);
        status.SetConnection(true);

        EXPECT_EQ(Player().AuthenticateAndUpdateSession("Startup auth"), c.result);
        const std::string log = Log();
        // For a "" log line the stricter check applies: no "Startup auth" line may appear at all.
        if (*c.logLine) EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        else EXPECT_EQ(log.find("Startup auth"), std::string::npos) << log;
        // Example: "connection dropped" expects false and so "not connected"; "400" has nullopt,
        // which value_or turns into "connected".
        EXPECT_EQ(status.Snapshot().connectionStatus, c.connected.value_or(true) ? "connected" : "not connected");
        // The request URL carries the password: it never reaches the log.
        EXPECT_EQ(log.find("password="), std::string::npos) << log;
        ClearFaults();
    }
}

// Authenticates with no saved session and checks the new session in the INI file. Every other key,
// including the encoded password string, must keep its text. A second start with that session then
// skips authentication.
TEST_F(ServerLinkTest, AcceptedSessionReplacesTheSavedOneAndKeepsTheRestOfTheIni) {
    const std::string before =
        "[network]\nplaylist_url=" + config.playlist_url + "\nheartbeat_url=" + config.heartbeat_url +
        "\n[playout]\nstation_id=123456789\nplayer_password=ENC1:c2VhbGVkIGJ5IHRoZSBtYWNoaW5lIGtleQ==\n"
        "player_session_id=old-session\n[storage]\nmax_data_mb=512\n";
    // The INI file is written before the scheduler exists, so the save has to merge into an
    // existing file.
    test::WriteFile(config.data_ini_path, before);
    config.player_session_id = "";  // as CheckStartupPermission finds no usable one

    ASSERT_EQ(Player().CheckStartupPermission(), StartupAnswer::Play);
    const std::string session = Peer::SessionId(Player());
    // A session issued by the reference server is 32 characters long.
    EXPECT_EQ(session.size(), 32u);

    const platform::IniDocument after = platform::IniDocument::Load(config.data_ini_path);
    EXPECT_EQ(after.Get("playout", "player_session_id"), session);
    EXPECT_EQ(after.Get("playout", "player_password"), "ENC1:c2VhbGVkIGJ5IHRoZSBtYWNoaW5lIGtleQ==");
    EXPECT_EQ(after.Get("playout", "station_id"), "123456789");
    EXPECT_EQ(after.Get("network", "playlist_url"), config.playlist_url);
    EXPECT_EQ(after.Get("storage", "max_data_mb"), "512");
    EXPECT_EQ(Log().find(session), std::string::npos) << "the session itself is never logged";

    // A saved session is reused: no second authentication.
    player.reset();
    // The config change takes effect because the scheduler was reset just above.
    config.player_session_id = session;
    EXPECT_EQ(Player().CheckStartupPermission(), StartupAnswer::Play);
    EXPECT_NE(Log().find("Startup auth skipped: reusing saved player session"), std::string::npos);
}

// The first heartbeat is due at once. The next is due only when the full 10000 ms interval has
// passed: at 9999 ms nothing is sent, and 1 ms later it goes out.
TEST_F(ServerLinkTest, HeartbeatGoesOutWhenDueAndCarriesTheStatus) {
    config.player_session_id = "s-1";
    // The first count, 3, is what the heartbeat reports as cachedSongs below.
    status.SetCacheStats(3, 1000, 2000, 3000, false);
    Scheduler& p = Player();
    p.MaybeSendHeartbeat("online", nullptr, 0);  // none sent yet: due at once
    ASSERT_EQ(Records("heartbeats.ndjson").size(), 1u);
    clock.Advance(9999);
    p.MaybeSendHeartbeat("online", nullptr, 0);
    EXPECT_EQ(Records("heartbeats.ndjson").size(), 1u);
    clock.Advance(1);
    p.MaybeSendHeartbeat("stopped", nullptr, 0);
    const std::vector<Json> beats = Records("heartbeats.ndjson");
    ASSERT_EQ(beats.size(), 2u);
    const Json& sent = beats[1]["request"];
    // The vectors are compared element by element, so the keys must appear in exactly this order.
    EXPECT_EQ(test::Keys(sent),
              (std::vector<std::string>{"pointId", "version", "platform", "status", "sessionId", "cachedSongs",
                                        "freeBytes", "dataBytes", "maxDataBytes", "hasTomorrowSchedule", "cache",
                                        "audio"}));
    // The ManualAudioDevice has played nothing, so the audio block reports idle output, no last
    // audible time and zero counters.
    EXPECT_EQ(sent["audio"].dump(), R"({"output":"idle","lastAudibleAt":null,"deviceReopens":0,"silentSeconds":0})");
    EXPECT_EQ(sent["status"], "stopped");
    EXPECT_EQ(sent["sessionId"], "s-1");
    EXPECT_EQ(sent["cachedSongs"], 3);
    // A successful heartbeat is what marks the connection as connected.
    EXPECT_EQ(status.Snapshot().connectionStatus, "connected");
}

// Without a heartbeat URL, or without a point id, SendHeartbeat returns false before any request
// is made.
TEST_F(ServerLinkTest, WithoutHeartbeatUrlOrPointNothingIsSent) {
    for (const bool noUrl : {true, false}) {
        SCOPED_TRACE(noUrl ? "no heartbeat URL" : "no point");
        player.reset();
        config.heartbeat_url = noUrl ? "" : server->Url("/api/player/heartbeat");
        config.station_id = noUrl ? kPoint : "";
        EXPECT_FALSE(Player().SendHeartbeat("online", nullptr, 0));
        // A zero tick means no attempt was recorded, so MaybeSendHeartbeat would still find a
        // heartbeat due.
        EXPECT_EQ(Peer::LastHeartbeatTick(Player()), 0u);
        EXPECT_EQ(status.Snapshot().connectionStatus, "not connected");
    }
    EXPECT_TRUE(Records("heartbeats.ndjson").empty());
    // Skipped heartbeats do not count as failures: no connection_lost event is journaled.
    EXPECT_EQ(Journal(), "");
}

TEST_F(ServerLinkTest, ThreeFailuresLoseTheConnectionOnceAndTheNextSuccessRestoresAndFlushes) {
    // The fault is exhausted after three answers, so the fourth heartbeat reaches the real
    // handler.
    ArmFault(R"({"pathPrefix":"/api/player/heartbeat","kind":"status","status":503,"times":3})");
    Scheduler& p = Player();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(p.SendHeartbeat("online", nullptr, 0));
        // The status drops on the first failure; the later failures keep it there.
        EXPECT_EQ(status.Snapshot().connectionStatus, "not connected");
    }
    const std::string journal = Journal();
    // One line means connection_lost was journaled once, not once per failure.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
    EXPECT_NE(journal.find(R"("event":"connection_lost")"), std::string::npos);
    size_t failures = 0;
    const std::string failed = "Heartbeat failed: " + config.heartbeat_url;
    // Each search restarts one character after the last hit, counting every occurrence of the
    // failure line.
    for (size_t at = Log().find(failed); at != std::string::npos; at = Log().find(failed, at + 1)) ++failures;
    EXPECT_EQ(failures, 3u);
    // While the server fails, the lost event stays in the local journal and is not delivered.
    EXPECT_TRUE(ServerEventNames().empty());

    // The first success sends the journaled connection_lost event, then connection_restored, and
    // empties the journal.
    EXPECT_TRUE(p.SendHeartbeat("online", nullptr, 0));
    EXPECT_EQ(status.Snapshot().connectionStatus, "connected");
    EXPECT_EQ(ServerEventNames(), (std::vector<std::string>{"connection_lost", "connection_restored"}));
    EXPECT_EQ(Journal(), "") << "flushed after the success";
    EXPECT_TRUE(p.SendHeartbeat("online", nullptr, 0));
    // A success while already connected adds no further restore event.
    EXPECT_EQ(ServerEventNames().size(), 2u) << "no second restore";
}

// Each case sets the player's stopped flag and the playback status, queues commands or a desired
// state, then checks what one heartbeat reply changes. A stop wins over a start while playing. A
// start applies only while stopped and leaves playback "not playing". Command words are matched
// case-sensitively. A command that changes nothing writes no applied line.
TEST_F(ServerLinkTest, EveryCommandOfAReply) {
    struct Case {
        const char* name;
        bool stoppedBefore;
        std::string commands;      // queued for the next reply ("" none)
        std::string desiredState;  // set on the server ("" none)
        bool stoppedAfter;
        bool refreshed;
        const char* logLine;  // "" when nothing may be applied
        const char* playback;  // the status afterwards
    };
    const Case cases[] = {
        {"stop", false, R"({"type":"stop"})", "", true, false, "Server command applied: stop playback", "stopped"},
        {"shutdown", false, R"({"type":"shutdown"})", "", true, false, "Server command applied: stop playback",
         "stopped"},
        {"desired stopped", false, "", "stopped", true, false, "Server command applied: stop playback", "stopped"},
        {"stop and start while playing", false, R"({"type":"start"})", "stopped", true, false,
         "Server command applied: stop playback", "stopped"},
        {"stop and start while stopped", true, R"({"type":"start"})", "stopped", false, false,
         "Server command applied: start playback", "not playing"},
        {"start while stopped", true, R"({"type":"start"})", "", false, false,
         "Server command applied: start playback", "not playing"},
        {"desired started while stopped", true, "", "started", false, false,
         "Server command applied: start playback", "not playing"},
        {"desired playing while playing", false, "", "playing", false, false, "", "playing"},
        {"stop while stopped", true, R"({"type":"stop"})", "", true, false, "", "playing"},
        {"command word in another case", false, R"({"type":"Stop"})", "", false, false, "", "playing"},
        {"refresh", false, R"({"type":"refresh_playlist"})", "", false, true,
         "Server command applied: refresh playlist", "playing"},
        {"stop and refresh", false, R"([{"type":"stop"},{"type":"refresh_playlist"}])", "", true, true,
         "Server command applied: refresh playlist", "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.reset();
        std::filesystem::remove(CombinePath(config.log_dir, kLogFileName));
        // Every case starts from "playing", so a case that applies nothing must leave it
        // unchanged.
        status.SetPlayback("playing", "x.mp3");
        Scheduler& p = Player();
        Peer::SetServerStopped(p, c.stoppedBefore);
        if (!c.commands.empty()) QueueCommands(c.commands);
        SetDesiredState(c.desiredState);

        // The heartbeat carries the queued commands back in its reply and applies them before
        // returning.
        ASSERT_TRUE(p.SendHeartbeat("online", nullptr, 0));
        EXPECT_EQ(Peer::ServerStopped(p), c.stoppedAfter);
        EXPECT_EQ(Peer::RefreshRequested(p), c.refreshed);
        const std::string log = Log();
        if (*c.logLine) EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        else EXPECT_EQ(log.find("Server command applied"), std::string::npos) << log;
        EXPECT_EQ(status.Snapshot().playbackStatus, c.playback);
        if (c.refreshed) {
            // The refresh ran at once: its tick is set again.
            EXPECT_NE(Peer::LastPlaylistRefreshTick(p), 0u);
        } else if (!c.stoppedAfter && c.stoppedBefore) {
            // A start leaves the refresh tick at zero, so a playlist refresh is due right away.
            EXPECT_EQ(Peer::LastPlaylistRefreshTick(p), 0u) << "a start makes a refresh due";
        }
    }
    // No command in this table ends the process, shutdown included.
    EXPECT_TRUE(exitCodes.empty());
}

// The playing process runs as the signed-in user: it never downloads or stages what root would
// install, and goes on playing.
TEST_F(ServerLinkTest, UpdateCommandIsLeftToTheUpdateService) {
    const std::string command =
        R"({"type":"update_player","updateUrl":"http://127.0.0.1:9/x","updateVersion":"0.2.36","applyNow":true})";
    Scheduler& p = Player();
    QueueCommands(command);
    ASSERT_TRUE(p.SendHeartbeat("playing", nullptr, 0));
    QueueCommands(command);
    ASSERT_TRUE(p.SendHeartbeat("playing", nullptr, 0));
    const std::string line = "Player update 0.2.36 offered; the update service downloads and installs it";
    const std::string log = Log();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and last positions match only when the line occurs exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said once an hour";
    EXPECT_EQ(log.find("Downloading player update"), std::string::npos);
    EXPECT_FALSE(platform::LinkStat(config.UpdatesDir() + "/pending_update.ini"));
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_FALSE(Peer::ServerStopped(p));
}

// A new server-side session for the point makes the player's session stale, so the next heartbeat
// reports a duplicate login. The player re-authenticates, saves the new session and drops the rest
// of that reply.
TEST_F(ServerLinkTest, DuplicateLoginRecoversWithANewSessionAndLeavesTheRestOfTheReply) {
    config.player_session_id = "";
    Scheduler& p = Player();
    ASSERT_EQ(p.CheckStartupPermission(), StartupAnswer::Play);
    const std::string first = Peer::SessionId(p);
    // Posting to the session endpoint gives the point a fresh session on the server, superseding
    // the player's own.
    Admin(std::string("/admin/points/") + kPoint + "/session", "{}");  // another player logs in as the point
    QueueCommands(R"({"type":"refresh_playlist"})");
    status.SetPlayback("playing", "x.mp3");

    // The heartbeat still returns true after a recovered duplicate login.
    ASSERT_TRUE(p.SendHeartbeat("playing", nullptr, 0));
    const std::string renewed = Peer::SessionId(p);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);
    EXPECT_EQ(platform::IniReadString(config.data_ini_path, "playout", "player_session_id"), renewed);
    EXPECT_FALSE(Peer::ServerStopped(p));
    EXPECT_FALSE(Peer::RefreshRequested(p)) << "the rest of a duplicate-login reply is not applied";
    EXPECT_EQ(status.Snapshot().playbackStatus, "not playing");
    const std::string log = Log();
    EXPECT_NE(log.find("Server reported duplicate login, refreshing player session"), std::string::npos);
    EXPECT_NE(log.find("Duplicate-login auth received new player session"), std::string::npos);
    EXPECT_NE(log.find("Duplicate login recovered with a refreshed session"), std::string::npos);

    // The next heartbeat goes out at once, with the new session, which the server accepts.
    p.MaybeSendHeartbeat("online", nullptr, 0);
    const std::vector<Json> beats = Records("heartbeats.ndjson");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[1]["request"]["sessionId"], renewed);
    // A reply with no "type" means the server accepted the renewed session without another
    // duplicate-login answer.
    EXPECT_FALSE(beats[1]["reply"].contains("type"));
    EXPECT_TRUE(exitCodes.empty());
}

// If re-authentication is denied, the player stops. While playing, it also exits with code 0,
// after writing the duplicate-login message to the status file. If the server cannot be reached,
// the saved session is kept, which is logged as a recovery, and no stop is applied.
TEST_F(ServerLinkTest, DuplicateLoginWhoseRecoveryFails) {
    struct Case {
        const char* name;
        bool stoppedBefore;
        bool denied;          // the re-authentication is refused (else the server cannot be reached)
        bool exits;
        bool stoppedAfter;
        const char* logLine;
    };
    const Case cases[] = {
        {"denied while playing", false, true, true, true, "Exiting audio agent after unrecoverable duplicate login"},
        {"denied while stopped", true, true, false, true, "Duplicate login recovery failed, stopping playback"},
        {"server unreachable with a saved session", false, false, false, false,
         "Duplicate login recovered with a refreshed session"},
    };
    const AppConfig base = config;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config = base;
        config.player_session_id = "saved-session";
        // The authentication URL comes from the playlist URL: a dead one cuts only that off.
        if (!c.denied) config.playlist_url = std::string(kDeadOrigin) + "/api/playlists/{pointId}/{yyyyMMdd}.xml";
        WritePoint(R"({"password":"7654321"})");
        player.reset();
        exitCodes.clear();
        std::filesystem::remove(CombinePath(config.log_dir, kLogFileName));
        Scheduler& p = Player();
        Peer::SetServerStopped(p, c.stoppedBefore);
        status.SetPlayback(c.stoppedBefore ? "stopped" : "playing", "");
        p.QueueLifecycleEvent("player_started", "online", "service_start");
        // Another player logs in as the point: the saved session is superseded.
        Admin(std::string("/admin/points/") + kPoint + "/session", "{}");
        // The password is changed only after the session is superseded, so it is the recovery's
        // authentication that is refused.
        if (c.denied) WritePoint(R"({"password":"1111111"})");

        // What another process finds when this one ends.
        std::string journalAtExit;
        RuntimeSnapshot statusAtExit;
        // The hook captures the journal and the status file at the moment of exit, as another
        // process would find them.
        Peer::SetProcessExit(p, [&](int code) {
            exitCodes.push_back(code);
            journalAtExit = Journal();
            RuntimeStatus::LoadFromFile(config.RuntimeStatusPath(), statusAtExit);
        });
        // The heartbeat counts as sent in every case, whatever the recovery does.
        ASSERT_TRUE(p.SendHeartbeat("online", nullptr, 0));
        EXPECT_EQ(exitCodes, c.exits ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(Peer::ServerStopped(p), c.stoppedAfter);
        const std::string log = Log();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        if (c.exits) {
            EXPECT_EQ(statusAtExit.playbackStatus,
                      "зафиксирован повторный вход в систему для этого ID. Обратитесь к вашему менеджеру");
            // The queued player_started event is still in the journal at exit, so it is not lost.
            EXPECT_NE(journalAtExit.find(R"("event":"player_started")"), std::string::npos) << journalAtExit;
            // The failure is logged before the stop is applied.
            EXPECT_LT(log.find("Duplicate login recovery failed, stopping playback"),
                      log.find("Server command applied: duplicate login stop"));
        } else {
            EXPECT_EQ(log.find("Server command applied"), std::string::npos) << log;
        }
    }
}

// Both command spellings trigger an upload. The last uploaded entry is the line logged for the
// request itself, so the log tail is read after that line is written.
TEST_F(ServerLinkTest, LogRequestUploadsTheLogTail) {
    for (const char* command : {R"({"type":"request_logs"})", R"({"command":"upload_logs"})"}) {
        SCOPED_TRACE(command);
        QueueCommands(command);
        ASSERT_TRUE(Player().SendHeartbeat("online", nullptr, 0));
    }
    const std::vector<Json> lines = Records("logs.ndjson");
    ASSERT_FALSE(lines.empty());
    const std::string last = lines.back()["entry"]["message"];
    EXPECT_TRUE(last.ends_with("[INFO] Diagnostic log upload requested by server")) << last;
    // A person reads the latest upload from the admin endpoint.
    httplib::Client admin(server->baseUrl());
    const auto latest = admin.Get(std::string("/admin/logs/") + kPoint);
    ASSERT_TRUE(latest && latest->status == 200);
    // The admin endpoint returns the uploaded lines, one per line of its body, ending with the
    // last one.
    EXPECT_TRUE(latest->body.ends_with(last + "\n")) << latest->body;
    EXPECT_NE(Log().find("Diagnostic logs uploaded"), std::string::npos);
}

// The test writes a log of more than 300 KB with CRLF endings and a Cyrillic word in each line.
// The upload has to start at the first complete line inside the last kDiagnosticLogTailBytes
// bytes, and the byte cut, not the line limit, has to decide that start.
TEST_F(ServerLinkTest, LogUploadOfALargeLogStartsAtTheFirstWholeLineOfItsTail) {
    Logger::Reset();  // the test writes the log itself
    // Lines of about 1 KB: the tail holds fewer than 300 of them, so its cut decides.
    std::vector<std::string> written;
    std::string log;
    // Each line is roughly 1030 to 1070 bytes long, so the loop stops soon after the 307200-byte
    // mark.
    for (int i = 0; log.size() < 300 * 1024; ++i) {
        written.push_back("2026-12-14 10:00:00 [INFO] line " + std::to_string(i) + " Плеер " +
                          std::string(size_t(1000 + i % 37), 'x'));
        log += written.back() + "\r\n";
    }
    test::WriteFile(CombinePath(config.log_dir, kLogFileName), log);
    // This starts kDiagnosticLogTailBytes from the end and skips past the next '\n'. The partly
    // cut line before that point is dropped.
    const size_t firstWhole = log.find('\n', log.size() - kDiagnosticLogTailBytes) + 1;
    // The '\r' of the CRLF ending is not part of the expected message.
    const std::string expectedFirst = log.substr(firstWhole, log.find('\r', firstWhole) - firstWhole);

    UploadDiagnosticLogs(config);
    const std::vector<Json> lines = Records("logs.ndjson");
    ASSERT_FALSE(lines.empty());
    // Fewer lines than kDiagnosticLogMaxLines shows the byte cut decided the start, not the line
    // cap.
    EXPECT_LT(lines.size(), kDiagnosticLogMaxLines);
    EXPECT_EQ(lines.front()["entry"]["message"], expectedFirst);
    EXPECT_EQ(lines.back()["entry"]["message"], written.back());
}

TEST_F(ServerLinkTest, LogUploadOfABlankLogOrWithoutAPointSendsNothing) {
    Logger::Reset();  // nothing but the blank lines below in the log
    // The log holds only CRLF, LF and lone CR line breaks, with no text, so there is nothing to
    // upload.
    test::WriteFile(CombinePath(config.log_dir, kLogFileName), "\r\n\r\n\n\r");
    UploadDiagnosticLogs(config);
    config.station_id = "";
    test::WriteFile(CombinePath(config.log_dir, kLogFileName), "2026-12-14 10:00:00 [INFO] a line\r\n");
    // With no station_id, even a log with a real line uploads nothing.
    UploadDiagnosticLogs(config);
    EXPECT_TRUE(Records("logs.ndjson").empty());
}

}  // namespace
}  // namespace orv
