#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/AppConfig.h"
#include "media/DownloadClaims.h"
#include "schedule/Playlist.h"

namespace orv {

class CacheRoom;
class Downloader;

// Brings the files of the coming playlists into the cache on one thread of its own, so that the
// playing thread only ever waits for the item due next. A new hand-over replaces the work not yet
// begun; Stop cancels the download in flight and joins the thread.
//
// Threads: Prepare and Stop are called by the owner's thread (the scheduler's); the worker
// thread touches only its own copies, `claims_` and the members marked below.
class PreparationWorker {
public:
    // With `room`, its downloads make room from files whose use is over, as the playing thread's do.
    PreparationWorker(AppConfig config, std::shared_ptr<DownloadClaims> claims, std::shared_ptr<CacheRoom> room = {});
    ~PreparationWorker();
    PreparationWorker(const PreparationWorker&) = delete;
    PreparationWorker& operator=(const PreparationWorker&) = delete;

    // Prepares copies of these playlists, in order, after the file in hand; work handed over
    // earlier and not yet begun is dropped, unless it is the same work (a refresh that changed
    // nothing does not start the pass again). Starts the thread on first use; without one (none
    // could be made) the playout prepares each item when it comes due.
    void Prepare(std::vector<Playlist> playlists);
    // Cancels and joins; later calls to Prepare do nothing.
    void Stop();
    // Returns once everything handed over is done (or the worker stopped); for tests.
    void WaitIdle();

private:
    void Run();
    void PreparePass(Downloader& downloader, std::vector<Playlist>& work);
    // The next hand-over, or nothing once stopping.
    std::optional<std::vector<Playlist>> NextWork();
    bool NewWorkOrStop();

    const AppConfig config_;
    const std::shared_ptr<DownloadClaims> claims_;
    const std::shared_ptr<CacheRoom> room_;
    std::atomic<bool> cancel_{false};  // read by the transfer in flight

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Playlist> pending_;  // under mutex_
    bool hasPending_ = false;        // under mutex_
    bool working_ = false;           // under mutex_
    bool stopping_ = false;          // under mutex_
    std::string workKey_;            // under mutex_: the sources of the latest hand-over
    std::thread thread_;             // owner's thread only
};

}  // namespace orv
