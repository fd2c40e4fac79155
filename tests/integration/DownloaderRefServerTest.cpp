// The download and cache rules end to end against the reference server: the refresh
// sequence the scheduler runs (fetch, load, clean up, prepare), a download cut short, and
// a later refresh that drops an item.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/RefServerProcess.h"
#include "helpers/TempDir.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "net/HttpTransport.h"
#include "helpers/ManualClock.h"
#include "schedule/Playlist.h"

namespace orv {
namespace {

// The File text may be a path relative to audio_base_url or a full URL; every entry runs 60000 ms,
// so start times 60000 apart follow one another.
std::string Elem(int id, uint32_t startMs, const std::string& file) {
    return "<ELEM><ID>" + std::to_string(id) + "</ID><PlanStartTime>" + std::to_string(startMs) +
           "</PlanStartTime><Runtime>60000</Runtime><File>" + file + "</File></ELEM>";
}

// Recursive search for any name IsDownloadTempName accepts; a missing or unreadable folder sets ec
// and yields the end iterator, which counts as no temp file.
bool AnyDownloadTempBelow(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (IsDownloadTempName(e.path().filename().string())) return true;
    }
    return false;
}

class DownloaderRefServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFile(served / "points/123456789.json", R"({"password":"1234567"})");
        // Each file has its own size and fill byte, so a download can be checked byte for byte
        // against the one it should be.
        test::WriteFile(served / "media/music/a.mp3", std::string(200000, 'a'));
        test::WriteFile(served / "media/music/b.mp3", std::string(150000, 'b'));
        test::WriteFile(served / "media/ad/spot.mp3", std::string(50000, 's'));
        server = std::make_unique<test::RefServerProcess>(served.path());
        // An empty base URL means the server process did not start; the message names the binary
        // it looked for.
        ASSERT_FALSE(server->baseUrl().empty()) << "is " << test::RefServerProcess::BinaryPath() << " built?";

        config.data_dir = local / "data";
        config.cache_dir = CombinePath(config.data_dir, "cache");
        // media_dir equals data_dir, so a scan of data_dir reaches the category folders as well as
        // the cache.
        config.media_dir = config.data_dir;
        config.log_dir = CombinePath(config.data_dir, "logs");
        config.station_id = "123456789";
        config.playlist_url = server->Url("/api/playlists/{pointId}/{yyyyMMdd}.xml");
        config.audio_base_url = server->Url("/media/");
        Logger::Init(config.log_dir);
    }
    void TearDown() override { Logger::Reset(); }

    // Overwrites the served playlist for the clock's day, so the next Refresh fetches the new
    // entries.
    void PublishToday(const std::string& elems) {
        test::WriteFile(served / "playlists/123456789/20261213.xml", "<PLAYLIST>" + elems + "</PLAYLIST>");
    }

    // What the scheduler's refresh does with the downloader, with every item prepared at once.
    bool Refresh(Playlist& today) {
        Downloader downloader(config);
        const PlaylistFiles files = downloader.FetchPlaylists();
        if (!files.today) return false;
        // today is loaded before PrepareAudio runs, so a refresh that fails there still leaves the
        // new items for the caller to inspect.
        if (!LoadPlaylistXml(*files.today, 20261213, today)) return false;
        // Cleanup runs before PrepareAudio and with an empty second playlist, so only today's
        // items keep their files, even when the prepare that follows fails.
        downloader.CleanupUnreferencedAudio(today, Playlist{});
        return downloader.PrepareAudio(today);
    }

    // The clock is never advanced here, so every fetch asks for the same day's file, the one
    // PublishToday writes.
    ManualClock clock{platform::DateTime{2026, 12, 13, 9, 0, 0, 0}};
    // Installs the manual clock as the program clock; declared after it, this member is destroyed
    // first.
    platform::ScopedClock scoped{clock};
    test::TempDir served;
    test::TempDir local;
    std::unique_ptr<test::RefServerProcess> server;
    AppConfig config;
};

TEST_F(DownloaderRefServerTest, RefreshPreparesCleansAndSurvivesACutDownload) {
    // Unlike the songs, the spot is named by a full URL with a query; its category still comes out
    // as "ad".
    const std::string spotUrl = server->Url("/media/ad/spot.mp3?token=abc");
    PublishToday(Elem(1, 0, "music/a.mp3") + Elem(2, 60000, spotUrl));
    Playlist today;
    ASSERT_TRUE(Refresh(today));
    ASSERT_EQ(today.items.size(), 2u);
    const std::string aPath = today.items[0].localPath;
    // The cache name is built from the full URL, so a relative File is first joined to
    // audio_base_url.
    EXPECT_EQ(aPath, CombinePath(config.CategoryDir("music"),
                                 CacheFileNameFromUrl(config.audio_base_url + "music/a.mp3")));
    EXPECT_EQ(test::ReadFileText(aPath), std::string(200000, 'a'));
    EXPECT_EQ(today.items[1].category, "ad");
    EXPECT_EQ(test::ReadFileText(today.items[1].localPath), std::string(50000, 's'));
    // The fetched playlist is kept in the cache as playlist_today.xml, byte for byte as served.
    EXPECT_EQ(test::ReadFileText(CombinePath(config.cache_dir, "playlist_today.xml")),
              test::ReadFileText(served / "playlists/123456789/20261213.xml"));

    // The server closes the connection halfway through b.mp3: nothing is kept.
    ASSERT_TRUE(
        PostJson(server->Url("/admin/faults"), R"({"pathPrefix":"/media/music/b.mp3","kind":"truncate"})").ok());
    // The new playlist drops the spot and adds b.mp3, which the armed fault cuts short.
    PublishToday(Elem(1, 0, "music/a.mp3") + Elem(3, 120000, "music/b.mp3"));
    ASSERT_FALSE(Refresh(today));
    // The refresh failed in PrepareAudio, yet today was reloaded, so item 1 is now b.mp3 with no
    // local path.
    EXPECT_EQ(today.items[1].localPath, "");
    // A cut download leaves no temp file anywhere under data_dir.
    EXPECT_FALSE(AnyDownloadTempBelow(config.data_dir));
    // The spot is no longer scheduled and goes; the song that still is stays.
    EXPECT_FALSE(std::filesystem::exists(CombinePath(config.CategoryDir("ad"), CacheFileNameFromUrl(spotUrl))));
    EXPECT_TRUE(FileExists(aPath));

    // The next refresh fetches it whole.
    ASSERT_TRUE(Refresh(today));
    // This refresh gets all of b.mp3, so the truncate fault did not cut this request.
    EXPECT_EQ(test::ReadFileText(today.items[1].localPath), std::string(150000, 'b'));
}

}  // namespace
}  // namespace orv
