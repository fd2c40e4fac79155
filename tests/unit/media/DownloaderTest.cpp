/*
 * Unit tests for Downloader. They cover how it fetches media into per-category cache folders,
 * reuses or re-fetches cached files, and refuses bad names or budget overruns. They also cover how
 * it resolves audio sources through ordered rules and keeps the cache whole when several downloads
 * of one file overlap. Each test uses the MediaFixture configuration, and SetUp points the audio
 * base URL at a local MediaTestServer, so relative sources are fetched from its /media/ root. The
 * assertions check returned paths, files left on disk, server request counts and log lines. The
 * helpers list files, make sparse filler for budget checks and build byte patterns that tell
 * bodies apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/FileHelpers.h"
#include "helpers/MediaTestServer.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "unit/media/MediaFixture.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace orv::test {
namespace {

// Returns the regular files under folder as paths relative to it, sorted so comparisons with
// expected vectors do not depend on directory order; the error_code overload turns a missing
// folder into an empty list instead of an exception.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (e.is_regular_file()) names.push_back(e.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A sparse file: it counts its full size against the budget without using the disk.
void MakeSizedFile(const std::string& path, uint64_t size) {
    WriteFile(path, "");
    std::filesystem::resize_file(path, size);
}

// Byte i is seed + 31*i + i/4093, truncated to char, so seed 'a' starts 'a', 'a'+31, 'a'+62.
// Different seeds give different bodies of equal length, which lets a test tell which response
// ended up on disk.
std::string Pattern(size_t size, char seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 31 + i / 4093);
    return data;
}

class DownloaderTest : public MediaFixture {
protected:
    // The base setup runs first, then relative sources (and HashedPath) are pointed at this test's
    // server.
    void SetUp() override {
        MediaFixture::SetUp();
        config.audio_base_url = server.Url("/media/");
    }

    // Where a relative source is kept once downloaded.
    std::string HashedPath(const std::string& category, const std::string& source) const {
        // The name comes from the full URL, base included, so after audio_base_url changes the
        // same source maps to a different cached name.
        return CombinePath(Category(category), CacheFileNameFromUrl(config.audio_base_url + source));
    }

    MediaTestServer server;
};

TEST_F(DownloaderTest, DownloadsOnceThenReusesTheCachedFile) {
    server.SetFile("/f/a.mp3", "first");
    Downloader d(config);
    const std::string target = CombinePath(Category("music"), "a.mp3");

    EXPECT_EQ(d.DownloadToCache(server.Url("/f/a.mp3"), "a.mp3", "music", false), target);
    EXPECT_EQ(ReadFileText(target), "first");
    EXPECT_TRUE(Logged("Downloading " + server.Url("/f/a.mp3")));
    EXPECT_TRUE(Logged("Downloaded file " + target));

    // Reuse refreshes the last-write time: cleanup reads it as the last use.
    ASSERT_TRUE(platform::SetLastWriteTime(target, 1000));
    // With the body changed, the file still reading "first" afterwards shows the cached copy was
    // returned without a new fetch.
    server.SetFile("/f/a.mp3", "second");
    EXPECT_EQ(d.DownloadToCache(server.Url("/f/a.mp3"), "a.mp3", "music", false), target);
    EXPECT_EQ(server.RequestCount("/f/a.mp3"), 1);
    EXPECT_EQ(ReadFileText(target), "first");
    // The time was set to 1000 ms since the epoch, so being within the last minute proves the
    // reuse touched the file.
    EXPECT_GT(platform::Stat(target)->lastWriteUtcMs, platform::CurrentClock().UtcNowMs() - 60000);
    EXPECT_TRUE(Logged("Using cached file " + target));

    // force=true fetches again even though the file exists, replacing its content in place; the
    // listing then shows only a.mp3, so no side file is left.
    EXPECT_EQ(d.DownloadToCache(server.Url("/f/a.mp3"), "a.mp3", "music", true), target);
    EXPECT_EQ(server.RequestCount("/f/a.mp3"), 2);
    EXPECT_EQ(ReadFileText(target), "second");
    EXPECT_EQ(FilesBelow(Category("music")), std::vector<std::string>{"a.mp3"});
}

TEST_F(DownloaderTest, FolderAndNameDefaults) {
    server.SetFile("/x", "x");
    Downloader d(config);
    // An empty name falls back to download.bin, and a category with no folder of its own lands in
    // cache_dir.
    EXPECT_EQ(d.DownloadToCache(server.Url("/x"), "", "jingle", false), CombinePath(config.cache_dir, "download.bin"));
    // The category is matched without regard to case: "AD" selects the ad folder.
    EXPECT_EQ(d.DownloadToCache(server.Url("/x"), "y.mp3", "AD", false), CombinePath(Category("ad"), "y.mp3"));
}

TEST_F(DownloaderTest, FailedDownloadLeavesNothing) {
    server.SetFile("/empty.mp3", "");
    Downloader d(config);
    // A 404 and an empty body both count as failures: each returns nullopt, logs the same line and
    // leaves no file anywhere under data_dir.
    for (const char* path : {"/missing.mp3", "/empty.mp3"}) {
        EXPECT_EQ(d.DownloadToCache(server.Url(path), "m.mp3", "music", false), std::nullopt) << path;
        EXPECT_TRUE(Logged("Download failed or deadline exceeded: " + server.Url(path))) << path;
    }
    EXPECT_TRUE(FilesBelow(config.data_dir).empty());
}

TEST_F(DownloaderTest, ARefusalIsLoggedOncePerFileAndCauseAndTomorrowsMissingPlaylistIsNews) {
    Downloader d(config);
    // Counts occurrences of line in the log file, restarting each search one character past the
    // last hit.
    const auto count = [this](const std::string& line) {
        const std::string log = test::ReadFileText(config.log_dir + "/Orvantis.log");
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    // Three identical failures produce one log line, not three.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.DownloadToCache(server.Url("/missing.mp3"), "m.mp3", "music", false), std::nullopt);
    EXPECT_EQ(count("Download failed or deadline exceeded: " + server.Url("/missing.mp3")), 1u);
    server.SetFile("/missing.mp3", "");  // another cause: an empty answer
    EXPECT_EQ(d.DownloadToCache(server.Url("/missing.mp3"), "m.mp3", "music", false), std::nullopt);
    server.SetFile("/missing.mp3", "audio");
    // A success between failures resets the memory of refusals for this URL.
    EXPECT_TRUE(d.DownloadToCache(server.Url("/missing.mp3"), "m.mp3", "music", false));
    // Removed so the next call cannot be answered from the cache and must fetch and fail again,
    // making the total three logged failures.
    platform::RemoveFile(Category("music") + "/m.mp3");
    server.SetFile("/missing.mp3", "");  // had once: a new failure is news again
    EXPECT_EQ(d.DownloadToCache(server.Url("/missing.mp3"), "m.mp3", "music", false), std::nullopt);
    EXPECT_EQ(count("Download failed or deadline exceeded: " + server.Url("/missing.mp3")), 3u);

    // The last argument replaces the usual failure message, so this URL must never log the generic
    // one, as checked below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.DownloadToCache(server.Url("/tomorrow.xml"), "playlist_20261215.xml", "", true, 4096,
                                    "Tomorrow's playlist is not published yet: "),
                  std::nullopt);
    }
    EXPECT_EQ(count("INFO") > 0 && count("Tomorrow's playlist is not published yet: " + server.Url("/tomorrow.xml")), 1u);
    EXPECT_EQ(count("Download failed or deadline exceeded: " + server.Url("/tomorrow.xml")), 0u);
}

TEST_F(DownloaderTest, FileNamesThatLeaveTheFolderAreRefused) {
    server.SetFile("/x", "x");
    Downloader d(config);
    // Covers a parent reference, a folder part with either separator, an absolute path and a bare
    // "..". Every one is refused before any request is made, as the zero request count shows.
    for (const std::string& name : std::vector<std::string>{"../escaped.mp3", "sub/x.mp3", dir / "abs.mp3", "..", "a\\b.mp3"}) {
        EXPECT_EQ(d.DownloadToCache(server.Url("/x"), name, "music", false), std::nullopt) << name;
    }
    EXPECT_EQ(server.RequestCount("/x"), 0);
    EXPECT_FALSE(FileExists(dir / "abs.mp3"));
    EXPECT_FALSE(FileExists(CombinePath(config.media_dir, "escaped.mp3")));
}

TEST_F(DownloaderTest, BudgetHoldsBackMediaButNotPlaylists) {
    // The budget is 512 MiB against 600 MiB of sparse filler, so data_dir is already over budget.
    config.max_data_bytes = 512ull * 1048576;
    MakeSizedFile(CombinePath(config.data_dir, "filler.bin"), 600ull * 1048576);
    server.SetFile("/m.mp3", "audio");
    server.SetFile("/p.xml", "<x/>");
    Downloader d(config);

    // Every known media category is refused without contacting the server.
    for (const char* category : {"music", "ad", "content"}) {
        EXPECT_EQ(d.DownloadToCache(server.Url("/m.mp3"), "m.mp3", category, false), std::nullopt) << category;
    }
    EXPECT_TRUE(Logged("Download skipped: data directory is at or above cache budget for " + config.data_dir));
    EXPECT_EQ(server.RequestCount("/m.mp3"), 0);
    // Files of no known category (playlists) are never held back.
    EXPECT_EQ(d.DownloadToCache(server.Url("/p.xml"), "p.xml", "", true), CombinePath(config.cache_dir, "p.xml"));
    // An unknown category such as jingle is treated like a playlist: downloaded to cache_dir
    // despite the budget.
    EXPECT_EQ(d.DownloadToCache(server.Url("/m.mp3"), "m.mp3", "jingle", false), CombinePath(config.cache_dir, "m.mp3"));

    // Exactly at the budget is refused too; a cached file is still handed out.
    config.max_data_bytes = DirectorySizeBytes(config.data_dir);
    Downloader atBudget(config);
    // An existing file, even an empty one, is returned from the cache when the budget refuses new
    // downloads.
    WriteFile(CombinePath(Category("music"), "have.mp3"), "");
    EXPECT_EQ(atBudget.DownloadToCache(server.Url("/m.mp3"), "m2.mp3", "music", false), std::nullopt);
    EXPECT_EQ(atBudget.DownloadToCache(server.Url("/m.mp3"), "have.mp3", "music", false),
              CombinePath(Category("music"), "have.mp3"));
}

// What is left under the budget caps each media download; files of no known category (which
// the budget does not hold back) are not capped by it.
TEST_F(DownloaderTest, RoomLeftUnderTheBudgetCapsTheDownload) {
    config.max_data_bytes = 512ull * 1048576;
    // Filler at budget minus 1000 leaves room for 1000 bytes: the 2000-byte body is stopped, the
    // 900-byte one fits.
    MakeSizedFile(CombinePath(config.data_dir, "filler.bin"), config.max_data_bytes - 1000);
    server.SetFile("/big.mp3", Pattern(2000, 'b'));
    server.SetFile("/small.mp3", Pattern(900, 's'));
    Downloader d(config);

    EXPECT_EQ(d.DownloadToCache(server.Url("/big.mp3"), "big.mp3", "music", false), std::nullopt);
    // An oversize body logs its own line with the byte limit, not the generic failure, and leaves
    // nothing in the music folder.
    EXPECT_TRUE(Logged("Download stopped: larger than the 1000 bytes it may take: " + server.Url("/big.mp3")));
    EXPECT_FALSE(Logged("Download failed or deadline exceeded"));
    EXPECT_TRUE(FilesBelow(Category("music")).empty());

    EXPECT_EQ(d.DownloadToCache(server.Url("/small.mp3"), "small.mp3", "music", false),
              CombinePath(Category("music"), "small.mp3"));
    // The jingle category is not capped, so the same 2000-byte body is stored in cache_dir.
    EXPECT_EQ(d.DownloadToCache(server.Url("/big.mp3"), "big.mp3", "jingle", false),
              CombinePath(config.cache_dir, "big.mp3"));
}

TEST_F(DownloaderTest, TwoConcurrentDownloadsOfOneFileBothSucceedWithOneWholeFile) {
    // Each request gets another body: the first starts at once and goes slowly, the second
    // starts a little later and is done while the first is still writing, so a file written
    // by both would be a mix of the two.
    const std::string bodies[2] = {Pattern(2 * 1048576, 'a'), Pattern(2 * 1048576, 'q')};
    server.SetFileVariants("/big.mp3", {bodies[0], bodies[1]}, {{0, 5}, {50, 0}});
    server.HoldUntilConcurrent("/big.mp3", 2);
    const std::string url = server.Url("/big.mp3");
    const std::string name = CacheFileNameFromUrl(url);
    const std::string target = CombinePath(Category("music"), name);

    // The race runs once without and once with force. The target is removed after each round, so
    // the non-forced round also has to fetch. That makes two requests per round, four in all.
    for (const bool force : {false, true}) {
        std::optional<std::string> results[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            // Each thread builds its own Downloader, so the two share only the file system.
            threads[i] = std::thread([&, i] { results[i] = Downloader(config).DownloadToCache(url, name, "music", force); });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(results[0], target) << force;
        EXPECT_EQ(results[1], target) << force;
        const std::string stored = ReadFileText(target);
        // The stored file must equal one whole body, never a mix, and the listing shows no
        // temporary files.
        EXPECT_TRUE(stored == bodies[0] || stored == bodies[1]) << force;
        EXPECT_EQ(FilesBelow(Category("music")), std::vector<std::string>{name}) << force;
        platform::RemoveFile(target);
    }
    EXPECT_EQ(server.RequestCount("/big.mp3"), 4);
}

TEST_F(DownloaderTest, ResolveAudioSourceRulesInOrder) {
    Downloader d(config);
    const std::string music = Category("music");

    // Rule 1: an empty source resolves to nothing.
    EXPECT_EQ(d.ResolveAudioSource("", "music"), std::nullopt);

    // 2: a web address is downloaded under its hashed name.
    server.SetFile("/web/a.mp3", "web");
    const std::string web = server.Url("/web/a.mp3?sig=1");
    EXPECT_EQ(d.ResolveAudioSource(web, "music"), CombinePath(music, CacheFileNameFromUrl(web)));

    // 3: an existing absolute path is used where it is.
    WriteFile(dir / "local/track.mp3", "local");
    ASSERT_TRUE(platform::SetLastWriteTime(dir / "local/track.mp3", 1000));
    EXPECT_EQ(d.ResolveAudioSource(dir / "local/track.mp3", "music"), dir / "local/track.mp3");
    // Resolving an existing absolute path refreshes its last-write time, as cached files are when
    // reused.
    EXPECT_GT(platform::Stat(dir / "local/track.mp3")->lastWriteUtcMs, 1000);

    // 4 before 5 and 6: a file under the cache folder.
    WriteFile(CombinePath(config.cache_dir, "jingles/x.mp3"), "cache");
    WriteFile(HashedPath("music", "jingles/x.mp3"), "hashed");
    EXPECT_EQ(d.ResolveAudioSource("jingles/x.mp3", "music"), CombinePath(config.cache_dir, "jingles/x.mp3"));
    // A backslash counts as a folder separator, so both spellings find the same file under the
    // cache folder.
    EXPECT_EQ(d.ResolveAudioSource("jingles\\x.mp3", "music"), CombinePath(config.cache_dir, "jingles/x.mp3"));

    // 5 before 6: the hashed name in the category folder.
    WriteFile(HashedPath("music", "y.mp3"), "hashed");
    WriteFile(CombinePath(music, "y.mp3"), "plain");
    EXPECT_EQ(d.ResolveAudioSource("y.mp3", "music"), HashedPath("music", "y.mp3"));

    // 6: the plain name, only for sources without a folder part.
    WriteFile(CombinePath(music, "z.mp3"), "plain");
    EXPECT_EQ(d.ResolveAudioSource("z.mp3", "music"), CombinePath(music, "z.mp3"));
    // A source with a folder part skips the plain-name rule and goes on to a download, which gets
    // a 404 here: one request, result nullopt.
    EXPECT_EQ(d.ResolveAudioSource("sub/z.mp3", "music"), std::nullopt);
    EXPECT_EQ(server.RequestCount("/media/sub/z.mp3"), 1);

    // 7: downloaded from the media root.
    server.SetFile("/media/new/w.mp3", "new");
    EXPECT_EQ(d.ResolveAudioSource("new/w.mp3", "music"), HashedPath("music", "new/w.mp3"));
    EXPECT_EQ(ReadFileText(HashedPath("music", "new/w.mp3")), "new");

    // A missing absolute path falls through like a relative source.
    EXPECT_EQ(d.ResolveAudioSource(dir / "local/gone.mp3", "music"), std::nullopt);
    // The missing absolute path is appended to the base URL and requested once.
    EXPECT_EQ(server.RequestCount("/media/" + dir / "local/gone.mp3"), 1);

    // Only the three categories have folders; anything else lives in the cache folder.
    server.SetFile("/media/v.mp3", "v");
    // The second resolve finds the hashed file saved in cache_dir by the first, so the request
    // count stays at one.
    EXPECT_EQ(d.ResolveAudioSource("v.mp3", "jingle"),
              CombinePath(config.cache_dir, CacheFileNameFromUrl(config.audio_base_url + "v.mp3")));
    EXPECT_EQ(d.ResolveAudioSource("v.mp3", "jingle"),
              CombinePath(config.cache_dir, CacheFileNameFromUrl(config.audio_base_url + "v.mp3")));
    EXPECT_EQ(server.RequestCount("/media/v.mp3"), 1);
}

TEST_F(DownloaderTest, RelativeSourcesNeverReachFilesOutsideTheCache) {
    Downloader d(config);
    WriteFile(CombinePath(config.data_dir, "secret.mp3"), "outside");
    WriteFile(dir / "secret.mp3", "outside");
    // Links in the cache that lead out of it, to a folder and to a file.
    std::filesystem::create_directory_symlink(dir.path(), CombinePath(config.cache_dir, "linked"));
    std::filesystem::create_symlink(dir / "secret.mp3", CombinePath(config.cache_dir, "link.mp3"));
    WriteFile(CombinePath(config.cache_dir, "real/inside.mp3"), "inside");
    std::filesystem::create_symlink(dir / "secret.mp3", CombinePath(config.cache_dir, "real/link.mp3"));
    // Each source climbs out with "..", with either separator, or through a link. None may
    // resolve, and since the server serves none of them the download step fails too.
    for (const char* source : {"../secret.mp3", "..\\secret.mp3", "sub/../../secret.mp3", "../../secret.mp3",
                               "./../secret.mp3", "..", "../data/secret.mp3", "linked/secret.mp3",
                               "linked\\data/secret.mp3", "link.mp3", "real/link.mp3"}) {
        EXPECT_EQ(d.ResolveAudioSource(source, "music"), std::nullopt) << source;
        // For the same sources the expected path falls back to the hashed name in the category
        // folder.
        EXPECT_EQ(d.ExpectedAudioPath(source, "music"), HashedPath("music", source)) << source;
    }
    // A real file beside a refused link in the same subfolder still resolves.
    EXPECT_EQ(d.ResolveAudioSource("real/inside.mp3", "music"), CombinePath(config.cache_dir, "real/inside.mp3"));
}

TEST_F(DownloaderTest, ExpectedAudioPath) {
    Downloader d(config);
    WriteFile(CombinePath(config.cache_dir, "jingles/x.mp3"), "cache");
    const std::string url = "http://h.example/media/ad/spot.mp3?x=1";
    EXPECT_EQ(d.ExpectedAudioPath("", "music"), std::nullopt);
    // When the source's path holds an ad or content folder, that folder picks the category,
    // overriding an empty or different given one, as "Jingle" is overridden at the content line.
    EXPECT_EQ(d.ExpectedAudioPath(url, ""), CombinePath(Category("ad"), CacheFileNameFromUrl(url)));
    EXPECT_EQ(d.ExpectedAudioPath("/srv/music/a.mp3", "music"), "/srv/music/a.mp3");
    EXPECT_EQ(d.ExpectedAudioPath("jingles/x.mp3", "music"), CombinePath(config.cache_dir, "jingles/x.mp3"));
    EXPECT_EQ(d.ExpectedAudioPath("content/talk.mp3", "Jingle"), HashedPath("content", "content/talk.mp3"));
    // The plain file name in the category folder is not considered.
    WriteFile(CombinePath(Category("music"), "p.mp3"), "plain");
    // Unlike ResolveAudioSource, the plain-name rule is not applied here: the hashed path is
    // expected even though p.mp3 exists.
    EXPECT_EQ(d.ExpectedAudioPath("p.mp3", "music"), HashedPath("music", "p.mp3"));
    // No requests at all: ExpectedAudioPath only inspects the disk.
    EXPECT_TRUE(server.Targets().empty());
}

// Cache names hash the whole address: after a change of the audio address, a file had from the
// earlier one is what plays and what the cleanups keep, until its copy from the new one is had.
TEST_F(DownloaderTest, AChangedAudioAddressUsesAndKeepsEarlierCopiesUntilTheNewOnesAreHad) {
    // Builds a new two-item playlist each time, since PrepareAudio writes localPath into the
    // items.
    const auto fresh = [] {
        Playlist p;
        p.items.resize(2);
        p.items[0].source = "a.mp3";
        p.items[1].source = "b.mp3";
        return p;
    };
    server.SetFile("/media/a.mp3", "old a");
    server.SetFile("/media/b.mp3", "old b");
    Playlist day = fresh();
    ASSERT_TRUE(Downloader(config).PrepareAudio(day));
    const std::string oldA = day.items[0].localPath, oldB = day.items[1].localPath;

    config.audio_base_url = server.Url("/moved/");  // serves nothing yet
    {
        Downloader d(config);
        // The new address's hashed name is absent, so the copy from the earlier address is what is
        // expected.
        EXPECT_EQ(d.ExpectedAudioPath("a.mp3", "music"), oldA);
        // Cleanup keeps both old files because no copy from the new address exists yet.
        d.CleanupUnreferencedAudio(fresh(), {});
        EXPECT_TRUE(FileExists(oldA) && FileExists(oldB));
        day = fresh();
        EXPECT_TRUE(d.PrepareAudio(day));
        EXPECT_EQ(day.items[0].localPath, oldA);
        EXPECT_EQ(day.items[1].localPath, oldB);
        EXPECT_TRUE(Logged("Playing the copy had from an earlier audio address until the new one is had: " + oldA));
    }

    // Only a.mp3 is served at the new address, so only a gets a new copy and b keeps its old one.
    server.SetFile("/moved/a.mp3", "new a");
    Downloader d(config);
    day = fresh();
    EXPECT_TRUE(d.PrepareAudio(day));
    EXPECT_EQ(day.items[0].localPath, HashedPath("music", "a.mp3"));
    EXPECT_EQ(ReadFileText(day.items[0].localPath), "new a");
    EXPECT_EQ(day.items[1].localPath, oldB);
    // Once a's new copy is stored, its earlier copy is no longer kept, while b's old file remains
    // its only copy.
    d.CleanupUnreferencedAudio(fresh(), {});
    EXPECT_FALSE(FileExists(oldA)) << "its new copy is had";
    EXPECT_TRUE(FileExists(oldB)) << "still the only copy";

    // Back to the first address: its files are found again, nothing is fetched twice.
    config.audio_base_url = server.Url("/media/");
    EXPECT_EQ(Downloader(config).ExpectedAudioPath("b.mp3", "music"), oldB);
    // The old b.mp3 is found under its original hashed name, so it was fetched only once across
    // all the steps.
    EXPECT_EQ(server.RequestCount("/media/b.mp3"), 1);
}

TEST_F(DownloaderTest, PrepareAudioNormalisesCategoriesAndGoesOnPastFailures) {
    server.SetFile("/media/ad/spot.mp3", "spot");
    server.SetFile("/media/song.mp3", "song");
    Playlist playlist;
    playlist.items.resize(3);
    playlist.items[0].source = "ad/spot.mp3";
    playlist.items[0].category = "jingle";
    playlist.items[1].source = "missing.mp3";
    playlist.items[1].localPath = "before";
    playlist.items[2].source = "song.mp3";
    playlist.items[2].category = "Content";

    Downloader d(config);
    // The failing middle item makes the result false, but the third item is still prepared.
    EXPECT_FALSE(d.PrepareAudio(playlist));
    EXPECT_EQ(playlist.items[0].category, "ad");
    EXPECT_EQ(playlist.items[0].localPath, HashedPath("ad", "ad/spot.mp3"));
    // An item with no category becomes music; "jingle" with an ad/ source becomes ad; "Content" is
    // lowercased.
    EXPECT_EQ(playlist.items[1].category, "music");
    // A failed item keeps its previous localPath untouched.
    EXPECT_EQ(playlist.items[1].localPath, "before");
    EXPECT_TRUE(Logged("Could not prepare playlist audio item: missing.mp3"));
    EXPECT_EQ(playlist.items[2].category, "content");
    EXPECT_EQ(ReadFileText(playlist.items[2].localPath), "song");

    server.SetFile("/media/missing.mp3", "late");
    // Once the missing file is served, a second pass over the same playlist succeeds.
    EXPECT_TRUE(d.PrepareAudio(playlist));
}

// Downloaders with nothing in common (two processes) may fetch the same files at once: the cache
// still ends with one whole copy of each and no leftovers.
TEST_F(DownloaderTest, UnrelatedDownloadersOfOnePlaylistFillTheCacheOnce) {
    Playlist playlist;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        server.SetFile("/media/" + name, Pattern(256 * 1024, static_cast<char>('a' + i)));
        server.HoldUntilConcurrent("/media/" + name, 2);
        PlaylistItem item;
        item.source = name;
        playlist.items.push_back(item);
    }

    // Each thread gets its own playlist copy and its own Downloader, with no shared claims, like
    // two separate processes.
    const auto prepare = [&] {
        Playlist copy = playlist;
        Downloader(config).PrepareAudio(copy);
    };
    std::thread first(prepare), second(prepare);
    first.join();
    second.join();

    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        EXPECT_TRUE(ReadFileText(HashedPath("music", name)) == Pattern(256 * 1024, static_cast<char>('a' + i)));
        // The expected listing holds exactly the three hashed names, so any leftover temporary
        // file fails the comparison.
        expected.push_back(CacheFileNameFromUrl(config.audio_base_url + name));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesBelow(Category("music")), expected);
}

// The playing thread and the preparation worker share claims: the one that comes second waits
// for the first one's file instead of fetching it again.
TEST_F(DownloaderTest, DownloadersSharingClaimsFetchAFileOnce) {
    MediaTestServer::BodyPacing slow;
    // The 700 ms delay before each body keeps the first request in flight while the second thread
    // asks.
    slow.startDelayMs = 700;
    server.SetFileVariants("/media/a.mp3", {"first", "second"}, {slow, slow});
    // Both Downloaders get the same claims object as their third constructor argument; that shared
    // object is what lets the second wait instead of fetching.
    auto claims = std::make_shared<DownloadClaims>();
    std::optional<std::string> firstPath, secondPath;
    std::thread first([&] { firstPath = Downloader(config, {}, claims).ResolveAudioSource("a.mp3", "music"); });
    // The second asks once the first one's request is surely in flight.
    while (server.RequestCount("/media/a.mp3") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread second([&] { secondPath = Downloader(config, {}, claims).ResolveAudioSource("a.mp3", "music"); });
    first.join();
    second.join();

    // One request in total, and both threads get the same path holding the first variant's body.
    EXPECT_EQ(server.RequestCount("/media/a.mp3"), 1);
    ASSERT_TRUE(firstPath);
    EXPECT_EQ(firstPath, secondPath);
    EXPECT_EQ(ReadFileText(*firstPath), "first");
}

}  // namespace
}  // namespace orv::test
