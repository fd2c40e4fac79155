/*
 * Checks how Downloader::FetchPlaylists turns a URL template into today's and tomorrow's playlists
 * in the cache. Each fetched answer is stored under a dated name such as playlist_20261213.xml and
 * also published as playlist_today.xml or playlist_tomorrow.xml. A failed or refused fetch falls
 * back to a dated copy of an earlier fetch, and older dated names are pruned. The fixture fixes
 * the date through a ManualClock installed by ScopedClock, and serves the answers from a
 * MediaTestServer, so every expected path follows from 2026-12-13 and the station id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helpers/MediaTestServer.h"
#include "media/Downloader.h"
#include "unit/media/MediaFixture.h"
#include "helpers/ManualClock.h"

namespace orv::test {
namespace {

class PlaylistFetchTest : public MediaFixture {
protected:
    // The base SetUp must run first: it fills the directories and starts the log that the tests
    // read back.
    void SetUp() override {
        MediaFixture::SetUp();
        config.station_id = "123456789";
        // The tests' server paths show how the template is filled: {pointId} becomes the station
        // id and {yyyyMMdd} the local date, giving /api/playlists/123456789/20261213.xml for
        // today.
        config.playlist_url = server.Url("/api/playlists/{pointId}/{yyyyMMdd}.xml");
    }

    std::string CachePath(const std::string& name) const { return CombinePath(config.cache_dir, name); }

    // Names are sorted because directory iteration order is unspecified, so comparing with a fixed
    // vector needs a stable order.
    std::vector<std::string> CacheNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(config.cache_dir)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The clock is declared before the ScopedClock that holds it, so it is built first and
    // destroyed last; while the fixture lives, "today" is 20261213 and "tomorrow" 20261214.
    ManualClock clock{platform::DateTime{2026, 12, 13, 10, 0, 0, 0}};
    platform::ScopedClock scoped{clock};
    MediaTestServer server;
};

TEST_F(PlaylistFetchTest, FetchesTodayAndTomorrowAfreshAndPublishesCopies) {
    server.SetFile("/api/playlists/123456789/20261213.xml", "<today/>");
    server.SetFile("/api/playlists/123456789/20261214.xml", "<tomorrow/>");
    // The stale dated copy must be overwritten by the fresh answer, not preferred to it.
    WriteFile(CachePath("playlist_20261213.xml"), "<old/>");
    Downloader d(config);
    const PlaylistFiles files = d.FetchPlaylists();
    ASSERT_TRUE(files.today);
    EXPECT_EQ(*files.today, CachePath("playlist_20261213.xml"));
    EXPECT_EQ(files.tomorrow, CachePath("playlist_20261214.xml"));
    EXPECT_EQ(ReadFileText(*files.today), "<today/>");
    EXPECT_EQ(ReadFileText(CachePath("playlist_today.xml")), "<today/>");
    EXPECT_EQ(ReadFileText(CachePath("playlist_tomorrow.xml")), "<tomorrow/>");
}

// The server has no files here, so both fetches fail and only cached copies can serve.
TEST_F(PlaylistFetchTest, FallsBackToTheDatedCopyOfAnEarlierFetch) {
    WriteFile(CachePath("playlist_20261213.xml"), "<earlier/>");
    // An undated published copy is not a fallback: tomorrow stays empty and this file is neither
    // used, replaced nor removed.
    WriteFile(CachePath("playlist_tomorrow.xml"), "<stale/>");
    Downloader d(config);
    const PlaylistFiles files = d.FetchPlaylists();
    ASSERT_TRUE(files.today);
    EXPECT_EQ(*files.today, CachePath("playlist_20261213.xml"));
    EXPECT_EQ(files.tomorrow, std::nullopt);
    EXPECT_TRUE(Logged("Using cached today's playlist"));
    EXPECT_FALSE(Logged("Using cached tomorrow's playlist"));
    EXPECT_EQ(ReadFileText(CachePath("playlist_today.xml")), "<earlier/>");
    EXPECT_EQ(ReadFileText(CachePath("playlist_tomorrow.xml")), "<stale/>");

    // Tomorrow's earlier copy is found the same way; without today's there is no playlist.
    std::filesystem::remove(CachePath("playlist_20261213.xml"));
    // The same Downloader fetches again, so the fallback is found again on every call, not only on
    // the first.
    WriteFile(CachePath("playlist_20261214.xml"), "<t/>");
    const PlaylistFiles later = d.FetchPlaylists();
    EXPECT_EQ(later.today, std::nullopt);
    EXPECT_EQ(later.tomorrow, CachePath("playlist_20261214.xml"));
    EXPECT_TRUE(Logged("Using cached tomorrow's playlist"));
}

TEST_F(PlaylistFetchTest, PlaylistsIgnoreTheCacheBudget) {
    // A budget of one byte against ten bytes of filler would refuse any download that counted
    // against the budget.
    config.max_data_bytes = 1;
    WriteFile(CombinePath(config.data_dir, "filler.bin"), "0123456789");
    server.SetFile("/api/playlists/123456789/20261213.xml", "<today/>");
    Downloader d(config);
    const PlaylistFiles files = d.FetchPlaylists();
    ASSERT_TRUE(files.today);
    EXPECT_EQ(ReadFileText(*files.today), "<today/>");
}

// An answer too large to parse is not downloaded: the good copy of an earlier fetch stays.
TEST_F(PlaylistFetchTest, AnswerOverTheParserLimitKeepsTheEarlierCopy) {
    WriteFile(CachePath("playlist_20261213.xml"), "<earlier/>");
    // The body is kMaxPlaylistBytes of spaces plus the 11 bytes of the two tags, so it is just
    // over the limit.
    server.SetFile("/api/playlists/123456789/20261213.xml", "<big>" + std::string(kMaxPlaylistBytes, ' ') + "</big>");
    Downloader d(config);
    const PlaylistFiles files = d.FetchPlaylists();
    ASSERT_TRUE(files.today);
    EXPECT_EQ(*files.today, CachePath("playlist_20261213.xml"));
    EXPECT_EQ(ReadFileText(*files.today), "<earlier/>");
    EXPECT_EQ(ReadFileText(CachePath("playlist_today.xml")), "<earlier/>");
    EXPECT_TRUE(Logged("Using cached today's playlist"));
    // Only the earlier copy and its published twin remain: no partial or temporary file of the
    // refused answer is left, and no tomorrow file exists since the server has none.
    const std::vector<std::string> expected = {"playlist_20261213.xml", "playlist_today.xml"};
    EXPECT_EQ(CacheNames(), expected);
}

// Ten dated names for December 1 to 10 plus the two fetched; the expected result drops those dated
// 01 to 06 and leaves undated names untouched.
TEST_F(PlaylistFetchTest, KeepsTheSevenNewestPlaylistNames) {
    server.SetFile("/api/playlists/123456789/20261213.xml", "<today/>");
    server.SetFile("/api/playlists/123456789/20261214.xml", "<tomorrow/>");
    for (int day = 1; day <= 10; ++day) {
        char name[32];
        // %02d pads the day, giving playlist_20261201.xml through playlist_20261210.xml, so names
        // sort by date.
        std::snprintf(name, sizeof(name), "playlist_202612%02d.xml", day);
        WriteFile(CachePath(name), "<old/>");
    }
    WriteFile(CachePath("playlist_x.xml"), "other");
    Downloader d(config);
    ASSERT_TRUE(d.FetchPlaylists().today);
    const std::vector<std::string> expected = {
        "playlist_20261207.xml", "playlist_20261208.xml", "playlist_20261209.xml", "playlist_20261210.xml",
        "playlist_20261213.xml", "playlist_20261214.xml", "playlist_today.xml",    "playlist_tomorrow.xml",
        "playlist_x.xml"};
    EXPECT_EQ(CacheNames(), expected);
}

// The leftovers from 2031 sort after today's and tomorrow's names, so a rule that kept only the
// newest names would otherwise drop the files just fetched.
TEST_F(PlaylistFetchTest, RetentionNeverDeletesThePlaylistsJustFetched) {
    // Left behind while the clock was set years ahead.
    for (int day = 1; day <= 7; ++day) WriteFile(CachePath("playlist_2031010" + std::to_string(day) + ".xml"), "<f/>");
    server.SetFile("/api/playlists/123456789/20261213.xml", "<today/>");
    server.SetFile("/api/playlists/123456789/20261214.xml", "<tomorrow/>");
    Downloader d(config);
    const PlaylistFiles files = d.FetchPlaylists();
    // Both must exist and still hold the fresh answers after retention ran.
    ASSERT_TRUE(files.today && files.tomorrow);
    EXPECT_EQ(ReadFileText(*files.today), "<today/>");
    EXPECT_EQ(ReadFileText(*files.tomorrow), "<tomorrow/>");
}

}  // namespace
}  // namespace orv::test
