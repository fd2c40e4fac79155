/*
 * Checks the JSON lines the player builds for its event journal: per-track playback events,
 * lifecycle events without a track, the batch body that wraps stored lines for upload, and the
 * helpers behind them (event ids, UTC stamps, output-loss reasons, the log URL). A fixture
 * installs a manual clock, so the timestamp and tick in each event are fixed and can be compared
 * exactly. Each document is parsed back with the JSON library and its key order is checked, since
 * the builders emit keys in a fixed sequence.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/UtcTimestamp.h"
#include "helpers/JsonKeys.h"
#include "helpers/ManualClock.h"
#include "server/PlaybackEvents.h"

namespace orv {
namespace {

using test::Json;
using test::Keys;

// Accepts only an uppercase random (version 4) GUID: the third group must start with 4 and the
// fourth with 8, 9, A or B, and lowercase hex would not match.
bool IsEventId(const std::string& id) {
    static const std::regex kForm("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    return std::regex_match(id, kForm);
}

// Local time three hours ahead of UTC, as in Moscow.
class PlaybackEventsTest : public ::testing::Test {
protected:
    // The local wall time is 13:00:05.042 with a 10,800,000 ms offset, so events stamp eventAt as
    // 10:00:05.042Z. The last argument is the tick, which appears in events as ts (777000).
    ManualClock clock{platform::DateTime{2026, 12, 13, 13, 0, 5, 42}, 3 * 3600 * 1000, 777000};
    // Declared after clock, so C++ constructs it after the clock and destroys it before the clock,
    // and the clock outlives its installation.
    platform::ScopedClock installed{clock};
};

TEST_F(PlaybackEventsTest, PlaybackEventHasTheKeysInOrderAndTheItemsValues) {
    PlaylistItem item;
    item.id = "T-17";
    item.source = "https://cdn.example/music/Morning%20Tune.mp3";
    item.localPath = "/var/lib/Zentora/Orvantis/cache/music/abc_Morning Tune.mp3";
    item.plannedStartMs = 36000000;
    item.durationMs = 185000;
    item.playlistIndex = 4;

    // The arguments after the item are the playlist date as a number, the position in ms, the
    // status and the completion reason. The numeric date comes back as the string "20261213" in
    // both playlistDate and playlistId.
    const Json doc =
        Json::parse(PlaybackEventJson("play_complete", item, 20261213, 184500, "completed", "natural_end"));
    EXPECT_EQ(
        Keys(doc),
        (std::vector<std::string>{
            "eventId",  "ts",       "eventAt",        "level",      "event",         "eventType", "playerVersion",
            "platform", "message",  "playlistDate",   "playlistId", "playlistIndex", "trackId",   "source",
            "title",    "filename", "plannedStartMs", "durationMs", "positionMs",    "status",    "completionReason"}));
    EXPECT_TRUE(IsEventId(doc["eventId"])) << doc["eventId"];
    EXPECT_EQ(doc["ts"], 777000u);
    EXPECT_EQ(doc["eventAt"], "2026-12-13T10:00:05.042Z");
    EXPECT_EQ(doc["level"], "info");
    EXPECT_EQ(doc["event"], "play_complete");
    EXPECT_EQ(doc["eventType"], "play_complete");
    EXPECT_EQ(doc["playerVersion"], "0.2.35-rc.5");
    EXPECT_EQ(doc["platform"], "linux");
    // message and title both come from the source URL, while filename is the last part of
    // localPath, space included.
    EXPECT_EQ(doc["message"], FileNameFromPathOrUrl(item.source));
    EXPECT_EQ(doc["playlistDate"], "20261213");
    EXPECT_EQ(doc["playlistId"], "20261213");
    EXPECT_EQ(doc["playlistIndex"], 4u);
    EXPECT_EQ(doc["trackId"], "T-17");
    EXPECT_EQ(doc["source"], item.source);
    EXPECT_EQ(doc["title"], doc["message"]);
    EXPECT_EQ(doc["filename"], "abc_Morning Tune.mp3");
    EXPECT_EQ(doc["plannedStartMs"], 36000000u);
    EXPECT_EQ(doc["durationMs"], 185000u);
    EXPECT_EQ(doc["positionMs"], 184500u);
    EXPECT_EQ(doc["status"], "completed");
    EXPECT_EQ(doc["completionReason"], "natural_end");

    // With the level it plays at: two keys after the others, null for a loudness not known.
    PlayLevel level{-8.04, -9.96};
    // Passing a PlayLevel pointer adds loudnessLufs and gainDb, and the test expects -8.04 and
    // -9.96 to be written as -8.0 and -10.0.
    const Json levelled = Json::parse(PlaybackEventJson("play_start", item, 20261213, 0, "playing", "", &level));
    std::vector<std::string> keys = Keys(doc);
    keys.insert(keys.end(), {"loudnessLufs", "gainDb"});
    EXPECT_EQ(Keys(levelled), keys);
    EXPECT_DOUBLE_EQ(levelled["loudnessLufs"].get<double>(), -8.0);
    EXPECT_DOUBLE_EQ(levelled["gainDb"].get<double>(), -10.0);
    // A gain of 0.0 is still written as a number, so only the missing loudness turns into null.
    level = PlayLevel{std::nullopt, 0.0};
    const Json unmeasured = Json::parse(PlaybackEventJson("play_start", item, 20261213, 0, "playing", "", &level));
    EXPECT_TRUE(unmeasured["loudnessLufs"].is_null());
    EXPECT_DOUBLE_EQ(unmeasured["gainDb"].get<double>(), 0.0);

    // Local music: date "0"; no status or reason given: empty texts.
    const Json local = Json::parse(PlaybackEventJson("fallback_start", item, 0, 0, "", ""));
    EXPECT_EQ(local["playlistDate"], "0");
    EXPECT_EQ(local["playlistId"], "0");
    EXPECT_EQ(local["status"], "");
    EXPECT_EQ(local["completionReason"], "");
}

// Lifecycle events take only the event name, status and reason. The clock moved 1000 ms, so
// eventAt reads 10:00:06.042Z.
TEST_F(PlaybackEventsTest, LifecycleEventHasNoTickAndNoItem) {
    clock.Advance(1000);
    const Json doc = Json::parse(LifecycleEventJson("connection_lost", "offline", "heartbeat_failed"));
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"eventId", "eventAt", "level", "event", "eventType", "playerVersion",
                                                   "platform", "status", "completionReason"}));
    EXPECT_TRUE(IsEventId(doc["eventId"]));
    EXPECT_EQ(doc["eventAt"], "2026-12-13T10:00:06.042Z");
    EXPECT_EQ(doc["event"], "connection_lost");
    EXPECT_EQ(doc["eventType"], "connection_lost");
    EXPECT_EQ(doc["platform"], "linux");
    EXPECT_EQ(doc["status"], "offline");
    EXPECT_EQ(doc["completionReason"], "heartbeat_failed");
}

// Only four output states map to a loss reason, and silence is reported as dead_air. Unknown,
// empty or differently cased states give an empty reason.
TEST(OutputLostReasonTest, EveryLossOfTheOutputHasItsReasonAndTheRestNone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no_device", "device_lost"},
        {"no_sink", "no_sink"},
        {"muted", "muted"},
        {"silent", "dead_air"},
        {"ok", ""},
        {"idle", ""},
        {"", ""},
        {"Muted", ""},  // case counts
    };
    for (const auto& [output, reason] : cases) EXPECT_EQ(journal::OutputLostReason(output), reason) << output;
}

TEST_F(PlaybackEventsTest, TextsWithControlBytesQuotesAndCyrillicStayOneValidLine) {
    PlaylistItem item;
    item.id = "id\"with\\quote";
    item.source = "music/Песня\tпро\x01лето\n.mp3";
    item.localPath = "cache/\x1f\xff.mp3";
    const std::string line = PlaybackEventJson("play_start", item, 20261213, 0, "playing", "");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("\\u0001"), std::string::npos);
    EXPECT_NE(line.find("Песня"), std::string::npos) << "Cyrillic goes as UTF-8, not escaped";
    const Json doc = Json::parse(line);
    EXPECT_EQ(doc["trackId"], item.id);
    EXPECT_EQ(doc["source"], item.source);
    EXPECT_EQ(doc["title"], "Песня\tпро\x01лето\n.mp3");
    EXPECT_EQ(doc["filename"], "\x1f\xEF\xBF\xBD.mp3") << "a byte that is not UTF-8 becomes U+FFFD";
}

// Each of 1000 ids must pass IsEventId, and the set must end with 1000 members, so a single
// repeated id fails the test.
TEST_F(PlaybackEventsTest, EventIdsAreRandomAndInGuidForm) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewPlaybackEventId();
        ASSERT_TRUE(IsEventId(id)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

// Milliseconds since the epoch become ISO 8601 UTC with three fraction digits: 951782400999 lands
// on the leap day 2000-02-29 with .999, and 4102444799001 on the last second of 2099 with .001.
TEST(UtcTimestampTest, FormatsUtcWithMilliseconds) {
    EXPECT_EQ(UtcTimestamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcTimestamp(951782400999), "2000-02-29T00:00:00.999Z");
    EXPECT_EQ(UtcTimestamp(4102444799001), "2099-12-31T23:59:59.001Z");
}

TEST(EventBatchBodyTest, EnvelopeKeysInOrderWithTheLinesUnchanged) {
    const std::vector<std::string> lines = {R"({"eventId":"A","n":1})", R"({"eventId":"B","text":"ё"})"};
    // The stored lines are spliced in verbatim, joined by commas, after pointId, sessionId,
    // version and platform. An empty session id is still written as "".
    const std::string body = EventBatchBody("123456789", "", lines);
    EXPECT_EQ(body, R"({"pointId":"123456789","sessionId":"","version":"0.2.35-rc.5","platform":"linux","logs":[)" +
                        lines[0] + "," + lines[1] + "]}");
    const Json doc = Json::parse(body);
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"pointId", "sessionId", "version", "platform", "logs"}));
    EXPECT_EQ(doc["logs"][1]["text"], "ё");

    // Point and session ids are escaped, unlike the lines, and an empty list of lines gives an
    // empty logs array.
    const Json escaped = Json::parse(EventBatchBody("p\"1", "s\\\x02", {}));
    EXPECT_EQ(escaped["pointId"], "p\"1");
    EXPECT_EQ(escaped["sessionId"], "s\\\x02");
    EXPECT_TRUE(escaped["logs"].is_array() && escaped["logs"].empty());
}

// With no log_upload_url, every "/api/player/heartbeat" in the heartbeat URL, the query included,
// becomes "/api/player/logs". A heartbeat URL without that path is returned as it is, and with
// neither URL the result is empty.
TEST(LogUrlFromConfigTest, LogUrlElseHeartbeatUrlPointedAtTheLogEndpoint) {
    AppConfig config;
    config.heartbeat_url = "https://h.example/api/player/heartbeat?x=/api/player/heartbeat";
    EXPECT_EQ(LogUrlFromConfig(config), "https://h.example/api/player/logs?x=/api/player/logs");
    config.log_upload_url = "https://l.example/upload";
    EXPECT_EQ(LogUrlFromConfig(config), "https://l.example/upload");
    config.log_upload_url.clear();
    config.heartbeat_url = "https://h.example/hb";
    EXPECT_EQ(LogUrlFromConfig(config), "https://h.example/hb");
    config.heartbeat_url.clear();
    EXPECT_EQ(LogUrlFromConfig(config), "");
}

}  // namespace
}  // namespace orv
