/*
 * Starts the reference server as a child process over a temporary folder of point, playlist and
 * media files, then drives it over HTTP the way a player and an administrator would. Each test
 * gets a fresh fixture: SetUp writes the folder and Start launches the server. The server's
 * records folder holds one JSON document per line for heartbeats, events and logs, read back
 * through Records. The tests cover authentication and per-point configuration, confinement of
 * served files to the folder, command queues delivered once through heartbeats, per-point audio
 * reports, duplicate-session detection, event de-duplication across restarts, injected faults and
 * the refusal of malformed admin requests.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/Json.h"
#include "core/Paths.h"
#include "helpers/Downloads.h"
#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "net/HttpTransport.h"
#include "server/Heartbeat.h"
#include "server/PlaybackEvents.h"

namespace orv {
namespace {

using nlohmann::json;
using test::DownloadWithDeadline;

// The point whose file carries a password and contact details; 555555555 is the second point,
// which also sets desiredState.
const std::string kPoint = "123456789";

// A served folder with one point, one playlist and a few media files.
class RefServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Point files are named by point ID and hold the password the auth endpoint checks, plus
        // the fields it hands back.
        test::WriteFile(folder / "points/123456789.json",
                        R"({"password":"1234567","name":"Shop on the corner","managerName":"Anna",)"
                        R"("managerPhone":"+7 900","managerEmail":"a@example.test","supportPhone":"8 800",)"
                        R"("supportEmail":"help@example.test"})");
        test::WriteFile(folder / "points/555555555.json", R"({"password":"7654321","desiredState":"stopped"})");
        // Playlists live in a folder named by point ID, one file per date in yyyyMMdd form.
        test::WriteFile(folder / "playlists/123456789/20261213.xml", "<Playlist/>");
        // The space in the name checks that the %20 in the media URL is decoded.
        test::WriteFile(folder / "media/music/tone a.mp3", std::string(300000, 'm'));
        test::WriteFile(outside / "secret.txt", "secret");
        // A link inside the media folder that leads to a file outside it; the server must refuse
        // to serve it.
        std::filesystem::create_symlink(outside / "secret.txt", folder / "media/link.mp3");
        Start();
    }

    void Start() {
        // The previous instance is released before the next is constructed, which lets a test call
        // Start again to restart the server over the same folder.
        server.reset();
        server = std::make_unique<test::RefServerProcess>(folder.path());
        // An empty base URL means the process did not come up; the message names the binary path
        // to check.
        ASSERT_FALSE(server->baseUrl().empty()) << "is " << test::RefServerProcess::BinaryPath() << " built?";
    }

    std::string Url(const std::string& path) const { return server->Url(path); }

    // Returns the HTTP status, or 0 when no reply arrived, as the dropped-request case below
    // expects.
    uint32_t Get(const std::string& path, std::string& body) const {
        HttpReply reply = HttpGetText(Url(path), kHttpControlTimeoutMs);
        body = std::move(reply.body);
        return reply.status;
    }

    // expectOk is false for requests that must be refused; the body is returned either way for the
    // caller to inspect.
    std::string Post(const std::string& path, const json& doc, bool expectOk = true) const {
        HttpReply reply = PostJson(Url(path), doc.dump());
        EXPECT_EQ(reply.ok(), expectOk) << path << " " << reply.body;
        return std::move(reply.body);
    }

    // A record file that does not exist yet opens as a failed stream, so this returns an empty
    // list rather than failing.
    std::vector<json> Records(const std::string& name) const {
        std::vector<json> lines;
        std::ifstream in(folder / ("records/" + name));
        std::string line;
        while (std::getline(in, line)) lines.push_back(json::parse(line));
        return lines;
    }

    json Heartbeat(const std::string& sessionId = "") const {
        json hb = {{"pointId", kPoint}, {"version", "0.2.35-rc.5"}, {"platform", "windows"}, {"status", "online"}};
        // sessionId is added only when given; a heartbeat without one is not flagged as a
        // duplicate login in the tests below.
        if (!sessionId.empty()) hb["sessionId"] = sessionId;
        return hb;
    }

    test::TempDir folder;
    test::TempDir outside;
    std::unique_ptr<test::RefServerProcess> server;
};

TEST_F(RefServerTest, AuthenticatesPointsAndHandsOutTheirConfiguration) {
    std::string body;
    // 1234567 matches the password in this point's file.
    ASSERT_EQ(Get("/api/player/auth?pointId=123456789&password=1234567", body), 200u);
    EXPECT_EQ(ExtractJsonString(body, "name"), "Shop on the corner");
    // The configuration URLs are absolute, built from the server's own base URL, with {pointId}
    // and {yyyyMMdd} returned unexpanded.
    EXPECT_EQ(ExtractJsonString(body, "playlistUrl"), Url("/api/playlists/{pointId}/{yyyyMMdd}.xml"));
    EXPECT_EQ(ExtractJsonString(body, "audioBaseUrl"), Url("/media/"));
    EXPECT_EQ(ExtractJsonString(body, "heartbeatUrl"), Url("/api/player/heartbeat"));
    EXPECT_EQ(ExtractJsonString(body, "managerEmail"), "a@example.test");
    EXPECT_EQ(ExtractJsonString(body, "supportPhone"), "8 800");
    // This point's file sets no desiredState, so none is sent.
    EXPECT_FALSE(ContainsJsonText(body, "desiredState", "stopped"));
    const std::string session = ExtractJsonString(body, "sessionId");
    // Session IDs are 32 characters long.
    EXPECT_EQ(session.size(), 32u);

    ASSERT_EQ(Get("/api/player/auth?pointId=123456789&password=1234567", body), 200u);
    EXPECT_NE(ExtractJsonString(body, "sessionId"), session) << "each authentication opens a new session";

    ASSERT_EQ(Get("/api/player/auth?pointId=555555555&password=7654321", body), 200u);
    EXPECT_TRUE(ContainsJsonText(body, "desiredState", "stopped"));

    struct Denied {
        std::string query;
        uint32_t status;
    };
    // A wrong password and an unknown point both give 403, as does a point ID encoding
    // ../points/123456789, which must not reach the real point file; a missing parameter gives
    // 400.
    for (const Denied& d : {Denied{"pointId=123456789&password=7654321", 403}, Denied{"pointId=999999999&password=1", 403},
                            Denied{"pointId=..%2Fpoints%2F123456789&password=1234567", 403},
                            Denied{"pointId=123456789", 400}, Denied{"password=1234567", 400}}) {
        EXPECT_EQ(Get("/api/player/auth?" + d.query, body), d.status) << d.query;
    }
}

TEST_F(RefServerTest, ServesPlaylistsByDateAndMediaFromTheFolderOnly) {
    std::string body;
    EXPECT_EQ(Get("/api/playlists/123456789/20261213.xml", body), 200u);
    EXPECT_EQ(body, "<Playlist/>");
    // There is no playlist file for the next day, so the server answers 404.
    EXPECT_EQ(Get("/api/playlists/123456789/20261214.xml", body), 404u);
    // A date segment that decodes to a path climbing out of the playlist folder is answered 404,
    // not with the point file.
    EXPECT_EQ(Get("/api/playlists/123456789/..%2F..%2Fpoints%2F123456789.xml", body), 404u);

    test::TempDir dir;
    // The space in the file name travels as %20.
    ASSERT_TRUE(DownloadWithDeadline(Url("/media/music/tone%20a.mp3"), dir / "a"));
    EXPECT_EQ(test::ReadFileText(dir / "a"), std::string(300000, 'm'));

    // Each of these must give 404 without leaking the outside file's text or the point's password:
    // plain and encoded parent-directory steps, an absolute-looking path, backslashes, the symlink
    // leading outside, a directory with and without a trailing slash, and a missing file.
    for (const std::string path :
         {"/media/music/../../points/123456789.json", "/media/music/%2e%2e/%2e%2e/points/123456789.json",
          "/media/..%2Fpoints%2F123456789.json", "/media//etc/passwd", "/media/music\\..\\x", "/media/link.mp3",
          "/media/music", "/media/music/", "/media/missing.mp3"}) {
        EXPECT_EQ(Get(path, body), 404u) << path;
        EXPECT_EQ(body.find("secret"), std::string::npos);
        EXPECT_EQ(body.find("1234567"), std::string::npos);
    }
}

TEST_F(RefServerTest, RecordsHeartbeatsAndRepliesWithQueuedCommandsOnce) {
    // One command posted as a single object, then two as an array: three queued in all.
    Post("/admin/commands/123456789", {{"type", "refresh_playlist"}});
    Post("/admin/commands/123456789",
         json::array({{{"type", "request_logs"}}, {{"type", "update_player"}, {"updateUrl", "http://u/x"}}}));
    std::string pending;
    ASSERT_EQ(Get("/admin/commands/123456789", pending), 200u);
    // Reading the queue through the admin GET leaves it in place, since the heartbeat below still
    // receives all three.
    EXPECT_EQ(json::parse(pending).size(), 3u);

    const std::string first = Post("/api/player/heartbeat", Heartbeat());
    EXPECT_TRUE(ContainsJsonText(first, "type", "refresh_playlist"));
    EXPECT_TRUE(ContainsJsonText(first, "type", "request_logs"));
    EXPECT_TRUE(ContainsJsonText(first, "type", "update_player"));
    EXPECT_EQ(ExtractJsonString(first, "updateUrl"), "http://u/x");
    // The first heartbeat emptied the queue, so the second gets no commands.
    const std::string second = Post("/api/player/heartbeat", Heartbeat());
    EXPECT_FALSE(ContainsJsonText(second, "type", "refresh_playlist"));
    EXPECT_FALSE(ContainsJsonText(second, "desiredState", "playing")) << "no state unless the point file sets one";

    // Each heartbeat line holds the point ID, the request as sent and the reply that went back.
    const auto beats = Records("heartbeats.ndjson");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[0]["pointId"], kPoint);
    EXPECT_EQ(beats[0]["request"]["status"], "online");
    EXPECT_EQ(beats[0]["reply"]["commands"].size(), 3u);
    EXPECT_EQ(beats[1]["reply"]["commands"].size(), 0u);

    // Unknown points and bodies that are not JSON are refused and not recorded.
    json stranger = Heartbeat();
    stranger["pointId"] = "999999999";
    Post("/api/player/heartbeat", stranger, false);
    EXPECT_FALSE(PostJson(Url("/api/player/heartbeat"), "{not json").ok());
    // The refused requests leave the record count at 2.
    EXPECT_EQ(Records("heartbeats.ndjson").size(), 2u);
}

// The player's own heartbeat document: its audio object is recorded as sent and kept per point for
// the admin view; a heartbeat without one (the update service's) leaves the last report.
TEST_F(RefServerTest, KeepsTheAudioOutputOfThePlayersHeartbeats) {
    std::string body;
    // The admin view answers 200 with the JSON literal null until a point has sent an audio
    // report.
    ASSERT_EQ(Get("/admin/points/123456789/audio", body), 200u);
    EXPECT_EQ(body, "null") << "nothing reported yet";

    AppConfig config;
    config.station_id = kPoint;
    HeartbeatReport report;
    report.status = "playing";
    // Output no_device with an empty last-audible time, 2 device reopens and 0 silent seconds.
    const AudioOutputReport lost{"no_device", "", 2, 0};
    report.audio = &lost;
    // Posted as the player posts them, text as built.
    const auto send = [&](const std::string& heartbeat) {
        const HttpReply reply = PostJson(Url("/api/player/heartbeat"), heartbeat);
        EXPECT_TRUE(reply.ok()) << reply.body;
    };
    // HeartbeatJson builds the heartbeat text as the player does; report.audio points at a local
    // report, so switching the pointer changes what the next call sends.
    send(HeartbeatJson(config, report));
    const AudioOutputReport back{"ok", "2026-12-14T10:41:07.250Z", 3, 0};
    report.audio = &back;
    send(HeartbeatJson(config, report));
    // The updater's heartbeat carries no audio object.
    send(UpdaterHeartbeatJson(config, {}, ""));

    const auto beats = Records("heartbeats.ndjson");
    ASSERT_EQ(beats.size(), 3u);
    // Recorded as sent: the last key of the request, its own keys in order.
    const std::string recorded = test::ReadFileText(folder / "records/heartbeats.ndjson");
    // The empty lastAudibleAt went out as null, and audio is the last key of the request, followed
    // in the record by reply.
    EXPECT_NE(recorded.find(R"("status":"playing","audio":{"output":"no_device","lastAudibleAt":null,)"
                            R"("deviceReopens":2,"silentSeconds":0}},"reply":)"),
              std::string::npos)
        << recorded;
    EXPECT_EQ(beats[1]["request"]["audio"]["lastAudibleAt"], "2026-12-14T10:41:07.250Z");
    EXPECT_FALSE(beats[2]["request"].contains("audio"));

    ASSERT_EQ(Get("/admin/points/123456789/audio", body), 200u);
    const json latest = json::parse(body);
    // The admin view keeps the second heartbeat's audio and its receive time, because the third
    // had no audio to replace it.
    EXPECT_EQ(latest["receivedAt"], beats[1]["receivedAt"]);
    EXPECT_EQ(latest["audio"], beats[1]["request"]["audio"]);
    ASSERT_EQ(Get("/admin/points/555555555/audio", body), 200u);
    EXPECT_EQ(body, "null") << "kept per point";
}

TEST_F(RefServerTest, StoppedPointAndSupersededSessionShowInTheReply) {
    json stopped = Heartbeat();
    stopped["pointId"] = "555555555";
    // The point file of 555555555 sets desiredState stopped, and the heartbeat reply repeats it.
    EXPECT_TRUE(ContainsJsonText(Post("/api/player/heartbeat", stopped), "desiredState", "stopped"));

    std::string body;
    ASSERT_EQ(Get("/api/player/auth?pointId=123456789&password=1234567", body), 200u);
    const std::string older = ExtractJsonString(body, "sessionId");
    // While older is the newest session for the point, its heartbeat is not flagged.
    EXPECT_FALSE(ContainsJsonText(Post("/api/player/heartbeat", Heartbeat(older)), "type", "duplicate_login"));
    ASSERT_EQ(Get("/api/player/auth?pointId=123456789&password=1234567", body), 200u);
    const std::string newer = ExtractJsonString(body, "sessionId");
    // Once a newer session exists, the older one's heartbeats carry a duplicate_login command; the
    // newer one's and one without a session do not.
    EXPECT_TRUE(ContainsJsonText(Post("/api/player/heartbeat", Heartbeat(older)), "type", "duplicate_login"));
    EXPECT_FALSE(ContainsJsonText(Post("/api/player/heartbeat", Heartbeat(newer)), "type", "duplicate_login"));
    EXPECT_FALSE(ContainsJsonText(Post("/api/player/heartbeat", Heartbeat()), "type", "duplicate_login"));
}

TEST_F(RefServerTest, RecordsEventsOncePerIdAndLogLines) {
    auto event = [](const std::string& id) {
        return json{{"eventId", id}, {"eventAt", "2026-12-13T10:00:00.000Z"}, {"event", "play_start"}};
    };
    json upload = {{"pointId", kPoint}, {"sessionId", "s1"}, {"version", "0.2.35-rc.5"}, {"platform", "windows"}};
    // Events are de-duplicated by eventId: A, B, A records A and B, and the next upload of B, C
    // adds only C.
    upload["logs"] = json::array({event("A"), event("B"), event("A")});
    Post("/api/player/logs", upload);
    upload["logs"] = json::array({event("B"), event("C")});
    Post("/api/player/logs", upload);
    // After a restart the recorded IDs are still known.
    Start();
    upload["logs"] = json::array({event("C"), event("D")});
    Post("/api/player/logs", upload);

    std::vector<std::string> ids;
    for (const auto& r : Records("events.ndjson")) ids.push_back(r["event"]["eventId"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C", "D"}));

    // The output's loss and return are lifecycle events like any other.
    upload["logs"] = json::array({json::parse(LifecycleEventJson(journal::kOutputLost, journal::kOffline,
                                                                 journal::reason::kDeadAir)),
                                  json::parse(LifecycleEventJson(journal::kOutputRestored, journal::kOnline,
                                                                 journal::reason::kOutputRestored))});
    // The reply counts the events it recorded, here both lifecycle events.
    EXPECT_EQ(json::parse(Post("/api/player/logs", upload))["events"], 2);
    const auto events = Records("events.ndjson");
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4]["event"]["event"], "output_lost");
    EXPECT_EQ(events[4]["event"]["status"], "offline");
    EXPECT_EQ(events[4]["event"]["completionReason"], "dead_air");
    EXPECT_EQ(events[5]["event"]["event"], "output_restored");
    EXPECT_EQ(events[5]["event"]["status"], "online");
    EXPECT_EQ(events[5]["event"]["completionReason"], "output_restored");

    // Entries without an eventId are diagnostic log lines; they go to logs.ndjson along with the
    // upload's sessionId.
    upload["logs"] = json::array({{{"ts", 5}, {"level", "error"}, {"event", "diagnostic_log"}, {"message", "x [ERROR] y"}},
                                  {{"ts", 5}, {"level", "info"}, {"event", "diagnostic_log"}, {"message", "z"}}});
    Post("/api/player/logs", upload);
    // A player without a log URL of its own sends uploads to the heartbeat URL.
    upload["logs"] = json::array({{{"ts", 6}, {"level", "info"}, {"event", "diagnostic_log"}, {"message", "via hb"}}});
    // Log entries posted to the heartbeat URL are recorded as logs, and no heartbeat record is
    // written.
    Post("/api/player/heartbeat", upload);
    const auto logs = Records("logs.ndjson");
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0]["entry"]["message"], "x [ERROR] y");
    EXPECT_EQ(logs[0]["sessionId"], "s1");
    EXPECT_EQ(logs[2]["entry"]["message"], "via hb");
    EXPECT_TRUE(Records("heartbeats.ndjson").empty());
}

TEST_F(RefServerTest, InjectedFaultsHitTheirPrefixTheGivenNumberOfTimes) {
    test::TempDir dir;
    std::string body;
    // The fault applies to every path beginning with the prefix and is spent after two hits.
    Post("/admin/faults", {{"pathPrefix", "/api/playlists/"}, {"kind", "status"}, {"status", 503}, {"times", 2}});
    EXPECT_EQ(Get("/api/player/auth?pointId=123456789&password=1234567", body), 200u) << "other paths unaffected";
    EXPECT_EQ(Get("/api/playlists/123456789/20261213.xml", body), 503u);
    EXPECT_EQ(Get("/api/playlists/123456789/20261213.xml", body), 503u);
    // The third request passes through once the two hits are used up.
    EXPECT_EQ(Get("/api/playlists/123456789/20261213.xml", body), 200u);

    Post("/admin/faults", {{"pathPrefix", "/media/"}, {"kind", "truncate"}});
    // A truncated download fails and leaves no file behind; with no times given, the fault is
    // spent after that one request, so the next download is whole.
    EXPECT_FALSE(DownloadWithDeadline(Url("/media/music/tone%20a.mp3"), dir / "cut"));
    EXPECT_FALSE(FileExists(dir / "cut"));
    EXPECT_TRUE(DownloadWithDeadline(Url("/media/music/tone%20a.mp3"), dir / "whole"));
    // bodyBytes 3 cuts the body after the first three bytes of "<Playlist/>".
    Post("/admin/faults", {{"pathPrefix", "/api/playlists/"}, {"kind", "truncate"}, {"bodyBytes", 3}});
    EXPECT_EQ(Get("/api/playlists/123456789/20261213.xml", body), 200u) << "headers arrive";
    EXPECT_EQ(body, "<Pl") << "then the body stops";

    // times -1 keeps the fault armed for every request.
    Post("/admin/faults", {{"pathPrefix", "/api/player/heartbeat"}, {"kind", "drop"}, {"times", -1}});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(PostJson(Url("/api/player/heartbeat"), Heartbeat().dump()).ok());
    EXPECT_TRUE(Records("heartbeats.ndjson").empty()) << "a fault answers in place of the handler";
    std::string armed;
    ASSERT_EQ(Get("/admin/faults", armed), 200u);
    // Only the drop fault is still armed: the 503 fault was spent after two hits and each truncate
    // fault after one.
    EXPECT_EQ(json::parse(armed).size(), 1u);
    httplib::Client admin(server->baseUrl());
    // DELETE clears every armed fault, so the heartbeat afterwards succeeds.
    auto cleared = admin.Delete("/admin/faults");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
    EXPECT_TRUE(PostJson(Url("/api/player/heartbeat"), Heartbeat().dump()).ok());

    // A delayed answer still arrives; a dropped GET has no status at all.
    Post("/admin/faults", {{"pathPrefix", "/api/player/auth"}, {"kind", "delay"}, {"delayMs", 200}});
    EXPECT_EQ(Get("/api/player/auth?pointId=123456789&password=1234567", body), 200u);
    Post("/admin/faults", {{"pathPrefix", "/api/player/auth"}, {"kind", "drop"}});
    // A dropped request gets no HTTP status, which Get reports as 0.
    EXPECT_EQ(Get("/api/player/auth?pointId=123456789&password=1234567", body), 0u);
}

TEST_F(RefServerTest, AdminRefusesMalformedRequests) {
    struct Bad {
        std::string path;
        std::string body;
    };
    // Refused here: an unknown kind, a prefix without a leading slash, status 42, times 0, a delay
    // that is not a number, a body that is not JSON, commands that are not objects and a point ID
    // containing a space.
    for (const Bad& b : {Bad{"/admin/faults", R"({"pathPrefix":"/media/","kind":"explode"})"},
                         Bad{"/admin/faults", R"({"pathPrefix":"media","kind":"drop"})"},
                         Bad{"/admin/faults", R"({"pathPrefix":"/m","kind":"status","status":42})"},
                         Bad{"/admin/faults", R"({"pathPrefix":"/m","kind":"drop","times":0})"},
                         Bad{"/admin/faults", R"({"pathPrefix":"/m","kind":"delay","delayMs":"soon"})"},
                         Bad{"/admin/faults", "not json"}, Bad{"/admin/commands/123456789", "[1,2]"},
                         Bad{"/admin/commands/bad%20id", R"({"type":"stop"})"}}) {
        const HttpReply reply = PostJson(Url(b.path), b.body);
        EXPECT_FALSE(reply.ok()) << b.body;
        EXPECT_NE(reply.body.find("error"), std::string::npos) << b.body;
    }
    std::string armed;
    ASSERT_EQ(Get("/admin/faults", armed), 200u);
    // None of the refused fault requests left a fault armed.
    EXPECT_EQ(armed, "[]");
}

}  // namespace
}  // namespace orv
