/*
 * Tests the pending-event journal, a file holding one JSON object per line that is read in batches
 * from its front, posted through SendEventBatch and cut with DropFront once a post succeeds. The
 * fixture keeps the journal in a temporary folder and records every posted body, while
 * serverAccepts decides what the post callback reports. The cases cover batch sizes and line
 * endings, refused posts, and damaged lines moved to the rejected file. They also cover recovery
 * of a torn last line, a journal replaced between read and cut, and the configuration needed to
 * queue and flush.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helpers/TempDir.h"
#include "server/EventJournal.h"
#include "server/EventUpload.h"

namespace orv {
namespace {

using test::ReadFileText;
using test::WriteFile;

// Each event has a distinct id and number, so file text and posted bodies can be matched exactly.
std::string Event(int n) { return R"({"eventId":"E)" + std::to_string(n) + R"(","n":)" + std::to_string(n) + "}"; }

// The journal in a temporary log folder, and a stand-in server that takes or refuses batches.
class EventJournalTest : public ::testing::Test {
protected:
    std::string Text() const { return ReadFileText(journal.path()); }
    bool Exists() const { return std::filesystem::exists(journal.path()); }
    std::string Rejected() const { return ReadFileText(journal.rejectedPath()); }

    // Posts one batch; the callback keeps the body and answers with serverAccepts, which is how a
    // test makes a post succeed or fail.
    EventFlushReport Flush() {
        return SendEventBatch(journal, "123456789", "s1", [this](const std::string& body) {
            bodies.push_back(body);
            return serverAccepts;
        });
    }

    test::TempDir dir;
    // journal is declared after dir, so the folder exists when its path is taken.
    EventJournal journal{EventJournal::PathFor(dir.path())};
    std::vector<std::string> bodies;
    bool serverAccepts = true;
};

TEST_F(EventJournalTest, AppendWritesOneLineEachAndBatchesCutTheFront) {
    EXPECT_EQ(journal.path(), dir / "playback_events_pending.ndjson");
    EXPECT_EQ(journal.rejectedPath(), dir / "playback_events_rejected.ndjson");
    for (int i = 1; i <= 250; ++i) ASSERT_TRUE(journal.Append(Event(i)));
    std::string expected;
    for (int i = 1; i <= 250; ++i) expected += Event(i) + "\n";
    ASSERT_EQ(Text(), expected);

    // 250 events come out as batches of 100, 100 and 50. After each DropFront the file holds
    // exactly the text beyond consumedBytes, and once nothing is left the file is removed.
    for (const size_t size : {100u, 100u, 50u}) {
        const auto batch = journal.ReadBatch();
        ASSERT_TRUE(batch);
        ASSERT_EQ(batch->lines.size(), size);
        EXPECT_TRUE(batch->rejected.empty());
        EXPECT_EQ(batch->lines.front(), expected.substr(0, expected.find('\n')));
        ASSERT_TRUE(journal.DropFront(*batch));
        expected.erase(0, batch->consumedBytes);
        EXPECT_EQ(Exists() ? Text() : "", expected);
    }
    EXPECT_FALSE(Exists()) << "everything sent: the file is gone";
    EXPECT_FALSE(journal.ReadBatch());
}

TEST_F(EventJournalTest, CrLfLinesLoseTheCrAndBlankLinesAreConsumedWithTheirBatch) {
    // Lines lose their '\r', and blank lines are skipped but counted in consumedBytes, so one
    // batch covers the whole file and a successful flush removes it.
    WriteFile(journal.path(), "\n" + Event(1) + "\r\n\r\n\n" + Event(2) + "\n\n");
    const auto batch = journal.ReadBatch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->lines, (std::vector<std::string>{Event(1), Event(2)}));
    EXPECT_EQ(batch->consumedBytes, Text().size());
    ASSERT_EQ(Flush().status, EventFlushStatus::Sent);
    EXPECT_FALSE(Exists());
}

TEST_F(EventJournalTest, EmptyOrBlankJournalIsNotPostedAndStaysAsItIs) {
    // Blank-only content is neither posted nor rewritten, and a missing file also gives
    // NothingToSend.
    for (const std::string content : {"", "\n", "\r\n\n\r\n"}) {
        WriteFile(journal.path(), content);
        EXPECT_EQ(Flush().status, EventFlushStatus::NothingToSend);
        EXPECT_TRUE(bodies.empty());
        EXPECT_EQ(Text(), content);
    }
    std::filesystem::remove(journal.path());
    EXPECT_EQ(Flush().status, EventFlushStatus::NothingToSend);
}

TEST_F(EventJournalTest, RefusedPostKeepsTheJournal) {
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(journal.Append(Event(i)));
    const std::string before = Text();
    serverAccepts = false;
    EXPECT_EQ(Flush().status, EventFlushStatus::PostFailed);
    // A refused post leaves the file byte for byte, and the next flush posts the same body again.
    EXPECT_EQ(Text(), before);
    serverAccepts = true;
    const EventFlushReport report = Flush();
    EXPECT_EQ(report.status, EventFlushStatus::Sent);
    EXPECT_EQ(report.sent, 3u);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], bodies[1]) << "the same lines go again";
}

TEST_F(EventJournalTest, LineThatIsNotAnObjectIsSetAsideAndTheRestSent) {
    // The object is longer than kMaxEventLineBytes, since its x text alone is that long. The
    // rejected file keeps only its first kMaxEventLineBytes bytes.
    const std::string overlong = "{\"x\":\"" + std::string(kMaxEventLineBytes, 'x') + "\"}";
    // "{\"torn\":" does not parse, and "[1,2]" parses but is not an object, so both go to the
    // rejected file together with the overlong line, in file order.
    WriteFile(journal.path(), Event(1) + "\n{\"torn\":\n[1,2]\n" + overlong + "\n" + Event(2) + "\n");
    const EventFlushReport report = Flush();
    EXPECT_EQ(report.status, EventFlushStatus::Sent);
    EXPECT_EQ(report.sent, 2u);
    EXPECT_EQ(report.setAside, 3u);
    EXPECT_FALSE(report.setAsideFailed);
    ASSERT_EQ(bodies.size(), 1u);
    // The good events are posted as one JSON array, joined by commas.
    EXPECT_NE(bodies[0].find(Event(1) + "," + Event(2) + "]"), std::string::npos) << bodies[0];
    EXPECT_EQ(Rejected(), "{\"torn\":\n[1,2]\n" + overlong.substr(0, kMaxEventLineBytes) + "\n");
    EXPECT_FALSE(Exists());
    EXPECT_NE(EventFlushLogLine(report, journal).find("3 damaged line(s) set aside"), std::string::npos);
}

TEST_F(EventJournalTest, BatchOfDamagedLinesOnlyIsSetAsideWithoutAPostAndTheNextOneSent) {
    std::string content;
    // 150 bad lines fill the first 100-line batch completely, so it is set aside without a post,
    // and the flush goes on to the next batch, which holds Event(1).
    for (int i = 0; i < 150; ++i) content += "garbage " + std::to_string(i) + "\n";
    WriteFile(journal.path(), content + Event(1) + "\n");
    const EventFlushReport report = Flush();
    EXPECT_EQ(report.status, EventFlushStatus::Sent);
    EXPECT_EQ(report.setAside, 150u);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("[" + Event(1) + "]"), std::string::npos);
    EXPECT_EQ(Rejected(), content);
}

TEST_F(EventJournalTest, TornLastLineThatIsAWholeObjectIsCompleted) {
    WriteFile(journal.path(), Event(1) + "\n" + Event(2));
    // The unterminated last line parses as an object, so Recover only adds its newline; a second
    // call finds nothing to do and creates no rejected file.
    EXPECT_EQ(journal.Recover(), JournalRecovery::Completed);
    EXPECT_EQ(Text(), Event(1) + "\n" + Event(2) + "\n");
    EXPECT_EQ(journal.Recover(), JournalRecovery::Clean);
    EXPECT_FALSE(std::filesystem::exists(journal.rejectedPath()));
}

TEST_F(EventJournalTest, TornLastLineThatIsNotAnObjectIsSetAside) {
    WriteFile(journal.path(), Event(1) + "\n" + Event(2).substr(0, 9));
    // The fragment moves to the rejected file with a newline added, and the journal keeps only its
    // complete lines.
    EXPECT_EQ(journal.Recover(), JournalRecovery::SetAside);
    EXPECT_EQ(Text(), Event(1) + "\n");
    EXPECT_EQ(Rejected(), Event(2).substr(0, 9) + "\n");

    WriteFile(journal.path(), "{\"only\":");
    EXPECT_EQ(journal.Recover(), JournalRecovery::SetAside);
    EXPECT_EQ(Text(), "");
    // The second fragment is added after the first, so the rejected file grows instead of being
    // replaced.
    EXPECT_EQ(Rejected(), Event(2).substr(0, 9) + "\n{\"only\":\n");
}

TEST_F(EventJournalTest, RecoveryRunsBeforeTheFirstUseByItself) {
    // Append recovers first by itself: the torn tail is moved aside before Event(2) is written.
    WriteFile(journal.path(), Event(1) + "\n{\"to");
    ASSERT_TRUE(journal.Append(Event(2)));
    EXPECT_EQ(Text(), Event(1) + "\n" + Event(2) + "\n");
    EXPECT_EQ(Rejected(), "{\"to\n");
}

TEST_F(EventJournalTest, LineStillBeingWrittenIsLeftForLaterAndNeverSwallowsTheNextOne) {
    // Recover runs here, before the half line exists, so the calls below meet that line without a
    // recovery having set it aside.
    ASSERT_EQ(journal.Recover(), JournalRecovery::Clean);
    WriteFile(journal.path(), Event(1) + "\n{\"half");
    const auto batch = journal.ReadBatch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->lines, std::vector<std::string>{Event(1)});
    EXPECT_EQ(batch->consumedBytes, Event(1).size() + 1);
    // A later append starts on a line of its own, so the torn piece cannot spoil it.
    ASSERT_TRUE(journal.Append(Event(2)));
    EXPECT_EQ(Text(), Event(1) + "\n{\"half\n" + Event(2) + "\n");
    EXPECT_EQ(Flush().sent, 2u);
    EXPECT_EQ(Rejected(), "{\"half\n");
}

TEST_F(EventJournalTest, CutIsRefusedWhenTheJournalWasReplacedSinceTheBatchWasRead) {
    ASSERT_TRUE(journal.Append(Event(1)));
    ASSERT_TRUE(journal.Append(Event(2)));
    // ReadBatch(1) takes a single line, and the file is then replaced by a rename; DropFront must
    // refuse and leave the new file as it is.
    const auto batch = journal.ReadBatch(1);
    ASSERT_TRUE(batch);
    // Another process cut the journal meanwhile and wrote a new one.
    WriteFile(dir / "other", Event(3) + "\n" + Event(4) + "\n");
    std::filesystem::rename(dir / "other", journal.path());
    EXPECT_FALSE(journal.DropFront(*batch));
    EXPECT_EQ(Text(), Event(3) + "\n" + Event(4) + "\n");
}

TEST_F(EventJournalTest, AppendRefusesWhatIsNotARegularFile) {
    // A directory at the journal path makes both Append and ReadBatch fail.
    std::filesystem::create_directory(journal.path());
    EXPECT_FALSE(journal.Append(Event(1)));
    EXPECT_FALSE(journal.ReadBatch());
}

TEST_F(EventJournalTest, QueueingAndFlushingNeedAPointAndAnUploadUrl) {
    AppConfig config;
    config.heartbeat_url = "http://127.0.0.1:9/api/player/heartbeat";
    // Without station_id, QueueEvent still reports true but writes nothing, and a flush reports
    // NotConfigured.
    EXPECT_TRUE(QueueEvent(journal, config, Event(1)));
    EXPECT_FALSE(Exists()) << "no point: nothing queued";
    WriteFile(journal.path(), Event(1) + "\n");
    EXPECT_EQ(FlushEventJournal(journal, config).status, EventFlushStatus::NotConfigured);

    config.station_id = "123456789";
    config.heartbeat_url.clear();
    // With station_id but no heartbeat_url, events are queued, but a flush still reports
    // NotConfigured.
    EXPECT_TRUE(QueueEvent(journal, config, Event(2)));
    EXPECT_EQ(FlushEventJournal(journal, config).status, EventFlushStatus::NotConfigured);
    EXPECT_EQ(Text(), Event(1) + "\n" + Event(2) + "\n") << "no URL: the journal only grows";
}

}  // namespace
}  // namespace orv
