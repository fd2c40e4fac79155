/*
 * Runs the player's event journal against the reference server process, which records each event
 * it accepts in records/events.ndjson under its served folder. Each test queues events into the
 * journal in the log folder with QueueEvent, sends them with FlushEventJournal, then checks the
 * report, the journal file and what the server recorded. Faults armed through /admin/faults make
 * the server's upload path fail. The tests cover batching, keeping the journal through failures,
 * setting aside a damaged line, the choice of upload URL, and a point or URL left unset.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "net/HttpTransport.h"
#include "server/EventUpload.h"
#include "server/PlaybackEvents.h"

namespace orv {
namespace {

using Json = nlohmann::ordered_json;

// The player's journal in a log folder, sent to the real reference server.
class EventJournalRefServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFile(folder / "points/123456789.json", R"({"password":"1234567"})");
        server = std::make_unique<test::RefServerProcess>(folder.path());
        ASSERT_FALSE(server->baseUrl().empty()) << "is " << test::RefServerProcess::BinaryPath() << " built?";
        config.log_dir = logs.path();
        config.station_id = "123456789";
        config.player_session_id = "session-1";
        config.heartbeat_url = server->Url("/api/player/heartbeat");
    }

    // The events the server recorded, in the order it received them.
    std::vector<Json> Received() const {
        std::vector<Json> events;
        std::ifstream in(folder / "records/events.ndjson");
        // Each recorded line wraps the event under "event"; if the file does not exist yet, no
        // events are returned.
        for (std::string line; std::getline(in, line);) events.push_back(Json::parse(line)["event"]);
        return events;
    }

    // A failed ASSERT here only returns from this helper, so the calling test goes on after it.
    void ArmFault(const Json& fault) const {
        const HttpReply reply = PostJson(server->Url("/admin/faults"), fault.dump());
        ASSERT_TRUE(reply.ok()) << reply.body;
    }

    // Queues n play_start events with ids 0 to n-1 and a source path that contains a blank.
    void Queue(int n) {
        for (int i = 0; i < n; ++i) {
            PlaylistItem item;
            item.id = std::to_string(i);
            item.source = "music/track " + std::to_string(i) + ".mp3";
            ASSERT_TRUE(QueueEvent(journal, config, PlaybackEventJson("play_start", item, 20261213, 0, "playing", "")));
        }
    }

    bool JournalExists() const { return std::filesystem::exists(journal.path()); }

    test::TempDir folder;
    test::TempDir logs;
    std::unique_ptr<test::RefServerProcess> server;
    AppConfig config;
    // Built from logs, which is declared above it and so exists when this initializer runs.
    EventJournal journal{EventJournal::PathFor(logs.path())};
};

TEST_F(EventJournalRefServerTest, BacklogGoesInBatchesOfAHundredAndTheJournalIsRemoved) {
    ASSERT_TRUE(QueueEvent(journal, config, LifecycleEventJson("player_started", "online", "service_start")));
    Queue(249);
    // The lines are read before any flush, because a complete flush removes the journal.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> all;
        std::ifstream in(journal.path());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }();
    // One lifecycle event plus 249 plays.
    ASSERT_EQ(lines.size(), 250u);

    // The 250 events go out as 100, 100 and 50, so a single flush sends at most a hundred of them.
    for (const size_t expected : {100u, 100u, 50u}) {
        const EventFlushReport report = FlushEventJournal(journal, config);
        EXPECT_EQ(report.status, EventFlushStatus::Sent);
        EXPECT_EQ(report.sent, expected);
        // A successful flush produces no log line.
        EXPECT_EQ(EventFlushLogLine(report, journal), "");
    }
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(FlushEventJournal(journal, config).status, EventFlushStatus::NothingToSend);

    const auto received = Received();
    ASSERT_EQ(received.size(), 250u);
    for (size_t i = 0; i < received.size(); ++i) {
        // Compared as ordered JSON, so the key order must match as well as the values.
        EXPECT_EQ(received[i], Json::parse(lines[i])) << "event " << i << " arrives as written, keys in order";
    }
    EXPECT_EQ(received[0]["event"], "player_started");
    EXPECT_EQ(received[1]["platform"], "linux");
}

TEST_F(EventJournalRefServerTest, FailingServerKeepsTheJournalUntilItAccepts) {
    Queue(3);
    const std::string before = test::ReadFileText(journal.path());
    // An error status and then a dropped connection are armed on the logs path; the two flushes
    // fail and the third is accepted.
    ArmFault({{"pathPrefix", "/api/player/logs"}, {"kind", "status"}, {"status", 503}});
    ArmFault({{"pathPrefix", "/api/player/logs"}, {"kind", "drop"}});
    for (int i = 0; i < 2; ++i) {
        const EventFlushReport report = FlushEventJournal(journal, config);
        EXPECT_EQ(report.status, EventFlushStatus::PostFailed);
        EXPECT_EQ(EventFlushLogLine(report, journal), "");
        // A failed post leaves the journal byte for byte as it was.
        EXPECT_EQ(test::ReadFileText(journal.path()), before);
    }
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(FlushEventJournal(journal, config).sent, 3u);
    EXPECT_EQ(Received().size(), 3u);
    EXPECT_FALSE(JournalExists());
}

TEST_F(EventJournalRefServerTest, DamagedLineIsSetAsideSoTheServerTakesTheRest) {
    Queue(2);
    // An unterminated JSON line between two pairs of good events.
    std::ofstream(journal.path(), std::ios::app) << "{\"eventId\":\"X\",\"cut off\n";
    Queue(2);
    const EventFlushReport report = FlushEventJournal(journal, config);
    EXPECT_EQ(report.status, EventFlushStatus::Sent);
    // All four good events go out in one flush, and the damaged line is set aside instead of
    // holding them back.
    EXPECT_EQ(report.sent, 4u);
    EXPECT_EQ(report.setAside, 1u);
    EXPECT_EQ(Received().size(), 4u);
    // The rejected file keeps the damaged line exactly, newline included.
    EXPECT_EQ(test::ReadFileText(journal.rejectedPath()), "{\"eventId\":\"X\",\"cut off\n");
    EXPECT_FALSE(JournalExists());
}

TEST_F(EventJournalRefServerTest, HeartbeatUrlIsUsedAsItIsWhenItHasNoHeartbeatPath) {
    // The path is the logs path, so the server records the event only if the URL is posted to as
    // given.
    config.heartbeat_url = server->Url("/api/player/logs?from=heartbeat_url");
    Queue(1);
    EXPECT_EQ(FlushEventJournal(journal, config).status, EventFlushStatus::Sent);
    // With heartbeat_url no longer on the reference server, the second event can only arrive
    // through log_upload_url.
    config.heartbeat_url = "http://127.0.0.1:9/unused";
    config.log_upload_url = server->Url("/api/player/logs");
    Queue(1);
    EXPECT_EQ(FlushEventJournal(journal, config).status, EventFlushStatus::Sent);
    EXPECT_EQ(Received().size(), 2u);
}

TEST_F(EventJournalRefServerTest, NoPointOrNoUrlSendsNothing) {
    // With no heartbeat URL the flush reports NotConfigured, but queuing still appends to the
    // journal.
    config.heartbeat_url.clear();
    Queue(2);
    EXPECT_EQ(FlushEventJournal(journal, config).status, EventFlushStatus::NotConfigured);
    Queue(1);
    const std::string grown = test::ReadFileText(journal.path());
    // Three lines: two from the first Queue and one from the second.
    EXPECT_EQ(std::count(grown.begin(), grown.end(), '\n'), 3) << "no URL: the journal only grows";

    config.heartbeat_url = server->Url("/api/player/heartbeat");
    const std::string kept = test::ReadFileText(journal.path());
    // With no station_id, queuing leaves the journal as it was and the flush again reports
    // NotConfigured.
    config.station_id.clear();
    Queue(1);
    EXPECT_EQ(FlushEventJournal(journal, config).status, EventFlushStatus::NotConfigured);
    EXPECT_EQ(test::ReadFileText(journal.path()), kept) << "no point: nothing queued, nothing sent";
    EXPECT_TRUE(Received().empty());
}

}  // namespace
}  // namespace orv
