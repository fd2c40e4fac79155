// The server exchange's documents and rules: authentication URL and reply classes, the heartbeat
// document, its interval, the commands of a reply, and the diagnostic log upload's body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Logger.h"
#include "helpers/JsonKeys.h"
#include "server/DiagnosticLogs.h"
#include "server/Heartbeat.h"
#include "server/PointAuth.h"

namespace orv {
namespace {

using test::Json;
using test::Keys;

TEST(PointAuthTest, AuthUrlComesFromTheFirstApiOfThePlaylistUrl) {
    const struct {
        const char* playlistUrl;
        const char* authUrl;
    } cases[] = {
        {"https://h.example/api/playlists/{pointId}/{yyyyMMdd}.xml", "https://h.example/api/player/auth"},
        {"http://h:8080/base/api/x/api/playlists/{pointId}.xml", "http://h:8080/base/api/player/auth"},
        {"https://h.example/playlists/{pointId}.xml", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AuthUrlFromPlaylistUrl(c.playlistUrl), c.authUrl) << c.playlistUrl;
}

// Query values are percent-encoded: the space becomes %20 and the ampersand %26, so "765 4&1"
// cannot split into a second parameter.
TEST(PointAuthTest, RequestUrlPercentEncodesPointAndPassword) {
    EXPECT_EQ(AuthRequestUrl("https://h/api/player/auth", "12345678A", "765 4&1"),
              "https://h/api/player/auth?pointId=12345678A&password=765%204%261");
}

// No reply, or a status of 0, is Unavailable, and any 2xx is Accepted. Only 400 and 403 are
// Denied: 401, 404, redirects and 5xx all count as ServerError.
TEST(PointAuthTest, StatusClasses) {
    const struct {
        bool responded;
        uint32_t status;
        AuthClass expected;
    } cases[] = {
        {false, 0, AuthClass::Unavailable}, {true, 0, AuthClass::Unavailable},   {true, 200, AuthClass::Accepted},
        {true, 204, AuthClass::Accepted},   {true, 299, AuthClass::Accepted},    {true, 400, AuthClass::Denied},
        {true, 403, AuthClass::Denied},     {true, 401, AuthClass::ServerError}, {true, 404, AuthClass::ServerError},
        {true, 302, AuthClass::ServerError}, {true, 500, AuthClass::ServerError}, {true, 503, AuthClass::ServerError},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyAuthStatus(c.responded, c.status), c.expected) << c.status;
}

// Each field is read by its key. A key absent from the reply reads as an empty string, and a body
// that is not JSON gives an empty reply rather than a failure.
TEST(PointAuthTest, ReplyFieldsAreReadAndMissingOnesAreEmpty) {
    const AuthReply r = ReadAuthReply(
        R"({"name":"Corner shop","playlistUrl":"https://h/api/p/{pointId}.xml","audioBaseUrl":"https://h/m",)"
        R"("heartbeatUrl":"https://h/api/player/heartbeat","desiredState":"stopped","sessionId":"s-1",)"
        R"("managerName":"Anna","supportEmail":"help@h"})");
    EXPECT_EQ(r.name, "Corner shop");
    EXPECT_EQ(r.playlistUrl, "https://h/api/p/{pointId}.xml");
    EXPECT_EQ(r.audioBaseUrl, "https://h/m");
    EXPECT_EQ(r.heartbeatUrl, "https://h/api/player/heartbeat");
    EXPECT_EQ(r.desiredState, "stopped");
    EXPECT_EQ(r.sessionId, "s-1");
    EXPECT_EQ(r.managerName, "Anna");
    EXPECT_EQ(r.supportEmail, "help@h");
    EXPECT_EQ(r.managerPhone, "");
    EXPECT_EQ(ReadAuthReply("<html>busy</html>").sessionId, "");
}

// The values sit at the edges of their types: cachedSongs is negative, freeBytes exceeds 32 bits
// and maxDataBytes is 10 × 1024³ bytes. The track id carries quotes to exercise escaping.
class HeartbeatJsonTest : public ::testing::Test {
protected:
    HeartbeatJsonTest() {
        config.station_id = "123456789";
        item.id = "T-\"7\"";
        item.source = "https://cdn.example/music/Morning%20Tune.mp3";
        item.localPath = "/var/lib/x/cache/music/abc_Morning Tune.mp3";
        item.playlistIndex = 4;
        item.plannedStartMs = 36000000;
        item.durationMs = 180000;
        cache.cachedSongs = -1;
        cache.freeBytes = 5000000000ull;
        cache.dataBytes = 123;
        cache.maxDataBytes = 10737418240ull;
        cache.hasTomorrowSchedule = true;
    }
    AppConfig config;
    PlaylistItem item;
    RuntimeSnapshot cache;
};

TEST_F(HeartbeatJsonTest, EveryKeyInOrderWithItsValue) {
    config.player_session_id = "sess";
    HeartbeatReport report;
    report.status = "playing";
    report.item = &item;
    report.playlistDate = 20260105;
    report.cache = &cache;
    // updateJson is raw JSON text that ends up as the nested update object, so its fields, such as
    // version, can be read back.
    report.updateJson = R"({"status":"applied","version":"0.2.36","error":"","updatedAt":"2026-12-13T10:00:00Z"})";
    const AudioOutputReport audio{"ok", "2026-12-14T10:41:07.250Z", 2, 0};
    report.audio = &audio;
    const Json doc = Json::parse(HeartbeatJson(config, report));

    // The cache figures appear twice: at the top level and again in the cache object, which starts
    // with normalizedKeys set to true.
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"pointId", "version", "platform", "status", "update", "sessionId",
                                                   "playlistDate", "nowPlaying", "cachedSongs", "freeBytes",
                                                   "dataBytes", "maxDataBytes", "hasTomorrowSchedule", "cache",
                                                   "audio"}));
    EXPECT_EQ(doc["pointId"], "123456789");
    EXPECT_EQ(doc["version"], kPlayerVersion);
    EXPECT_EQ(doc["status"], "playing");
    EXPECT_EQ(doc["update"]["version"], "0.2.36");
    EXPECT_EQ(doc["playlistDate"], "20260105");
    EXPECT_EQ(Keys(doc["nowPlaying"]), (std::vector<std::string>{"title", "filename", "playlistIndex", "trackId",
                                                                "source", "plannedStartMs", "durationMs"}));
    // The title keeps the %20 of the source URL, while filename is the local file's name with its
    // space.
    EXPECT_EQ(doc["nowPlaying"]["title"], "Morning%20Tune.mp3");
    EXPECT_EQ(doc["nowPlaying"]["filename"], "abc_Morning Tune.mp3");
    EXPECT_EQ(doc["nowPlaying"]["trackId"], "T-\"7\"");
    EXPECT_EQ(doc["nowPlaying"]["playlistIndex"], 4);
    EXPECT_EQ(doc["nowPlaying"]["plannedStartMs"], 36000000);
    EXPECT_EQ(doc["cachedSongs"], -1);
    EXPECT_EQ(doc["freeBytes"], 5000000000ull);
    EXPECT_EQ(doc["hasTomorrowSchedule"], true);
    EXPECT_EQ(Keys(doc["cache"]), (std::vector<std::string>{"normalizedKeys", "cachedSongs", "freeBytes", "dataBytes",
                                                           "maxDataBytes", "hasTomorrowSchedule"}));
    EXPECT_EQ(doc["cache"]["normalizedKeys"], true);
    EXPECT_EQ(doc["cache"]["maxDataBytes"], 10737418240ull);
}

// Each case's audio text is compared exactly and must end the document. An empty lastAudibleAt
// becomes null, silentSeconds takes the full uint32 range up to 4294967295, and a default
// AudioOutputReport reports output idle with zero counters.
TEST_F(HeartbeatJsonTest, AudioObjectComesLastWithNullForNothingHeardYet) {
    struct Case {
        AudioOutputReport audio;
        std::string expected;
    };
    const Case cases[] = {
        {{"ok", "2026-12-14T10:41:07.250Z", 0, 0},
         R"({"output":"ok","lastAudibleAt":"2026-12-14T10:41:07.250Z","deviceReopens":0,"silentSeconds":0})"},
        {{"silent", "2026-12-14T10:41:07.250Z", 3, 4294967295u},
         R"({"output":"silent","lastAudibleAt":"2026-12-14T10:41:07.250Z","deviceReopens":3,"silentSeconds":4294967295})"},
        {{"no_device", "", 1, 12}, R"({"output":"no_device","lastAudibleAt":null,"deviceReopens":1,"silentSeconds":12})"},
        {{}, R"({"output":"idle","lastAudibleAt":null,"deviceReopens":0,"silentSeconds":0})"},
    };
    for (const Case& c : cases) {
        HeartbeatReport report;
        report.status = "playing";
        report.audio = &c.audio;
        const std::string text = HeartbeatJson(config, report);
        EXPECT_TRUE(text.ends_with(R"(,"audio":)" + c.expected + "}")) << text;
        const Json doc = Json::parse(text);
        // With no item, date or cache in the report, only the four fixed keys come before audio.
        EXPECT_EQ(Keys(doc), (std::vector<std::string>{"pointId", "version", "platform", "status", "audio"}));
    }
}

TEST_F(HeartbeatJsonTest, OptionalKeysAreLeftOut) {
    HeartbeatReport report;
    report.status = "online";
    const Json doc = Json::parse(HeartbeatJson(config, report));
    // A report carrying only a status yields just pointId, version, platform and status.
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"pointId", "version", "platform", "status"}));

    report.playlistDate = 20260105;  // a date without an item: local music has none, a day has one
    // A cache pointer brings both the top-level figures and the cache object, while nowPlaying
    // stays out for lack of an item.
    report.cache = &cache;
    EXPECT_EQ(Keys(Json::parse(HeartbeatJson(config, report))),
              (std::vector<std::string>{"pointId", "version", "platform", "status", "playlistDate", "cachedSongs",
                                        "freeBytes", "dataBytes", "maxDataBytes", "hasTomorrowSchedule", "cache"}));
}

// The expected results match now minus last taken modulo 2^32, measured against an interval given
// in seconds (10 → 10,000 ms). For example, 0x00001000 - 0xFFFFF000 is 0x2000 = 8,192 ms, not yet
// due, and 0x00001710 - 0xFFFFF000 is 0x2710 = 10,000 ms, due. A last of 0 counts as never sent
// and is due at once.
TEST(HeartbeatDueTest, IntervalCountsFromTheLastStartAcrossTheTickWrap) {
    const struct {
        uint32_t last;
        uint32_t now;
        bool due;
    } cases[] = {
        {0, 5, true},                     // never sent
        {1000, 10999, false},             // T + 9,999 ms
        {1000, 11000, true},              // T + 10,000 ms
        {0xFFFFF000u, 0x00001000u, false},  // 8,192 ms across the wrap
        {0xFFFFF000u, 0x00001710u, true},   // 10,000 ms across the wrap
    };
    for (const auto& c : cases) EXPECT_EQ(HeartbeatDue(c.last, c.now, 10), c.due) << c.last << " " << c.now;
}

// A command counts wherever its pair occurs, at the top level or inside the commands array, with
// blanks around the colon allowed and values matched with case. stopped, shutdown, stop and
// duplicate_login set stop, and duplicate_login (under type or reason) also sets duplicate.
// playing, started and start set start, refresh_playlist sets refresh, and upload_logs or
// request_logs under type or command set logs. The flags are independent, so one reply can ask to
// stop and to start.
TEST(ServerCommandsTest, PairsAnywhereInTheReplyBlanksIgnoredCaseSignificant) {
    const struct {
        const char* reply;
        bool duplicate, stop, start, refresh, logs;
    } cases[] = {
        {R"({"ok":true})", false, false, false, false, false},
        {R"({"desiredState":"stopped"})", false, true, false, false, false},
        {R"({"commands":[{"type":"shutdown"}]})", false, true, false, false, false},
        {R"({"type" :
              "stop"})", false, true, false, false, false},
        {R"({"type":"STOP","desiredState":"Stopped"})", false, false, false, false, false},
        {R"({"reason":"duplicate_login"})", true, true, false, false, false},
        {R"({"type":"duplicate_login","commands":[{"type":"refresh_playlist"}]})", true, true, false, true, false},
        {R"({"desiredState":"stopped","commands":[{"type":"start"}]})", false, true, true, false, false},
        {R"({"desiredState":"playing"})", false, false, true, false, false},
        {R"({"desiredState":"started"})", false, false, true, false, false},
        {R"({"commands":[{"type":"refresh_playlist"},{"command":"upload_logs"}]})", false, false, false, true, true},
        {R"({"type":"request_logs"})", false, false, false, false, true},
        {R"({"type":"upload_logs"})", false, false, false, false, true},
        {R"({"command":"request_logs"})", false, false, false, false, true},
        {"not json at all", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const ServerCommands got = ReadServerCommands(c.reply);
        EXPECT_EQ(got.duplicate, c.duplicate) << c.reply;
        EXPECT_EQ(got.stop, c.stop) << c.reply;
        EXPECT_EQ(got.start, c.start) << c.reply;
        EXPECT_EQ(got.refresh, c.refresh) << c.reply;
        EXPECT_EQ(got.logs, c.logs) << c.reply;
    }
}

// Builds a log of CR LF terminated lines numbered from 1, with every seventh line at ERROR and the
// rest at INFO.
std::string NumberedLog(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        text += "2026-12-13 10:00:00 [" + std::string(i % 7 == 0 ? "ERROR" : "INFO") + "] line " +
                std::to_string(i) + "\r\n";
    }
    return text;
}

TEST(DiagnosticLogsTest, KeepsTheLastLinesInFileOrderWithTheirOwnLevels) {
    // From 1000 lines only the last kDiagnosticLogMaxLines survive. The first kept line being 701
    // puts that limit at 300, and the trailing CR of each line is dropped.
    const std::vector<std::string> lines = DiagnosticLogLines(NumberedLog(1000), false);
    ASSERT_EQ(lines.size(), kDiagnosticLogMaxLines);
    EXPECT_EQ(lines.front(), "2026-12-13 10:00:00 [INFO] line 701");
    EXPECT_EQ(lines.back(), "2026-12-13 10:00:00 [INFO] line 1000");

    // Each line becomes an entry with the same ts (777 here), its level lowercased from the
    // bracketed word, the fixed event diagnostic_log and the line as its message.
    const Json doc = Json::parse(DiagnosticLogBody("123456789", "", lines, 777));
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"pointId", "sessionId", "version", "platform", "logs"}));
    EXPECT_EQ(doc["sessionId"], "");
    ASSERT_EQ(doc["logs"].size(), kDiagnosticLogMaxLines);
    for (size_t i = 0; i < doc["logs"].size(); ++i) {
        const Json& entry = doc["logs"][i];
        const int number = 701 + int(i);
        EXPECT_EQ(Keys(entry), (std::vector<std::string>{"ts", "level", "event", "message"}));
        EXPECT_EQ(entry["ts"], 777);
        EXPECT_EQ(entry["level"], number % 7 == 0 ? "error" : "info") << number;
        EXPECT_EQ(entry["event"], "diagnostic_log");
    }
}

TEST(DiagnosticLogsTest, CutTailStartsAtALineBoundaryAndBlankLinesAreSkipped) {
    // With the second argument true, the text is a cut tail, so everything up to the first line
    // feed is dropped as a partial line. CR LF and lone LF both end lines, empty lines are
    // skipped, and a line's leading CR is kept, as in "\rnext".
    EXPECT_EQ(DiagnosticLogLines("rt of a line\r\nwhole\r\n\r\n\n\rnext\n", true),
              (std::vector<std::string>{"whole", "\rnext"}));
    // A cut tail with no line feed at all is kept whole, and an uncut text keeps both its first
    // line and an unterminated last line.
    EXPECT_EQ(DiagnosticLogLines("no line feed in a cut tail", true),
              (std::vector<std::string>{"no line feed in a cut tail"}));
    EXPECT_EQ(DiagnosticLogLines("first\nsecond", false), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(DiagnosticLogLines("\r\n\n\r\r\n", false).empty());
}

TEST(DiagnosticLogsTest, ControlBytesAreEscapedCyrillicStaysAndThePasswordIsMasked) {
    // The secret registered with the logger is replaced by *** inside the body, so the body must
    // be built before Logger::Reset clears it. The reset keeps the secret from masking text in
    // later tests.
    Logger::AddSecret("7654321");
    const std::string line = "x\x01y \"q\" \\ tab\t Плеер pw=7654321";
    const std::string body = DiagnosticLogBody("123456789", "s", {line}, 1);
    Logger::Reset();
    EXPECT_NE(body.find(R"(x\u0001y \"q\" \\ tab\t Плеер pw=***)"), std::string::npos) << body;
    EXPECT_EQ(Json::parse(body)["logs"][0]["message"], "x\x01y \"q\" \\ tab\t Плеер pw=***");
}

}  // namespace
}  // namespace orv
