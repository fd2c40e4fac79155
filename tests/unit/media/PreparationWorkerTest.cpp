// The scheduler's preparation worker: what it brings into the cache, and a stop that cancels the
// transfer in flight and joins.
#include "media/PreparationWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/FileHelpers.h"
#include "helpers/MediaTestServer.h"
#include "media/CacheNames.h"
#include "platform/FileSystem.h"
#include "unit/media/MediaFixture.h"

namespace orv::test {
namespace {

// Each test hands playlists to a PreparationWorker and checks what reaches the music category of
// the cache.
class PreparationWorkerTest : public MediaFixture {
protected:
    void SetUp() override {
        MediaFixture::SetUp();
        // Items name only a source, so the worker joins it to this base URL; pointing it at the
        // test server lets requests be counted.
        config.audio_base_url = server.Url("/media/");
    }

    Playlist PlaylistOf(const std::vector<std::string>& sources) const {
        Playlist playlist;
        for (const std::string& source : sources) {
            PlaylistItem item;
            item.source = source;
            playlist.items.push_back(item);
        }
        return playlist;
    }
    // The expected path must be built the same way the worker names cached files, from the full
    // URL, or the checks would look in the wrong place.
    std::string CachedPath(const std::string& source) const {
        return CombinePath(Category("music"), CacheFileNameFromUrl(config.audio_base_url + source));
    }

    MediaTestServer server;
};

TEST_F(PreparationWorkerTest, BringsEveryPlaylistHandedOverIntoTheCacheOnce) {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) server.SetFile(std::string("/media/") + name, name);
    PreparationWorker worker(config, std::make_shared<DownloadClaims>());
    // Today's and tomorrow's playlists share a song: it is fetched once.
    worker.Prepare({PlaylistOf({"a.mp3", "b.mp3"}), PlaylistOf({"b.mp3", "c.mp3"})});
    // Waiting for idle comes before any check, as the downloads run on the worker's thread.
    worker.WaitIdle();
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        EXPECT_EQ(ReadFileText(CachedPath(name)), name);
        // A count of one for b.mp3 shows the song shared by both playlists was fetched once.
        EXPECT_EQ(server.RequestCount(std::string("/media/") + name), 1) << name;
    }
}

TEST_F(PreparationWorkerTest, StopCancelsTheDownloadInFlightAndJoins) {
    MediaTestServer::BodyPacing stalled;
    // The answer is held back eight seconds, longer than the six-second bound checked after the
    // stop.
    stalled.startDelayMs = 8000;
    server.SetFileVariants("/media/slow.mp3", {"late"}, {stalled});
    server.SetFile("/media/next.mp3", "next");
    auto worker = std::make_unique<PreparationWorker>(config, std::make_shared<DownloadClaims>());
    worker->Prepare({PlaylistOf({"slow.mp3", "next.mp3"})});
    while (server.RequestCount("/media/slow.mp3") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Timing starts only once the slow request has reached the server, so the stop lands while the
    // transfer is in flight.
    const auto before = std::chrono::steady_clock::now();
    // Destroying the worker stops and joins it; the test measures how long that takes.
    worker.reset();
    // Well before the server would have answered: the transfer saw the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(6));
    EXPECT_FALSE(FileExists(CachedPath("slow.mp3")));
    EXPECT_EQ(server.RequestCount("/media/next.mp3"), 0) << "nothing starts after the stop";
    // The music folder must be empty, so the cancelled transfer leaves no partial or temporary
    // file behind.
    const auto left = platform::ListDirectory(Category("music"));
    ASSERT_TRUE(left);
    // The streamed message is only evaluated when the check fails, so front() is only read when
    // the listing is not empty.
    EXPECT_TRUE(left->empty()) << left->front().name;
    EXPECT_TRUE(Logged("Download cancelled at stop: " + config.audio_base_url + "slow.mp3"));
    EXPECT_FALSE(Logged("Could not prepare playlist audio item")) << "a stop is not a failure";
}

}  // namespace
}  // namespace orv::test
