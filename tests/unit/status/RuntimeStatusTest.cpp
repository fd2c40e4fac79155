/*
 * Exercises RuntimeStatus, the record of point, playback, connection, cache figures and audio
 * output. Setters change the record in memory and, once SetStatusFile has named a path, rewrite
 * the whole file as an INI [status] section. Snapshot returns the in-memory copy, and the static
 * LoadFromFile reads a file back into a RuntimeSnapshot. The tests cover round trips, lenient
 * parsing of edited files, values clipped or flattened on disk, writes that fail or are skipped,
 * and a reader running while the writer rewrites.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "helpers/ManualClock.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "status/RuntimeStatus.h"

namespace orv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

// Compares the thirteen fields the status file holds, so a loaded record can be checked against
// Snapshot in one call.
bool SameSnapshot(const RuntimeSnapshot& a, const RuntimeSnapshot& b) {
    return a.pointId == b.pointId && a.pointName == b.pointName && a.playbackStatus == b.playbackStatus &&
           a.connectionStatus == b.connectionStatus && a.nowPlaying == b.nowPlaying &&
           a.cachedSongs == b.cachedSongs && a.freeBytes == b.freeBytes && a.dataBytes == b.dataBytes &&
           a.maxDataBytes == b.maxDataBytes && a.hasTomorrowSchedule == b.hasTomorrowSchedule &&
           a.audioOutput == b.audioOutput && a.lastAudibleAt == b.lastAudibleAt &&
           a.disconnectedSince == b.disconnectedSince;
}

TEST(RuntimeStatusTest, FreshFileHoldsTheDefaultsInOrder) {
    TempDir tmp;
    RuntimeStatus status;
    // SetStatusFile writes at once, creating missing folders, so the file holds the defaults
    // before any setter runs: texts empty except the two statuses, and numbers and the flag 0.
    status.SetStatusFile(tmp / "cache/sub/runtime_status.ini");  // folders are created
    EXPECT_EQ(ReadFileText(tmp / "cache/sub/runtime_status.ini"),
              "[status]\n"
              "pointId=\n"
              "pointName=\n"
              "playbackStatus=not playing\n"
              "connectionStatus=not connected\n"
              "nowPlaying=\n"
              "cachedSongs=0\n"
              "freeBytes=0\n"
              "dataBytes=0\n"
              "maxDataBytes=0\n"
              "hasTomorrowSchedule=0\n"
              "audio_output=\n"
              "last_audible_at=\n"
              "disconnected_since=\n");
}

TEST(RuntimeStatusTest, EverySetterRoundTripsThroughTheFile) {
    TempDir tmp;
    const std::string path = tmp / "runtime_status.ini";
    RuntimeStatus status;
    status.SetStatusFile(path);
    status.SetPoint("123456789", "Магазин №1");
    status.SetPlayback("playing", "a b.mp3");
    // true is stored as "connected" and false as "not connected".
    status.SetConnection(true);
    // A negative cachedSongs and freeBytes at INT64_MAX check that the signed count and the 64-bit
    // sizes survive the text form.
    status.SetCacheStats(-3, 9223372036854775807ull, 1, 10737418240ull, true);
    status.SetAudioOutput("no_device", "2026-12-14T10:41:07.250Z");

    RuntimeSnapshot loaded;
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, loaded));
    EXPECT_TRUE(SameSnapshot(loaded, status.Snapshot()));
    EXPECT_EQ(loaded.pointName, "Магазин №1");
    EXPECT_EQ(loaded.connectionStatus, "connected");
    EXPECT_EQ(loaded.cachedSongs, -3);
    EXPECT_EQ(loaded.freeBytes, 9223372036854775807ull);
    EXPECT_EQ(loaded.audioOutput, "no_device");
    EXPECT_EQ(loaded.lastAudibleAt, "2026-12-14T10:41:07.250Z");

    // Each setter rewrites the file, so the change shows in a fresh load without any explicit
    // save.
    status.SetConnection(false);
    EXPECT_EQ(status.Snapshot().connectionStatus, "not connected");
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, loaded));
    EXPECT_EQ(loaded.connectionStatus, "not connected");
}

// The panel says since when the server is away: the time of the change, not of the latest failure.
TEST(RuntimeStatusTest, DisconnectedSinceIsTheTimeOfTheChange) {
    // The local time 14:02:05.250 with a three-hour offset gives the UTC stamp 11:02:05.250Z.
    ManualClock clock(platform::DateTime{2026, 12, 14, 14, 2, 5, 250}, 3 * 3600 * 1000);
    platform::ScopedClock scoped(clock);
    TempDir tmp;
    const std::string path = tmp / "runtime_status.ini";
    RuntimeStatus status;
    status.SetStatusFile(path);
    status.SetConnection(false);  // the first word: away since now
    EXPECT_EQ(status.Snapshot().disconnectedSince, "2026-12-14T11:02:05.250Z");
    clock.Advance(60000);
    status.SetConnection(false);  // still away
    RuntimeSnapshot loaded;
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, loaded));
    EXPECT_EQ(loaded.disconnectedSince, "2026-12-14T11:02:05.250Z");
    // Reconnecting clears the stamp, so the next loss starts a new one: 120,000 ms after the start
    // it reads 11:04:05.250Z.
    status.SetConnection(true);
    EXPECT_EQ(status.Snapshot().disconnectedSince, "");
    clock.Advance(60000);
    status.SetConnection(false);
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, loaded));
    EXPECT_EQ(loaded.disconnectedSince, "2026-12-14T11:04:05.250Z");
}

// The output is reported every second; the file changes only when the output does.
TEST(RuntimeStatusTest, AudioOutputIsWrittenOnlyWhenItChanges) {
    TempDir tmp;
    const std::string path = tmp / "runtime_status.ini";
    RuntimeStatus status;
    status.SetStatusFile(path);
    status.SetAudioOutput("ok", "2026-12-14T10:41:07.250Z");
    const std::string written = ReadFileText(path);
    EXPECT_TRUE(written.ends_with(
        "hasTomorrowSchedule=0\naudio_output=ok\nlast_audible_at=2026-12-14T10:41:07.250Z\ndisconnected_since=\n"))
        << written;

    WriteFile(path, "marker");  // stands for the last write: a repeat must not replace it
    status.SetAudioOutput("ok", "2026-12-14T10:41:07.250Z");
    EXPECT_EQ(ReadFileText(path), "marker");

    // Either field changing alone triggers a write. A skipped write would leave the marker in
    // place, and the load would not show the new values.
    const struct {
        const char* output;
        const char* lastAudibleAt;
    } changes[] = {
        {"silent", "2026-12-14T10:41:07.250Z"},  // the state alone
        {"silent", "2026-12-14T10:41:09.000Z"},  // the time alone
        {"idle", ""},
    };
    for (const auto& c : changes) {
        WriteFile(path, "marker");
        status.SetAudioOutput(c.output, c.lastAudibleAt);
        RuntimeSnapshot out;
        ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, out));
        EXPECT_EQ(out.audioOutput, c.output);
        EXPECT_EQ(out.lastAudibleAt, c.lastAudibleAt);
    }
    // Another setter writes the whole record, the output with it.
    WriteFile(path, "marker");
    status.SetConnection(true);
    EXPECT_TRUE(ReadFileText(path).ends_with("audio_output=idle\nlast_audible_at=\ndisconnected_since=\n"));
}

// Without SetStatusFile the instance keeps its values only in memory: every setter works and
// Snapshot shows them, yet the temporary folder stays empty.
TEST(RuntimeStatusTest, MemoryOnlyInstanceWritesNothing) {
    TempDir tmp;
    {
        RuntimeStatus status;
        status.SetPoint("1", "2");
        status.SetPlayback("service running", "");
        status.SetConnection(true);
        status.SetCacheStats(1, 2, 3, 4, true);
        status.SetAudioOutput("muted", "");
        EXPECT_EQ(status.Snapshot().playbackStatus, "service running");
        EXPECT_EQ(status.Snapshot().audioOutput, "muted");
        EXPECT_EQ(status.Snapshot().cachedSongs, 1);
    }
    const auto entries = platform::ListDirectory(tmp.path());
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

TEST(RuntimeStatusTest, MissingFileLeavesTheOutputUntouched) {
    TempDir tmp;
    RuntimeSnapshot out;
    out.pointId = "keep";
    out.playbackStatus = "mine";
    out.freeBytes = 77;
    // A missing path or a folder makes LoadFromFile return false without touching any field of the
    // output.
    EXPECT_FALSE(RuntimeStatus::LoadFromFile(tmp / "missing.ini", out));
    EXPECT_FALSE(RuntimeStatus::LoadFromFile(tmp.path(), out));  // a folder is no file
    EXPECT_EQ(out.pointId, "keep");
    EXPECT_EQ(out.playbackStatus, "mine");
    EXPECT_EQ(out.freeBytes, 77u);
}

TEST(RuntimeStatusTest, LoadingToleratesOddValues) {
    TempDir tmp;
    const std::string path = tmp / "runtime_status.ini";
    WriteFile(path,
              "[STATUS]\n"
              "pointId=123\n"
              "cachedSongs=12abc\n"
              "freeBytes=abc\n"
              "dataBytes=  -1\n"
              "maxDataBytes=18446744073709551615\n"
              "hasTomorrowSchedule=2\n"
              "nowPlaying=" +
                  std::string(5000, 'n') + "\n");
    RuntimeSnapshot out;
    out.pointName = "old";
    out.audioOutput = "ok";
    out.lastAudibleAt = "2026-12-14T10:41:07.250Z";
    // A section header in capitals is still read. Keys missing from the file reset their fields to
    // empty or 0, even when the output held other values.
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, out));
    EXPECT_EQ(out.pointId, "123");
    EXPECT_EQ(out.pointName, "");  // missing keys read empty
    EXPECT_EQ(out.audioOutput, "") << "a file from before the output was kept says nothing of it";
    EXPECT_EQ(out.lastAudibleAt, "");
    EXPECT_EQ(out.playbackStatus, "");
    // Numbers take their leading digits, so "12abc" gives 12 and "abc" gives 0.
    EXPECT_EQ(out.cachedSongs, 12);
    EXPECT_EQ(out.freeBytes, 0u);
    EXPECT_EQ(out.dataBytes, UINT64_MAX);  // the signed parse, stored unsigned
    // A value past the signed 64-bit range saturates at 9223372036854775807.
    EXPECT_EQ(out.maxDataBytes, 9223372036854775807ull);
    // Any nonzero flag reads as true.
    EXPECT_TRUE(out.hasTomorrowSchedule);
    // Text values are kept to 2047 characters, so the 5000-character line is cut.
    EXPECT_EQ(out.nowPlaying, std::string(2047, 'n'));

    WriteFile(path, "[status]\npointId=1\n");
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, out));
    EXPECT_FALSE(out.hasTomorrowSchedule);
    EXPECT_EQ(out.cachedSongs, 0);

    // An empty file still counts as loaded, with pointId read as empty.
    WriteFile(path, "");
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, out));
    EXPECT_EQ(out.pointId, "");
}

TEST(RuntimeStatusTest, LongAndMultiLineValues) {
    TempDir tmp;
    const std::string path = tmp / "runtime_status.ini";
    RuntimeStatus status;
    status.SetStatusFile(path);
    status.SetPlayback("playing", std::string(3000, 'x'));
    // Each CR and LF in a value is written as a space, so "\r\n" becomes two spaces and the
    // embedded "playbackStatus=forged" stays inside pointId instead of becoming its own line.
    status.SetPoint("1\r\n[status]\r\nplaybackStatus=forged", "");
    RuntimeSnapshot out;
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(path, out));
    // The file keeps 2047 of the 3000 characters.
    EXPECT_EQ(out.nowPlaying, std::string(2047, 'x'));
    EXPECT_EQ(out.playbackStatus, "playing");
    EXPECT_EQ(out.pointId, "1  [status]  playbackStatus=forged");
    EXPECT_EQ(status.Snapshot().nowPlaying.size(), 3000u);  // memory keeps the whole value
}

TEST(RuntimeStatusTest, PathWithoutFolderWritesInTheWorkingFolder) {
    TempDir tmp;
    // The file lands in the working folder rather than in tmp, so it is removed by hand at the
    // end.
    const std::string name = "orvantis_status_test_" + std::to_string(reinterpret_cast<uintptr_t>(&tmp)) + ".ini";
    {
        RuntimeStatus status;
        status.SetStatusFile(name);
        status.SetConnection(true);
    }
    RuntimeSnapshot out;
    ASSERT_TRUE(RuntimeStatus::LoadFromFile(name, out));
    EXPECT_EQ(out.connectionStatus, "connected");
    platform::RemoveFile(name);
}

TEST(RuntimeStatusTest, UnwritableFolderKeepsTheRecordInMemory) {
    TempDir tmp;
    WriteFile(tmp / "file", "x");
    RuntimeStatus status;
    // The parent of the status path is a regular file, so no folder can be made there. The setters
    // still update memory, and the existing file keeps its content.
    status.SetStatusFile(tmp / "file/runtime_status.ini");
    status.SetPlayback("playing", "a.mp3");
    EXPECT_EQ(status.Snapshot().nowPlaying, "a.mp3");
    EXPECT_EQ(ReadFileText(tmp / "file"), "x");
}

// A reader loading the file while the writer rewrites it never sees a record cut short or mixed.
TEST(RuntimeStatusTest, ReaderNeverSeesAPartialRecord) {
    TempDir tmp;
    const std::string path = tmp / "runtime_status.ini";
    // Each name is about 1512 characters ("track500", 1500 tildes and ".mp3"), under the 2047 cap,
    // so every record is long and no name is clipped.
    const auto track = [](uint64_t n) { return "track" + std::to_string(n) + std::string(1500, '~') + ".mp3"; };
    RuntimeStatus status;
    status.SetStatusFile(path);
    status.SetPlayback("playing", track(0));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            RuntimeSnapshot s;
            // The file has to exist throughout the rewrites, since a reader that finds it absent
            // fails at once.
            if (!RuntimeStatus::LoadFromFile(path, s)) {
                ADD_FAILURE() << "status file missing during a rewrite";
                return;
            }
            ++reads;
            // Fields 6 to 10 move together; nowPlaying leads them by at most one step.
            const uint64_t n = static_cast<uint64_t>(s.cachedSongs);
            // In each round SetPlayback writes before SetCacheStats, so a file written between the
            // two holds track(n+1) with the figures of n. freeBytes, dataBytes and maxDataBytes
            // are 3n, 5n and 7n, and the flag is true for odd n. connectionStatus reads "not
            // connected" because it is never set.
            const bool whole = s.playbackStatus == "playing" && s.connectionStatus == "not connected" &&
                               (s.nowPlaying == track(n) || s.nowPlaying == track(n + 1)) && s.freeBytes == n * 3 &&
                               s.dataBytes == n * 5 && s.maxDataBytes == n * 7 &&
                               s.hasTomorrowSchedule == (n % 2 == 1);
            if (!whole) {
                ADD_FAILURE() << "partial record at " << n << ": " << s.nowPlaying.substr(0, 12) << " "
                              << s.freeBytes << " " << s.playbackStatus;
                return;
            }
        }
    });
    // 500 rounds of two setters make 1000 rewrites while the reader loops.
    for (uint64_t n = 1; n <= 500; ++n) {
        status.SetPlayback("playing", track(n));
        status.SetCacheStats(static_cast<int32_t>(n), n * 3, n * 5, n * 7, n % 2 == 1);
    }
    done = true;
    reader.join();
    // At least one load must have happened, so the checks cannot pass just because the reader
    // never ran.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace orv
