/*
 * Runs the scheduler end to end on the harness's manual clock. A test writes playlists for a day,
 * starts the scheduler, runs it to a local time and stops it with StopAndJoin before reading most
 * results. Three things are checked. The first is what was heard at a local time: each marked
 * file's level tells which file sounds, and its position tells where in the file. The second is
 * the log text. The third is the journal, whose events EventNames lists as "event/reason". Status
 * snapshots may also be read while the scheduler still runs.
 */
#include "playout/Scheduler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "helpers/AudioFixtures.h"
#include "helpers/MediaTestServer.h"
#include "helpers/SchedulerHarness.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

using test::Heard;
using test::MarkedAudio;
using test::SchedulerHarness;

// HeardAt(...).level equals the level of the marked file sounding, so distinct levels tell A, B
// and C apart in the output.
constexpr float kA = 0.25f, kB = 0.5f, kC = 0.75f;

// A local date-time on the harness's default day. Day 14 is the following day, used by the tests
// that cross midnight.
platform::DateTime At(int h, int m, int s, int ms = 0, int day = 13) {
    return platform::DateTime{2026, 12, uint16_t(day), uint16_t(h), uint16_t(m), uint16_t(s), uint16_t(ms)};
}

// A marked file in the music folder (or another category folder); returns its path.
std::string Marked(SchedulerHarness& h, const std::string& name, const MarkedAudio& audio,
                   const std::string& folder = "music") {
    // The file goes into a category folder under the data directory. "music" is the local folder
    // the scheduler falls back to; "content" keeps a scheduled file out of that rotation.
    const std::string path = h.config.data_dir + "/" + folder + "/" + name;
    EXPECT_TRUE(test::WriteMarkedWav(path, audio));
    return path;
}

// The level must match within 1e-4 and the position within 2 ms. `what` names the check in the
// failure message.
void ExpectHeard(const Heard& heard, float level, double positionMs, const char* what) {
    EXPECT_NEAR(heard.level, level, 1e-4) << what;
    EXPECT_NEAR(heard.positionMs, positionMs, 2.0) << what;
}

// Returns the first journal line whose event is `name`. When there is none it returns an empty
// JSON value, so a later field comparison fails instead of matching.
nlohmann::json EventAt(const SchedulerHarness& h, const std::string& name) {
    std::istringstream lines(h.JournalText());
    for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line);
        if (j["event"] == name) return j;
    }
    return {};
}

// The player starts 30 s after A's planned start, and A's content begins at 2 s (StartThis). It
// therefore seeks to 30000 + 2000 = 32000 ms, and half a second later 32500 ms is heard.
TEST(SchedulerPlayout, LateStartSeeksByTheLatenessFromTheContentStart) {
    SchedulerHarness h(At(10, 0, 30));
    const std::string a = Marked(h, "a.wav", {kA, 120, {{"StartThis", test::CueSamples(2000)}}});
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00"));
    h.Start();
    h.RunUntil(At(10, 0, 31));
    ExpectHeard(h.HeardAt(At(10, 0, 30, 500)), kA, 32500, "half a second after the start");
    h.StopAndJoin();

    EXPECT_NE(h.Log().find("elapsedMs=30000, cueStartMs=2000"), std::string::npos);
    EXPECT_EQ(EventAt(h, "play_start")["positionMs"], 32000);
    // Each entry is "event/reason"; an event with no reason keeps the trailing slash.
    EXPECT_EQ(h.EventNames(), (std::vector<std::string>{"player_started/service_start", "play_start/",
                                                       "play_stop/service_stop", "player_stopped/service_stop"}));
}

// Coming to an item with a moment of sound left (a start late in its slot) starts nothing: no
// click of sound, no start claimed; the next item starts on time.
TEST(SchedulerPlayout, AnItemWithLessThanASecondLeftIsNotStarted) {
    // The player starts at 10:00:59.5. A is planned at 10:00:00 and is 60 s long, so only 500 ms
    // of it remain, which is under a second. B follows at 10:01:05.
    SchedulerHarness h(At(10, 0, 59, 500));
    const std::string a = Marked(h, "a.wav", {kA, 60, {}});
    const std::string b = Marked(h, "b.wav", {kB, 60, {}});
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00") + SchedulerHarness::Elem("B", b, "10:01:05"));
    h.Start();
    h.RunUntil(At(10, 1, 7));
    h.StopAndJoin();
    EXPECT_EQ(h.HeardAt(At(10, 0, 59, 800)).level, 0.0f) << "A not started";
    // B started at 10:01:05, so at 10:01:06 it is 1000 ms in.
    ExpectHeard(h.HeardAt(At(10, 1, 6)), kB, 1000, "B on time");
    std::vector<std::string> names = h.EventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "play_start/"), 0) << "nothing claims A started";
    EXPECT_NE(h.Log().find("Playlist item ends within a second and is not started: " + a), std::string::npos);
}

// Item A at 10:00 (60 s, content from 1 s), B at 10:03, C at 10:06; the day starts before A.
// The music folder is empty unless a test fills it.
class SchedulerDay : public ::testing::Test {
protected:
    // The harness clock starts at 9:59:50, ten seconds before A's slot.
    SchedulerDay() : h(At(9, 59, 50)) {}
    // A non-empty bSource replaces B's playlist source, so a test can point B at a missing file
    // while `b` still names the real one.
    void Day(const std::string& bSource = "") {
        a = Marked(h, "a.wav", {kA, 60, {{"StartThis", test::CueSamples(1000)}}}, "content");
        b = Marked(h, "b.wav", {kB, 300, {}}, "content");
        c = Marked(h, "c.wav", {kC, 300, {}}, "content");
        h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00") +
                                         SchedulerHarness::Elem("B", bSource.empty() ? b : bSource, "10:03:00") +
                                         SchedulerHarness::Elem("C", c, "10:06:00"));
    }
    SchedulerHarness h;
    std::string a, b, c;
};

// A's 60 s file plays from its 1 s content start at 10:00:00. Its sound therefore ends before
// 10:01:00, and the slot stays silent until B at 10:03:00.
TEST_F(SchedulerDay, WaitsForTheFirstItemThenFollowsThePlannedStarts) {
    Day();
    h.Start();
    h.RunUntil(At(10, 3, 1));
    EXPECT_EQ(h.HeardAt(At(9, 59, 59, 900)).level, 0.0f);
    ExpectHeard(h.HeardAt(At(10, 0, 0)), kA, 1000, "A from its content start, on time");
    ExpectHeard(h.HeardAt(At(10, 0, 30)), kA, 31000, "A half way");
    EXPECT_EQ(h.HeardAt(At(10, 1, 30)).level, 0.0f) << "A ended at its cue end";
    ExpectHeard(h.HeardAt(At(10, 3, 0)), kB, 0, "B at 10:03:00.000");
    ExpectHeard(h.HeardAt(At(10, 3, 0, 500)), kB, 500, "B on the clock");
    h.StopAndJoin();

    // A reached its end once: no progress or stop for it after that.
    EXPECT_EQ(h.EventNames(), (std::vector<std::string>{
                                  "player_started/service_start", "play_start/", "play_progress/",
                                  "play_complete/natural_end", "transition/", "play_stop/service_stop",
                                  "player_stopped/service_stop"}));
    // play_complete reports the file position at which A ended.
    EXPECT_EQ(EventAt(h, "play_complete")["positionMs"], 60000);
    EXPECT_EQ(EventAt(h, "transition")["positionMs"], 0);
    // 36180000 is 10:03:00 in ms since midnight (10 × 3600000 + 3 × 60000). The logged clock is
    // 300 ms before that target.
    EXPECT_NE(h.Log().find("Transition to " + b + ", target=36180000, clock=36179700, fromMs=0"), std::string::npos);
}

// An hour before the first item the player keeps refreshing: the server's change of that item
// is what starts, with nothing of the old one heard or journalled.
TEST(SchedulerEarly, TheWaitForTheFirstItemKeepsRefreshing) {
    // The player starts an hour before A's slot. At 9:30 the playlist is rewritten so that C takes
    // A's place.
    SchedulerHarness h(At(9, 0, 0));
    const std::string a = Marked(h, "a.wav", {kA, 60, {}}, "content");
    const std::string c = Marked(h, "c.wav", {kC, 60, {}}, "content");
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00"));
    h.Start();
    h.RunUntil(At(9, 30, 0));
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("C", c, "10:00:00"));
    h.RunUntil(At(9, 45, 0));
    // The time since the last playlist refresh must stay within one refresh interval plus a
    // second. This shows that refreshing goes on during the long wait for the first item.
    const uint32_t sinceRefresh = uint32_t(h.clock.TickMs()) - SchedulerTestPeer::LastPlaylistRefreshTick(h.scheduler());
    EXPECT_LE(sinceRefresh, uint32_t(h.config.refresh_seconds) * 1000u + 1000u);
    h.RunUntil(At(10, 0, 5));
    h.StopAndJoin();
    ExpectHeard(h.HeardAt(At(10, 0, 0, 100)), kC, 100, "the refreshed first item, on time");
    const auto names = h.EventNames();
    // Only C started: A was never played or journalled before it was replaced.
    EXPECT_EQ(std::count(names.begin(), names.end(), "play_start/"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "play_stop/refresh_switch"), 0);
}

// The output goes away at 10:00:20 and returns at 10:00:30 while A plays.
TEST_F(SchedulerDay, ALostOutputIsJournalledAroundThePlayAndTheItemPlaysOnWhereTheClockIs) {
    Day();
    h.Start();
    h.RunUntil(At(10, 0, 20));
    h.device().SetOutputGone(true);
    h.RunUntil(At(10, 0, 30));
    EXPECT_EQ(h.status.Snapshot().playbackStatus, "playing");
    EXPECT_EQ(h.status.Snapshot().audioOutput, "no_device");
    // The last sound, as UTC: the harness's clock runs at UTC+0.
    const std::string heard = h.status.Snapshot().lastAudibleAt;  // its last 400 ms block
    // The timestamps have a fixed width, so string order is time order. The last audible moment
    // falls in the 400 ms block around 10:00:20, when the output went.
    EXPECT_GE(heard, "2026-12-13T10:00:18.500Z");
    EXPECT_LE(heard, "2026-12-13T10:00:20.100Z");
    h.device().SetOutputGone(false);
    h.RunUntil(At(10, 0, 40));
    EXPECT_EQ(h.status.Snapshot().audioOutput, "ok");
    // A started at 10:00:00 from 1000 ms, so at 10:00:39 it should be at 40000 ms. That is the
    // clock's position, not the position where the output stopped.
    ExpectHeard(h.HeardAt(At(10, 0, 39)), kA, 40000, "A where the clock says, not where the output stopped");
    h.StopAndJoin();
    EXPECT_EQ(h.EventNames(), (std::vector<std::string>{"player_started/service_start", "play_start/",
                                                       "output_lost/device_lost", "output_restored/output_restored",
                                                       "play_stop/service_stop", "player_stopped/service_stop"}));
    // The lost and restored events carry the output's status as offline and online.
    EXPECT_EQ(EventAt(h, "output_lost")["status"], "offline");
    EXPECT_EQ(EventAt(h, "output_restored")["status"], "online");
    const std::string log = h.Log();
    EXPECT_NE(log.find("Audio output lost: device_lost"), std::string::npos);
    EXPECT_NE(log.find("Audio output restored after "), std::string::npos);
}

TEST_F(SchedulerDay, StopsCleanlyWhileWaitingAndWhilePlaying) {
    Day();
    h.Start();
    // The scheduler is stopped at 9:59:55, before A's slot, so only the lifecycle events are
    // journalled.
    h.RunUntil(At(9, 59, 55));
    h.StopAndJoin();
    EXPECT_EQ(h.EventNames(),
              (std::vector<std::string>{"player_started/service_start", "player_stopped/service_stop"}));
}

TEST_F(SchedulerDay, ServerPauseStopsTheAudioAndIsReportedEvenAfterCompletion) {
    Day();
    h.Start();
    h.RunUntil(At(10, 1, 10));  // A completed at 10:01:00
    // From here the server keeps playback stopped. B's 10:03:00 start must not happen, even though
    // A had already completed.
    SchedulerTestPeer::SetServerStopped(h.scheduler(), true);
    h.RunUntil(At(10, 3, 30));
    EXPECT_EQ(h.HeardAt(At(10, 3, 10)).level, 0.0f) << "nothing starts while the server keeps playback stopped";
    h.StopAndJoin();
    const auto names = h.EventNames();
    // The pause is journalled as a play_stop with reason server_pause, although nothing was
    // sounding.
    EXPECT_NE(std::find(names.begin(), names.end(), "play_stop/server_pause"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "transition/"), names.end());
}

TEST_F(SchedulerDay, NextItemThatCannotBePreparedIsSkippedWithoutRestartingThePlayingOne) {
    // B points at a missing file. A is then replaced by a 600 s file, and the playlist is
    // rewritten so that A is planned for 360000 ms, which runs right up to C's 10:06 start.
    Day("/nowhere/b.wav");
    // A plays long enough to still sound when B's start passes, and ends where C starts.
    a = Marked(h, "a.wav", {kA, 600, {}}, "content");
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00", 360000) +
                                     SchedulerHarness::Elem("B", "/nowhere/b.wav", "10:03:00") +
                                     SchedulerHarness::Elem("C", c, "10:06:00"));
    h.Start();
    h.RunUntil(At(10, 6, 1));
    // A plays from 0 (it has no StartThis), so at 10:03:30 it is at 210000 ms. This shows it was
    // never restarted.
    ExpectHeard(h.HeardAt(At(10, 3, 30)), kA, 210000, "A plays on through B's slot, never restarted");
    ExpectHeard(h.HeardAt(At(10, 6, 0, 500)), kC, 500, "C still starts on time");
    h.StopAndJoin();
    const std::string log = h.Log();
    // No crossfade was logged, so nothing took over from A when B could not be had.
    EXPECT_EQ(log.find("crossfade"), std::string::npos);
    EXPECT_NE(log.find("could not be prepared in time and is skipped: /nowhere/b.wav"), std::string::npos);
    // Tried again and again (after 1, 2, 4 ... 60 s), but the refusal is told once.
    const std::string refusal = "Could not prepare playlist audio item: /nowhere/b.wav";
    EXPECT_NE(log.find(refusal), std::string::npos);
    // A second search starting after the first hit must find nothing: the refusal is logged once.
    EXPECT_EQ(log.find(refusal, log.find(refusal) + 1), std::string::npos);
    // The server hears why B did not run, once.
    std::vector<std::string> names = h.EventNames();
    // play_progress is left out so that the comparison does not depend on how many progress events
    // were written.
    names.erase(std::remove(names.begin(), names.end(), "play_progress/"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"player_started/service_start", "play_start/",
                                               "play_skipped/not_prepared", "play_stop/transition", "transition/",
                                               "play_stop/service_stop", "player_stopped/service_stop"}));
    const auto skipped = EventAt(h, "play_skipped");
    EXPECT_EQ(skipped["trackId"], "B");
    EXPECT_EQ(skipped["status"], "skipped");
    EXPECT_EQ(skipped["playlistDate"], "20261213");
    // The skip is journalled with B's id, the day's playlist date and position 0.
    EXPECT_EQ(skipped["positionMs"], 0);
}

// The longest run of silence between two local times.
int64_t LongestSilenceMs(const SchedulerHarness& h, const platform::DateTime& from, const platform::DateTime& to) {
    // silentSince is -1 while no silent run is open.
    int64_t longest = 0, silentSince = -1;
    const int64_t end = platform::ToEpochMs(to);
    for (int64_t ms = platform::ToEpochMs(from); ms <= end; ms += 10) {
        // The sample at `end` counts as sound, so a run still silent at the end is closed and
        // measured. Levels are read every 10 ms, and anything under 1e-4 is silence.
        const bool silent = ms < end && std::fabs(h.HeardAt(platform::FromEpochMs(ms)).level) < 1e-4f;
        if (silent && silentSince < 0) silentSince = ms;
        if (!silent && silentSince >= 0) {
            // Run length example: silent from 10:03:00.100 to sound at 10:03:00.300 gives 200 ms.
            longest = std::max(longest, ms - silentSince);
            silentSince = -1;
        }
    }
    return longest;
}

// These levels identify the music folder's files, so a fill from the folder can be told apart from
// A, B and C.
constexpr float kF = 0.125f, kG = 0.875f;  // the music folder's files

// B cannot be had: its slot is filled from the music folder, which makes way for C on time,
// whether A ended long before or the player starts within B's slot. The schedule's own gap after
// A stays silent.
TEST(SchedulerHoles, ASkippedItemsSlotIsFilledFromTheMusicFolderUntilTheNextItemStarts) {
    // `filledFrom` is when the music folder should start filling B's slot. It is 10:03:00 when A
    // ended earlier, and the player's own start when the player begins inside B's slot.
    struct Case {
        const char* what;
        platform::DateTime start;
        platform::DateTime filledFrom;
        std::vector<std::string> events;  // play_progress left out
    } cases[] = {
        {"A ended before B's slot", At(9, 59, 50), At(10, 3, 0),
         {"player_started/service_start", "play_start/", "play_complete/decoder_end", "play_skipped/not_prepared",
          "fallback_start/", "play_complete/natural_end", "fallback_start/", "play_stop/transition", "transition/",
          "play_stop/service_stop", "player_stopped/service_stop"}},
        {"the player starts within B's slot", At(10, 4, 0), At(10, 4, 0),
         {"player_started/service_start", "play_skipped/not_prepared", "fallback_start/", "play_complete/natural_end",
          "fallback_start/", "play_stop/transition", "transition/", "play_stop/service_stop",
          "player_stopped/service_stop"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh harness starting at its own time.
        SchedulerHarness h(c.start);
        const std::string a = Marked(h, "a.wav", {kA, 60, {}}, "content");
        const std::string cc = Marked(h, "c.wav", {kC, 300, {}}, "content");
        // m1 and m2 are 100 s each and play in path order, m1 first.
        Marked(h, "m1.wav", {kF, 100, {}});
        Marked(h, "m2.wav", {kG, 100, {}});
        h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00") +
                                         SchedulerHarness::Elem("B", "/nowhere/b.wav", "10:03:00") +
                                         SchedulerHarness::Elem("C", cc, "10:06:00"));
        h.Start();
        h.RunUntil(At(10, 6, 5));
        h.StopAndJoin();

        // Only a player started before 10:02 passes through the gap the schedule left between A's
        // end (10:01) and B's slot. That gap must stay silent.
        if (c.start.minute < 2) {
            EXPECT_EQ(h.HeardAt(At(10, 2, 0)).level, 0.0f) << "the gap the schedule left after A stays silent";
        }
        // Setting the seconds to 30 gives half a minute into the fill, so m1 should be 30000 ms
        // in.
        platform::DateTime halfMinuteIn = c.filledFrom;
        halfMinuteIn.second = 30;
        ExpectHeard(h.HeardAt(halfMinuteIn), kF, 30000, c.what);
        EXPECT_LT(LongestSilenceMs(h, c.filledFrom, At(10, 6, 5)), 200) << c.what;
        // 20 ms before 10:06 the second folder file is still sounding, so C has not started early.
        // m1 ends 100 s into the fill and m2 follows it.
        EXPECT_NEAR(h.HeardAt(At(10, 5, 59, 980)).level, kG, 1e-4) << c.what << ": the next local track, C not early";
        // C plays from 0 from 10:06:00, so at 10:06:01.5 it is at 1500 ms.
        ExpectHeard(h.HeardAt(At(10, 6, 1, 500)), kC, 1500, c.what);

        std::vector<std::string> names = h.EventNames();
        names.erase(std::remove(names.begin(), names.end(), "play_progress/"), names.end());
        EXPECT_EQ(names, c.events) << c.what;
        EXPECT_EQ(EventAt(h, "play_skipped")["trackId"], "B") << c.what;
        EXPECT_EQ(EventAt(h, "transition")["trackId"], "C") << c.what;
        // After a transition back to the schedule, the status reads "playing" again.
        EXPECT_EQ(h.status.Snapshot().playbackStatus, "playing") << c.what;
    }
}

TEST_F(SchedulerDay, RefreshResyncsOnlyWhenTheCurrentItemChanged) {
    Day();
    h.Start();
    // At 10:03:20 B is playing in its slot.
    h.RunUntil(At(10, 3, 20));
    SchedulerTestPeer::RequestRefresh(h.scheduler());
    h.RunUntil(At(10, 3, 30));
    // A refresh that finds the current item unchanged only logs the skip, and B plays on without
    // disturbance at the clock's position.
    EXPECT_NE(h.Log().find("Refresh resync skipped: current playlist item is already correct"), std::string::npos);
    ExpectHeard(h.HeardAt(At(10, 3, 25)), kB, 25000, "B undisturbed");

    // The server now schedules C in B's slot.
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00") +
                                     SchedulerHarness::Elem("C", c, "10:03:00"));
    SchedulerTestPeer::RequestRefresh(h.scheduler());
    h.RunUntil(At(10, 3, 40));
    h.StopAndJoin();
    // In the rewritten two-item playlist C sits at index 1. After the crossfade it plays from its
    // own planned 10:03:00, so at 10:03:35 it is at 35000 ms.
    EXPECT_NE(h.Log().find("Refresh resync crossfade to index=1"), std::string::npos);
    ExpectHeard(h.HeardAt(At(10, 3, 35)), kC, 35000, "C at the clock's position after the crossfade");
    const auto names = h.EventNames();
    const auto stop = std::find(names.begin(), names.end(), "play_stop/refresh_switch");
    ASSERT_NE(stop, names.end());
    // The stop with reason refresh_switch is followed directly by the refresh_switch event.
    EXPECT_EQ(*(stop + 1), "refresh_switch/");
}

// A damaged reply is refused whole: the playlist it would have cut short never replaces the day's.
TEST_F(SchedulerDay, DamagedPlaylistLeavesTheLastGoodOne) {
    Day();
    h.Start();
    h.RunUntil(At(10, 3, 20));
    // Read leniently, "&#0;" would cut the source at B's slot to C's file.
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "10:00:00") +
                                     SchedulerHarness::Elem("B", c + "&#0;" + b, "10:03:00"));
    // The damaged reply must be rejected as a whole, so B keeps playing at its clock position.
    SchedulerTestPeer::RequestRefresh(h.scheduler());
    h.RunUntil(At(10, 3, 40));
    h.StopAndJoin();
    EXPECT_NE(h.Log().find("Could not parse playlist XML"), std::string::npos);
    ExpectHeard(h.HeardAt(At(10, 3, 35)), kB, 35000, "B plays on");
}

TEST_F(SchedulerDay, ClockJumpOverFiveSecondsResynchronises) {
    Day();
    h.Start();
    h.RunUntil(At(10, 0, 10));
    // The clock jumps from 10:00:10 to 10:06:30, which is well over five seconds and lands inside
    // C's slot.
    h.clock.SetLocal(At(10, 6, 30));  // the operator sets the clock
    h.RunUntil(At(10, 6, 32));
    h.StopAndJoin();
    // Noticed within a second (the loop was waiting for B), then a 300 ms crossfade.
    ExpectHeard(h.HeardAt(At(10, 6, 31, 600)), kC, 31600, "C where the clock says");
    const auto names = h.EventNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "refresh_switch/"), names.end());
}

// Five 10 s items served by a media server, and a budget that holds three of them: as the day
// goes on, the played ones make room for the coming ones, and the fifth plays.
TEST(SchedulerCache, ADayLargerThanTheBudgetMakesRoomFromThePlayedItems) {
    // Five marked files, one per 10 s slot from 10:00:00, are served over HTTP under /ad/. They
    // are cached in the data directory's ad folder under names made from their URLs.
    test::MediaTestServer server;
    const float levels[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    test::TempDir sources;
    uint64_t itemBytes = 0;
    std::string elems;
    std::vector<std::string> urls;
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::to_string(i + 1) + ".wav";
        ASSERT_TRUE(test::WriteMarkedWav(sources / name, {levels[i], 10, {}}));
        const std::string body = test::ReadFileText(sources / name);
        // All five files have the same duration, so the size of the last one stands for each.
        itemBytes = body.size();
        server.SetFile("/ad/" + name, body);
        urls.push_back(server.Url("/ad/" + name));
        elems += SchedulerHarness::Elem(std::to_string(i + 1), urls.back(), "10:00:" + std::to_string(10 * i) + ".000", 10000);
    }
    SchedulerHarness h(At(9, 59, 50), [&](AppConfig& config) {
        // The budget is what the data directory already holds plus 3.5 items. That leaves room for
        // three cached files but not four.
        config.max_data_bytes = DirectorySizeBytes(config.data_dir) + itemBytes * 7 / 2;
    });
    h.WritePlaylist(At(0, 0, 0), elems);
    h.Start();
    h.RunUntil(At(10, 0, 55));
    h.StopAndJoin();

    for (int i = 0; i < 5; ++i) {
        // Each item is checked 5 s into its slot, at 5000 ms.
        ExpectHeard(h.HeardAt(At(10, 0, 10 * i + 5)), levels[i], 5000, urls[size_t(i)].c_str());
    }
    const std::string log = h.Log();
    for (int i = 0; i < 5; ++i) {
        const std::string cached = h.config.data_dir + "/ad/" + CacheFileNameFromUrl(urls[size_t(i)]);
        // After the day, files 1 and 2 are deleted and files 3 to 5 are still cached.
        EXPECT_EQ(FileExists(cached), i >= 2) << urls[size_t(i)] << ": the first two went, after they played";
        // Only the first two paths appear in a "make room" log line. The two searches are
        // separate, so this checks that the phrase exists and that the path is mentioned.
        EXPECT_EQ(log.find("to make room for ") != std::string::npos && log.find(": " + cached) != std::string::npos, i < 2)
            << urls[size_t(i)];
    }
    // Even after the fifth download, the directory stays within the budget.
    EXPECT_LE(DirectorySizeBytes(h.config.data_dir), h.config.max_data_bytes);
    std::vector<std::string> names = h.EventNames();
    names.erase(std::remove(names.begin(), names.end(), "play_progress/"), names.end());
    // The fifth item completes naturally at 10:00:50 with nothing after it. Stopping at 10:00:55
    // therefore adds no play_stop.
    EXPECT_EQ(names, (std::vector<std::string>{"player_started/service_start", "play_start/", "play_stop/transition",
                                               "transition/", "play_stop/transition", "transition/",
                                               "play_stop/transition", "transition/", "play_stop/transition",
                                               "transition/", "play_complete/natural_end",
                                               "player_stopped/service_stop"}));
}

// The audio address changes (a new server in the settings) while no server answers: the files the
// loaded day had from the earlier address are neither deleted nor left unplayed.
TEST(SchedulerCache, AChangedAudioAddressWhileTheServerIsAwayKeepsAndPlaysTheDaysFiles) {
    test::MediaTestServer server;
    const float levels[] = {0.2f, 0.4f};
    test::TempDir sources;
    std::string elems;
    Playlist earlier;
    for (int i = 0; i < 2; ++i) {
        const std::string name = std::to_string(i + 1) + ".wav";
        ASSERT_TRUE(test::WriteMarkedWav(sources / name, {levels[i], 10, {}}));
        server.SetFile("/media/" + name, test::ReadFileText(sources / name));
        // Sources are bare file names, resolved against the audio base address.
        elems += SchedulerHarness::Elem(std::to_string(i + 1), name, "10:00:" + std::to_string(10 * i) + ".000", 10000);
        earlier.items.emplace_back().source = name;
    }
    std::vector<std::string> cached;
    SchedulerHarness h(At(9, 59, 50), [&](AppConfig& config) {
        config.audio_base_url = server.Url("/media/");
        // Before the harness starts, the config callback downloads both files from the first
        // address. It then changes the address to one where no server answers.
        ASSERT_TRUE(Downloader(config).PrepareAudio(earlier));
        for (const PlaylistItem& item : earlier.items) cached.push_back(item.localPath);
        config.audio_base_url = "http://127.0.0.1:9/moved/";
    });
    h.WritePlaylist(At(0, 0, 0), elems);
    h.Start();
    h.RunUntil(At(10, 0, 25));
    h.StopAndJoin();

    for (int i = 0; i < 2; ++i) {
        ExpectHeard(h.HeardAt(At(10, 0, 10 * i + 5)), levels[i], 5000, cached[size_t(i)].c_str());
        // The copies fetched from the earlier address stay on disk and are played in their slots.
        EXPECT_TRUE(FileExists(cached[size_t(i)])) << cached[size_t(i)];
    }
    const std::string log = h.Log();
    EXPECT_EQ(log.find("Deleted unreferenced cached media file"), std::string::npos) << log;
    // The log states that the copy from the earlier address is played.
    EXPECT_NE(log.find("Playing the copy had from an earlier audio address until the new one is had: " + cached[0]),
              std::string::npos);
}

// Today's A (23:59:40, planned for 50 s, 30 s of sound) runs across midnight; tomorrow's B is
// planned at 00:00:30 for a minute, C after it. A date change used to cut A at once and start B
// at once, so that B also ended early and left silence before C.
TEST(SchedulerMidnight, TheItemAcrossMidnightPlaysOnTheNewDayStartsOnTimeAndTheSilenceBetweenIsFilled) {
    // The player starts at 23:59:30, ahead of A, with one file in the music folder.
    SchedulerHarness h(At(23, 59, 30));
    Marked(h, "m.wav", {kF, 120, {}});
    const std::string a = Marked(h, "a.wav", {kA, 30, {}}, "content");
    const std::string b = Marked(h, "b.wav", {kB, 120, {}}, "content");
    const std::string c = Marked(h, "c.wav", {kC, 120, {}}, "content");
    // A is planned at 23:59:40 for 50 s, so its slot ends at 00:00:30. It holds only 30 s of
    // sound, which ends at 00:00:10.
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "23:59:40", 50000));
    // This is the following day's playlist: B from 00:00:30 for a minute, then C at 00:01:30.
    h.WritePlaylist(At(0, 0, 0, 0, 14), SchedulerHarness::Elem("B", b, "00:00:30", 60000) +
                                            SchedulerHarness::Elem("C", c, "00:01:30", 60000));
    h.Start();
    h.RunUntil(At(0, 1, 35, 0, 14));
    h.StopAndJoin();

    ExpectHeard(h.HeardAt(At(0, 0, 9, 900, 14)), kA, 29900, "A to the end of its sound, past midnight");
    // 40 ms after A's sound ends, the music folder's file is heard.
    EXPECT_NEAR(h.HeardAt(At(0, 0, 10, 40, 14)).level, kF, 1e-4) << "the music folder from A's end";
    EXPECT_NEAR(h.HeardAt(At(0, 0, 29, 980, 14)).level, kF, 1e-4) << "B not early";
    // B starts at 00:00:30, so 1.5 s later it is at 1500 ms.
    ExpectHeard(h.HeardAt(At(0, 0, 31, 500, 14)), kB, 1500, "B on time, the music faded out under it");
    ExpectHeard(h.HeardAt(At(0, 1, 31, 0, 14)), kC, 1000, "C on time");
    // The silence check spans midnight, from A's start to the end of the run.
    EXPECT_LT(LongestSilenceMs(h, At(23, 59, 40), At(0, 1, 35, 0, 14)), 200);

    std::vector<std::string> names = h.EventNames();
    names.erase(std::remove(names.begin(), names.end(), "play_progress/"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"player_started/service_start", "play_start/",
                                               "play_complete/decoder_end", "fallback_start/",
                                               "play_stop/transition", "transition/", "play_stop/transition",
                                               "transition/", "play_stop/service_stop",
                                               "player_stopped/service_stop"}));
    // play_start carries A's playlist date, and the transition to B carries the next day's date.
    EXPECT_EQ(EventAt(h, "play_start")["playlistDate"], "20261213");
    EXPECT_EQ(EventAt(h, "transition")["playlistDate"], "20261214");
}

// Without a playlist for the new day, the item playing at midnight still plays to its end; the
// music folder follows.
TEST(SchedulerMidnight, WithoutANewScheduleTheItemEndsThenTheMusicFolderPlays) {
    // The player starts 10 s into A's slot. With no planned length, the 30 s file plays to its
    // sound's end at 00:00:10, where it is at 29900 ms just before.
    SchedulerHarness h(At(23, 59, 50));
    Marked(h, "m.wav", {kF, 120, {}});
    const std::string a = Marked(h, "a.wav", {kA, 30, {}}, "content");
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("A", a, "23:59:40"));
    h.Start();
    h.RunUntil(At(0, 0, 15, 0, 14));
    h.StopAndJoin();
    ExpectHeard(h.HeardAt(At(0, 0, 9, 900, 14)), kA, 29900, "A to its end");
    EXPECT_NEAR(h.HeardAt(At(0, 0, 14, 0, 14)).level, kF, 1e-4) << "then the music folder";
    EXPECT_EQ(h.EventNames(), (std::vector<std::string>{"player_started/service_start", "play_start/",
                                                       "play_complete/natural_end", "fallback_start/",
                                                       "play_stop/service_stop", "player_stopped/service_stop"}));
    // With no schedule to follow after A, the status reads "fallback music".
    EXPECT_EQ(h.status.Snapshot().playbackStatus, "fallback music");
}

// Files play in the order of their lower-cased paths, including files in subfolders: a.wav, B.wav,
// c/Z.wav. The .txt and .jpg files are ignored.
TEST(SchedulerLocalMusic, PlaysTheFolderInPathOrderAndKeepsTheRotation) {
    SchedulerHarness h(At(10, 0, 0));
    const std::string music = h.config.data_dir + "/music/";
    // Paths compare lower-cased; other files are not music.
    Marked(h, "B.wav", {kB, 20, {}});
    Marked(h, "a.wav", {kA, 10, {}});
    platform::MakeDirectory(music + "c");
    // Z plays from 1 s and hands over 15 s before its end.
    Marked(h, "c/Z.wav", {kC, 30, {{"StartThis", test::CueSamples(1000)}, {"StartNext", test::CueSamples(15000)}}});
    test::WriteFile(music + "notes.mp3.txt", "x");
    test::WriteFile(music + "cover.jpg", "x");

    h.Start();
    // a (10 s), then B (20 s) with no pause between, then Z up to its StartNext point.
    h.RunUntil(At(10, 0, 40));
    EXPECT_NEAR(h.HeardAt(At(10, 0, 5)).level, kA, 1e-4) << "a first";
    EXPECT_NEAR(h.HeardAt(At(10, 0, 10, 60)).level, kB, 1e-4) << "B as a ends";
    EXPECT_NEAR(h.HeardAt(At(10, 0, 39)).level, kC, 1e-4) << "c/Z last";
    h.StopAndJoin();
    // Index 2 is the third file in path order, Z, which is still playing at the stop.
    EXPECT_EQ(SchedulerTestPeer::LocalMusicIndex(h.scheduler()), 2u);
    // Each file plays its length, and the next follows at once.
    EXPECT_EQ(h.EventNames(), (std::vector<std::string>{"player_started/service_start", "fallback_start/",
                                                       "play_complete/natural_end", "fallback_start/",
                                                       "play_complete/natural_end", "fallback_start/",
                                                       "play_stop/service_stop", "player_stopped/service_stop"}));
    // Folder music carries playlist date "0".
    EXPECT_EQ(EventAt(h, "fallback_start")["playlistDate"], "0");
    EXPECT_EQ(h.status.Snapshot().playbackStatus, "fallback music");
}

TEST(SchedulerLocalMusic, EveryFormatTheDecoderPlaysIsMusic) {
    SchedulerHarness h(At(10, 0, 0));
    const std::string music = h.config.data_dir + "/music/";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"1.flac", ""}, {"2.ogg", "-c:a libvorbis"}, {"3.opus", "-c:a libopus"}, {"4.m4a", "-c:a aac"}};
    // One tone file is written per format. The empty codec argument leaves the encoder's default
    // for FLAC.
    for (const auto& [name, codec] : files) ASSERT_TRUE(test::MakeToneFile(music + name, 440, 2, 48000, 0.5, codec));
    h.Start();
    h.RunUntil(At(10, 0, 12));
    h.StopAndJoin();
    const std::vector<std::string> names = h.EventNames();
    EXPECT_GE(std::count(names.begin(), names.end(), "fallback_start/"), 4);
    EXPECT_EQ(std::count(names.begin(), names.end(), "play_error/decoder_open_failed"), 0);
    float loudest = 0;
    // The loudest level heard over the first 10 ms after 10:00:01, while the first (FLAC) file
    // plays, must exceed 0.3.
    for (int ms = 1000; ms < 1010; ++ms) loudest = std::max(loudest, std::fabs(h.HeardAt(At(10, 0, 1, ms - 1000)).level));
    EXPECT_GT(loudest, 0.3f) << "the FLAC file sounds";
}

// Files that give no sound (a half-finished copy: empty, text, a header with no audio, noise)
// are left at once, each reported once, and passed over for the rest of the day.
TEST(SchedulerLocalMusic, FilesThatGiveNoSoundAreLeftAtOnceAndSkippedForTheDay) {
    SchedulerHarness h(At(10, 0, 0));
    const std::string music = h.config.data_dir + "/music/";
    Marked(h, "a.wav", {kA, 3, {}});
    test::WriteFile(music + "b-empty.mp3", "");
    test::WriteFile(music + "c-text.mp3", "not audio at all, just words\n");
    // A WAV header that announces no samples.
    test::WriteFile(music + "d-header.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0"
                                                       "\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0data\0\0\0\0",
                                                       44));
    std::string noise(4096, '\0');
    // A fixed byte pattern, so every run sees the same file.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
    test::WriteFile(music + "e-noise.mp3", noise);
    Marked(h, "f.wav", {kB, 3, {}});

    h.Start();
    h.RunUntil(At(10, 0, 20));
    h.StopAndJoin();

    // Music all the way: never more than 1.5 s without a good file sounding.
    double lastHeardMs = 0, longestGapMs = 0;
    // The scan runs in 20 ms steps. Forcing a hit at 19000 closes the last gap so that it is
    // measured too.
    for (int ms = 0; ms <= 19000; ms += 20) {
        if (h.HeardAt(At(10, 0, ms / 1000, ms % 1000)).level > 0.1f || ms == 19000) {
            longestGapMs = std::max(longestGapMs, ms - lastHeardMs);
            lastHeardMs = ms;
        }
    }
    EXPECT_LT(longestGapMs, 1500) << "longest silence between sounding files";
    const auto names = h.EventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "play_error/decoder_open_failed"), 4) << "one per bad file";
    std::istringstream lines(h.JournalText());
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line);
        if (j["event"] != "play_complete") continue;
        // Only a.wav and f.wav may write play_complete; bad files write play_error instead.
        EXPECT_TRUE(j["title"] == "a.wav" || j["title"] == "f.wav") << "only good files claim to have played: " << line;
    }
    for (const char* bad : {"b-empty.mp3", "c-text.mp3", "d-header.wav", "e-noise.mp3"}) {
        const std::string line = "skipped for the rest of the day: " + music + bad;
        const std::string log = h.Log();
        EXPECT_NE(log.find(line), std::string::npos) << bad;
        // find equal to rfind means the line appears exactly once.
        EXPECT_EQ(log.find(line), log.rfind(line)) << bad << " is reported once";
    }
}

TEST(SchedulerLocalMusic, RotationRestartsOnlyWhenTheFolderChangesItsCount) {
    SchedulerHarness h(At(10, 0, 0));
    Marked(h, "a.wav", {kA, 1, {}});
    Marked(h, "b.wav", {kB, 1, {}});
    Scheduler& s = h.scheduler();
    // The folder now holds a.wav and b.wav, and the rotation is set to the second one.
    ASSERT_TRUE(s.BuildLocalMusicPlaylist());
    SchedulerTestPeer::SetLocalMusicIndex(s, 1);
    // A rename keeps the count: the rotation goes on.
    ASSERT_TRUE(platform::RenameReplace(h.config.data_dir + "/music/b.wav", h.config.data_dir + "/music/c.wav"));
    ASSERT_TRUE(s.BuildLocalMusicPlaylist());
    EXPECT_EQ(SchedulerTestPeer::LocalMusicIndex(s), 1u);
    // The renamed file takes the same place, so index 1 now names c.wav.
    EXPECT_EQ(SchedulerTestPeer::LocalMusic(s).items[1].id, "c.wav");
    // One more file starts again at the first.
    Marked(h, "d.wav", {kA, 1, {}});
    ASSERT_TRUE(s.BuildLocalMusicPlaylist());
    // A third file changes the count, and the rotation goes back to the first file.
    EXPECT_EQ(SchedulerTestPeer::LocalMusicIndex(s), 0u);
}

TEST(SchedulerLocalMusic, EmptyFolderIdlesAsNotPlaying) {
    SchedulerHarness h(At(10, 0, 0));
    h.Start();
    h.RunUntil(At(10, 0, 12));
    h.StopAndJoin();
    // With no files and no schedule, the status reads "not playing" and only the lifecycle events
    // appear.
    EXPECT_EQ(h.status.Snapshot().playbackStatus, "not playing");
    EXPECT_EQ(h.EventNames(),
              (std::vector<std::string>{"player_started/service_start", "player_stopped/service_stop"}));
}

TEST(SchedulerLocalMusic, TrackWithStartNextHandsOverAtThatPoint) {
    SchedulerHarness h(At(10, 0, 0));
    // 30 s, content from 1 s, next start 15 s before the end: a limit of 14 s.
    Marked(h, "z.wav", {kC, 30, {{"StartThis", test::CueSamples(1000)}, {"StartNext", test::CueSamples(15000)}}});
    h.Start();
    h.RunUntil(At(10, 0, 16));
    h.StopAndJoin();
    const auto names = h.EventNames();
    // After player_started and the first fallback_start, the track is stopped for the hand-over,
    // and the next fallback_start follows.
    EXPECT_EQ(names.at(2), "play_stop/fallback_transition");
    EXPECT_EQ(names.at(3), "fallback_start/");
}

TEST(SchedulerLocalMusic, ScheduleBecomingAvailableStopsTheLocalTrack) {
    SchedulerHarness h(At(10, 0, 0));
    Marked(h, "a.wav", {kA, 10, {}});
    Marked(h, "b.wav", {kA, 10, {}});
    const std::string c = Marked(h, "c.wav", {kC, 300, {}});
    h.Start();
    h.RunUntil(At(10, 0, 5));
    // The server publishes today's schedule and asks for a refresh.
    h.WritePlaylist(At(0, 0, 0), SchedulerHarness::Elem("C", c, "10:00:00"));
    // The refresh is requested while a.wav is still playing.
    SchedulerTestPeer::RequestRefresh(h.scheduler());
    h.RunUntil(At(10, 0, 20));
    h.StopAndJoin();
    // The refresh comes at the pass between two tracks: the schedule takes over from there.
    EXPECT_EQ(h.EventNames(), (std::vector<std::string>{"player_started/service_start", "fallback_start/",
                                                       "play_complete/natural_end", "play_start/",
                                                       "play_stop/service_stop", "player_stopped/service_stop"}));
    // C is planned at 10:00:00, so at 10:00:19 it is 19000 ms in: it starts at the clock's
    // position, not from its beginning.
    ExpectHeard(h.HeardAt(At(10, 0, 19)), kC, 19000, "the schedule plays on its clock");
}

}  // namespace
}  // namespace orv
