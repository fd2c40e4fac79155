#include "media/CacheRoom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/FileHelpers.h"
#include "helpers/MediaTestServer.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "unit/media/MediaFixture.h"

namespace orv::test {
namespace {

// A sparse file: it counts its full size against the budget without using the disk.
void MakeSizedFile(const std::string& path, uint64_t size) {
    WriteFile(path, "");
    std::filesystem::resize_file(path, size);
}

class CacheRoomTest : public MediaFixture {
protected:
    // A file the cache made for `name`, of `size` bytes, in a category folder.
    std::string Cached(const std::string& category, const std::string& name, uint64_t size = 1000) {
        const std::string path = CombinePath(Category(category), CacheFileNameFromUrl("http://server/" + name + ".mp3"));
        MakeSizedFile(path, size);
        return path;
    }
};

// Which files go, in which order, for which item.
TEST_F(CacheRoomTest, PlayedFilesGoFirstThenTomorrowsForTodaysItemsOnly) {
    struct Case {
        const char* what;
        bool targetDueToday;
        uint64_t bytes;
        bool made;
        std::vector<std::string> gone;
    } cases[] = {
        {"the least recently played is enough", true, 900, true, {"p1"}},
        {"both played ones", true, 1500, true, {"p1", "p2"}},
        {"then tomorrow's, the one needed last first", true, 2500, true, {"p1", "p2", "t2"}},
        {"tomorrow's stay for tomorrow's item", false, 2500, false, {}},
        {"tomorrow's item may take the played ones", false, 1500, true, {"p1", "p2"}},
        {"too little allowed: nothing goes", true, 10000, false, {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> files;
        for (const char* name : {"p1", "p2", "t1", "t2", "due", "open", "target"}) files[name] = Cached("ad", name);
        files["p2"] = Cached("music", "p2");
        // The operator's own file and one outside the category folders are never the cache's.
        files["own"] = CombinePath(Category("music"), "own.mp3");
        MakeSizedFile(files["own"], 1000);
        files["elsewhere"] = CombinePath(config.cache_dir, CacheFileNameFromUrl("http://server/x.mp3"));
        MakeSizedFile(files["elsewhere"], 1000);

        CacheRoom room(config);
        CacheRoom::Plan plan;
        // What the playing thread would never list is listed too: the guards hold anyway.
        plan.played = {files["own"], files["elsewhere"], files["open"], files["due"], files["p1"], files["p2"]};
        plan.tomorrow = {files["t2"], files["t1"]};
        plan.dueToday = {files["due"]};
        if (c.targetDueToday) plan.dueToday.push_back(files["target"]);
        room.SetPlan(plan);
        room.SetOpen({files["open"]});

        EXPECT_TRUE(room.CanMakeRoom(files["target"])) << c.what;
        EXPECT_EQ(room.MakeRoom(files["target"], c.bytes), c.made) << c.what;
        std::vector<std::string> gone;
        for (const auto& [name, path] : files) {
            if (!FileExists(path)) gone.push_back(name);
        }
        std::sort(gone.begin(), gone.end());
        EXPECT_EQ(gone, c.gone) << c.what;
        for (const auto& [name, path] : files) std::filesystem::remove(path);
    }
}

TEST_F(CacheRoomTest, OpenFilesStayThroughTheCleanup) {
    const std::string playing = Cached("music", "yesterday");
    const std::string unneeded = Cached("music", "unneeded");
    auto room = std::make_shared<CacheRoom>(config);
    room->SetOpen({playing});
    Downloader(config, {}, {}, nullptr, room).CleanupUnreferencedAudio(Playlist{}, Playlist{});
    EXPECT_TRUE(FileExists(playing));
    EXPECT_FALSE(FileExists(unneeded));
}

// A download that finds the budget spent, or too little of it left, gets its room from the
// played files and is fetched; without any allowed, the refusal stands and nothing goes.
TEST_F(CacheRoomTest, DownloadMakesRoomUnderTheBudgetFromPlayedFiles) {
    MediaTestServer server;
    const std::string body(300 * 1024, 'n');
    server.SetFile("/new.mp3", body);
    const std::string url = server.Url("/new.mp3");
    const std::string target = CombinePath(Category("ad"), CacheFileNameFromUrl(url));
    for (const bool spent : {false, true}) {
        const std::string first = Cached("ad", "first", 400 * 1024);
        const std::string second = Cached("music", "second", 400 * 1024);
        const std::string tomorrow = Cached("ad", "tomorrow", 400 * 1024);
        // Spent: 200 KiB over already; else 100 KiB left, too little for the file.
        const uint64_t used = DirectorySizeBytes(config.data_dir);
        config.max_data_bytes = spent ? used - 200 * 1024 : used + 100 * 1024;
        auto room = std::make_shared<CacheRoom>(config);
        room->SetPlan({{first, second}, {tomorrow}, {target}});
        Downloader d(config, {}, {}, nullptr, room);

        EXPECT_EQ(d.DownloadToCache(url, CacheFileNameFromUrl(url), "ad", false), target) << spent;
        EXPECT_EQ(ReadFileText(target), body) << spent;
        EXPECT_FALSE(FileExists(first)) << spent;
        EXPECT_EQ(FileExists(second), !spent) << spent << ": a second played file only when the first is not enough";
        EXPECT_TRUE(FileExists(tomorrow)) << spent;
        EXPECT_TRUE(Logged("to make room for " + target + ": " + first));
        for (const std::string& path : {first, second, tomorrow, target}) std::filesystem::remove(path);
    }
    EXPECT_EQ(server.RequestCount("/new.mp3"), 4) << "refused on its announced length, then fetched, twice";

    // Nothing allowed: the budget's refusal, without a request.
    const std::string tomorrow = Cached("ad", "tomorrow", 400 * 1024);
    config.max_data_bytes = DirectorySizeBytes(config.data_dir);
    auto room = std::make_shared<CacheRoom>(config);
    room->SetPlan({{}, {tomorrow}, {}});
    EXPECT_EQ(Downloader(config, {}, {}, nullptr, room).DownloadToCache(url, CacheFileNameFromUrl(url), "ad", false),
              std::nullopt);
    EXPECT_TRUE(Logged("Download skipped: data directory is at or above cache budget for " + config.data_dir));
    EXPECT_TRUE(FileExists(tomorrow));
    EXPECT_EQ(server.RequestCount("/new.mp3"), 4);
}

}  // namespace
}  // namespace orv::test
