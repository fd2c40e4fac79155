/*
 * Checks the three cleanup rules of the media cache: `Downloader::CleanupUnreferencedAudio` drops
 * cache-named audio that neither playlist refers to, along with abandoned downloads;
 * `PruneDataDirToBudget` deletes the oldest unneeded audio until the data directory fits
 * `max_data_bytes`; and `CleanupUnusedMediaDir` with `UnusedMediaCutoff` deletes audio older than
 * a cutoff. The fixture's `Put` and `PutAged` build files in the category folders with a chosen
 * size and last-write time. Each test runs one pass, then checks which files and emptied folders
 * survive and what was logged.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/FileHelpers.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "unit/media/MediaFixture.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "helpers/ManualClock.h"

namespace orv::test {
namespace {

// One day in milliseconds (24 × 3600 × 1000), the unit `UtcNowMs` and `SetLastWriteTime` work in.
constexpr int64_t kDayMs = 86400000;
constexpr int64_t kHourMs = 3600000;

// 64 copies of one character: with a hex character and an extension appended, this gives the shape
// `HasCacheFileNameForm` accepts.
std::string Hex64(char c) { return std::string(64, c); }

class CacheCleanupTest : public MediaFixture {
protected:
    // Returns the full path so that tests can compare it with logged paths; `name` may hold
    // subfolders, as in "deep/er/…".
    std::string Put(const std::string& category, const std::string& name, const std::string& data = "a") {
        const std::string path = CombinePath(Category(category), name);
        WriteFile(path, data);
        return path;
    }
    // The file is resized before its time is set, because resizing rewrites the last-write time
    // and would undo an earlier `SetLastWriteTime`.
    std::string PutAged(const std::string& category, const std::string& name, int64_t lastWriteUtcMs,
                        uint64_t size = 1) {
        const std::string path = Put(category, name, "");
        std::filesystem::resize_file(path, size);
        // Wrapped in EXPECT_TRUE so that a failed time change shows up as a failure, rather than
        // leaving a fresh file that no age rule would touch.
        EXPECT_TRUE(platform::SetLastWriteTime(path, lastWriteUtcMs));
        return path;
    }
    // An empty `localPath` leaves the item referenced only through its `source`.
    static PlaylistItem Item(const std::string& source, const std::string& localPath = "") {
        PlaylistItem item;
        item.source = source;
        item.localPath = localPath;
        return item;
    }
};

TEST_F(CacheCleanupTest, UnreferencedRule) {
    // With this base, the source "ad/spot.mp3" resolves to the URL whose cache name `bySource` was
    // given, so that file counts as referenced without a local path.
    config.audio_base_url = "http://server.example/media/";
    Downloader d(config);
    const std::string byLocalPath = Put("music", Hex64('a') + ".mp3");
    const std::string bySource = Put("ad", CacheFileNameFromUrl("http://server.example/media/ad/spot.mp3"));
    const std::string byTomorrow = Put("content", Hex64('c') + ".wav");
    // Today's playlist names this file with a lowercase "d" and ".mp3", so keeping it shows that
    // paths are matched without regard to case.
    const std::string upperCase = Put("music", Hex64('D') + ".MP3");
    const std::string yesterdays = Put("music", Hex64('e') + ".mp3");
    const std::string nested = Put("content", "deep/er/" + Hex64('f') + ".wma");
    // 63 characters is one short of the cache form, so the file is treated as put there by hand
    // and kept.
    const std::string shortName = Put("music", std::string(63, 'a') + ".mp3");
    const std::string cacheNamedText = Put("music", Hex64('b') + ".txt");  // a download too, whatever it holds
    const std::string byHand = Put("music", "hand.mp3");
    const std::string keepsFolder = Put("ad", "notes/readme.txt");
    // Lies directly in `cache_dir`, outside every category folder, so no rule looks at it.
    const std::string outsideCategories = CombinePath(config.cache_dir, Hex64('9') + ".mp3");
    WriteFile(outsideCategories, "a");

    Playlist today, tomorrow;
    today.items = {Item("x.mp3", byLocalPath), Item("ad/spot.mp3"),
                   Item("y.mp3", CombinePath(Category("music"), Hex64('d') + ".mp3"))};
    tomorrow.items = {Item("z.wav", byTomorrow)};
    d.CleanupUnreferencedAudio(today, tomorrow);

    for (const std::string& kept : {byLocalPath, bySource, byTomorrow, upperCase, shortName, byHand, keepsFolder,
                                    outsideCategories}) {
        EXPECT_TRUE(FileExists(kept)) << kept;
    }
    EXPECT_FALSE(FileExists(yesterdays));
    EXPECT_FALSE(FileExists(cacheNamedText));
    EXPECT_FALSE(FileExists(nested));
    // Once the nested file is deleted, the emptied "deep/er" chain is removed as well.
    EXPECT_FALSE(platform::IsDirectory(CombinePath(Category("content"), "deep")));
    EXPECT_TRUE(Logged("Deleted unreferenced cached media file: " + yesterdays));
    EXPECT_TRUE(Logged("Deleted unreferenced cached media file: " + nested));

    // With no playlist at all, every cache-named audio file goes.
    d.CleanupUnreferencedAudio(Playlist{}, Playlist{});
    EXPECT_FALSE(FileExists(byLocalPath));
    EXPECT_FALSE(FileExists(bySource));
    // Even with no playlist, a name not in cache form is kept.
    EXPECT_TRUE(FileExists(byHand));
}

// Every format the decoder plays falls under each rule, so that none of them fills the cache.
TEST_F(CacheCleanupTest, EveryPlayedFormatIsCleanedUp) {
    // A fixed clock makes `now` the same on every run; `ScopedClock` installs it as the current
    // clock for this scope.
    ManualClock clock(platform::DateTime{2026, 12, 13, 12, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const int64_t now = platform::CurrentClock().UtcNowMs();
    // ".OPUS" checks that extensions are matched in any case.
    for (const std::string ext : {".flac", ".ogg", ".m4a", ".opus", ".OPUS"}) {
        SCOPED_TRACE(ext);
        const std::string unreferenced = Put("music", Hex64('e') + ext);
        Downloader(config).CleanupUnreferencedAudio(Playlist{}, Playlist{});
        EXPECT_FALSE(FileExists(unreferenced));

        // The budget is set one byte below the current size, so deleting any one audio file is
        // enough, and the needed set is empty.
        const std::string overBudget = PutAged("ad", "old" + ext, now - kDayMs, 100);
        config.max_data_bytes = DirectorySizeBytes(config.data_dir) - 1;
        Downloader(config).PruneDataDirToBudget({});
        EXPECT_FALSE(FileExists(overBudget));
        // Zero means no budget, so later iterations' age checks run without a budget pass.
        config.max_data_bytes = 0;

        // 30 days old against a 20-day cutoff.
        const std::string expired = PutAged("content", "aged" + ext, now - 30 * kDayMs);
        CleanupUnusedMediaDir(Category("content"), UnusedMediaCutoff(now, 20));
        EXPECT_FALSE(FileExists(expired));
    }
}

// The ".download" part marks a download file whatever else the name holds; the one written five
// seconds ago is kept and the ones an hour old go, so the age that separates them lies between
// those two.
TEST_F(CacheCleanupTest, AbandonedDownloadsAreDeletedRunningOnesKept) {
    Downloader d(config);
    const int64_t now = platform::CurrentClock().UtcNowMs();
    // A cache-form stem followed by more than one extension: it is neither in cache form nor
    // audio, and it is deleted only for its ".download" part.
    const std::string abandoned = PutAged("music", Hex64('a') + ".mp3.1.2.3.download", now - kHourMs);
    // ".DownLoad." sits mid-name, in mixed case, in a subfolder, and is still matched.
    const std::string anyCase = PutAged("ad", "sub/Notes.DownLoad.txt", now - kHourMs);
    const std::string running = PutAged("content", Hex64('b') + ".mp3.4.5.6.download", now - 5000);
    d.CleanupUnreferencedAudio(Playlist{}, Playlist{});
    EXPECT_FALSE(FileExists(abandoned));
    EXPECT_FALSE(FileExists(anyCase));
    // The folder emptied by the deletion is removed as well.
    EXPECT_FALSE(platform::IsDirectory(CombinePath(Category("ad"), "sub")));
    EXPECT_TRUE(FileExists(running));
    EXPECT_TRUE(Logged("Deleted unreferenced cached media file: " + abandoned));
}

TEST_F(CacheCleanupTest, BudgetPassDeletesOldestUnneededAudioUntilUnderBudget) {
    const int64_t now = platform::CurrentClock().UtcNowMs();
    const std::string oldest = PutAged("content", "old.mp3", now - 3 * kDayMs, 100);
    const std::string older = PutAged("music", "older.wav", now - 2 * kDayMs, 100);
    const std::string newer = PutAged("ad", "newer.mp3", now - kDayMs, 100);
    const std::string needed = PutAged("music", "needed.mp3", now - 9 * kDayMs, 100);
    const std::string notAudio = PutAged("music", "cover.jpg", now - 9 * kDayMs, 100);
    // Five 100-byte files plus the fixture's own files; a budget 150 bytes below the total needs
    // two deletions. The candidates in age order are `oldest` (3 days) and `older` (2 days), since
    // `needed` is listed and `cover.jpg` is not audio; removing those two frees 200 bytes and
    // leaves `newer`.
    config.max_data_bytes = DirectorySizeBytes(config.data_dir) - 150;
    Downloader d(config);
    // The needed set holds lowercased paths, so it is lowercased here to match.
    d.PruneDataDirToBudget({ToLower(needed)});
    EXPECT_FALSE(FileExists(oldest));
    EXPECT_FALSE(FileExists(older));
    EXPECT_TRUE(FileExists(newer));
    EXPECT_TRUE(FileExists(needed));
    EXPECT_TRUE(FileExists(notAudio));
    EXPECT_TRUE(Logged("Deleted oldest unused media file to enforce cache budget: " + oldest));
    // The pass ended under the budget, so no error is logged.
    EXPECT_FALSE(Logged("still above cache budget"));
}

TEST_F(CacheCleanupTest, BudgetPassTiesGoByPath) {
    const int64_t when = platform::CurrentClock().UtcNowMs() - kDayMs;
    struct Case {
        const char* smallCategory;
        const char* bigCategory;
        bool bigSurvives;
    };
    // "ad" sorts before "music": whichever file sorts first goes, and 1 byte is enough.
    for (const Case& c : {Case{"ad", "music", true}, Case{"music", "ad", false}}) {
        const std::string small = PutAged(c.smallCategory, "s.mp3", when, 1);
        // 10 MiB against 1 byte: the tie is broken by path alone, never by size.
        const std::string big = PutAged(c.bigCategory, "b.mp3", when, 10 * 1048576);
        config.max_data_bytes = DirectorySizeBytes(config.data_dir) - 1;
        Downloader(config).PruneDataDirToBudget({});
        EXPECT_EQ(FileExists(big), c.bigSurvives) << c.smallCategory;
        EXPECT_EQ(FileExists(small), !c.bigSurvives) << c.smallCategory;
        // Both are removed so that the next case starts from the same sizes.
        platform::RemoveFile(small);
        platform::RemoveFile(big);
    }
}

TEST_F(CacheCleanupTest, BudgetPassWithNothingToDeleteSaysSo) {
    const std::string needed = Put("music", "needed.mp3", "0123456789");
    // The only file is 10 bytes and listed as needed, so nothing can be deleted and the pass logs
    // the error.
    config.max_data_bytes = 5;
    Downloader d(config);
    d.PruneDataDirToBudget({ToLower(needed)});
    EXPECT_TRUE(FileExists(needed));
    EXPECT_TRUE(Logged("[ERROR] Data directory is still above cache budget; no more unused media files can be deleted"));

    // At the budget, or with no budget, nothing is even looked at.
    const std::string unneeded = Put("music", "spare.mp3", "0123456789");
    // A budget equal to the current size is not exceeded, and zero means no budget, so in neither
    // case is any file deleted.
    for (const uint64_t budget : {DirectorySizeBytes(config.data_dir), uint64_t{0}}) {
        config.max_data_bytes = budget;
        Downloader(config).PruneDataDirToBudget({});
        EXPECT_TRUE(FileExists(unneeded)) << budget;
    }
}

TEST_F(CacheCleanupTest, AgeRuleCutOffToTheSecond) {
    ManualClock clock(platform::DateTime{2026, 12, 13, 12, 0, 0, 0});
    platform::ScopedClock scoped(clock);
    const int64_t now = platform::CurrentClock().UtcNowMs();
    // Twenty days before `now`, traced by the EXPECT below.
    const int64_t cutoff = UnusedMediaCutoff(now, 20);
    EXPECT_EQ(cutoff, now - 20 * kDayMs);

    // One hour newer than the cutoff; `atCutoff` sits exactly on it and `expired` is one second
    // older. Only the last goes, so a file is deleted only when strictly older than the cutoff.
    const std::string recent = PutAged("music", "recent.mp3", now - 20 * kDayMs + kHourMs);
    const std::string atCutoff = PutAged("music", "exact.mp3", now - 20 * kDayMs);
    const std::string expired = PutAged("ad", "expired.mp3", now - 20 * kDayMs - 1000);
    // Past the cutoff but not audio, so it is kept.
    const std::string expiredText = PutAged("ad", "expired.txt", now - 30 * kDayMs);
    // The emptied "a/b" folders go with it, while "album" stays because `cover.jpg` remains in it.
    const std::string alone = PutAged("content", "a/b/alone.WAV", now - 40 * kDayMs);
    const std::string withCover = PutAged("content", "album/track.wma", now - 40 * kDayMs);
    PutAged("content", "album/cover.jpg", now - 40 * kDayMs);

    // `CleanupUnusedMediaDir` works on one folder, so every category folder is passed in turn.
    for (const char* category : kMediaCategories) CleanupUnusedMediaDir(Category(category), cutoff);
    EXPECT_TRUE(FileExists(recent));
    EXPECT_TRUE(FileExists(atCutoff));
    EXPECT_FALSE(FileExists(expired));
    EXPECT_TRUE(FileExists(expiredText));
    EXPECT_FALSE(FileExists(alone));
    EXPECT_FALSE(platform::IsDirectory(CombinePath(Category("content"), "a")));
    EXPECT_FALSE(FileExists(withCover));
    EXPECT_TRUE(platform::IsDirectory(CombinePath(Category("content"), "album")));
    EXPECT_TRUE(platform::IsDirectory(Category("music")));
    EXPECT_TRUE(Logged("Deleted unused media file: " + expired));

    // 5 days minus 20 days would be negative, so the cutoff is clamped to zero.
    EXPECT_EQ(UnusedMediaCutoff(5 * kDayMs, 20), 0);
}

}  // namespace
}  // namespace orv::test
