/*
 * Prepares the media of handed-over playlists on one worker thread. Prepare stores the latest
 * hand-over under the mutex and starts the thread on first use. Run loops on NextWork, which
 * blocks until work or a stop arrives. PreparePass fetches item by item through one Downloader,
 * checking before each item whether newer work or a stop should end the pass. Stop sets the flag,
 * cancels the transfer in flight and joins.
 */
#include "media/PreparationWorker.h"

#include <system_error>
#include <utility>

#include "core/Logger.h"
#include "media/Downloader.h"

namespace orv {

PreparationWorker::PreparationWorker(AppConfig config, std::shared_ptr<DownloadClaims> claims,
                                     std::shared_ptr<CacheRoom> room)
    : config_(std::move(config)), claims_(std::move(claims)), room_(std::move(room)) {}

PreparationWorker::~PreparationWorker() { Stop(); }

namespace {

// Each source goes on its own line, with an empty line closing each playlist, so [a],[b] gives
// "a\n\nb\n\n" and differs from [a,b], which gives "a\nb\n\n".
std::string WorkKey(const std::vector<Playlist>& playlists) {
    std::string key;
    for (const Playlist& playlist : playlists) {
        for (const PlaylistItem& item : playlist.items) key.append(item.source).push_back('\n');
        key.push_back('\n');
    }
    return key;
}

}  // namespace

void PreparationWorker::Prepare(std::vector<Playlist> playlists) {
    std::string key = WorkKey(playlists);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // Identical work is skipped only while it is queued or running; once the worker is idle,
        // the same hand-over runs again.
        if ((working_ || hasPending_) && key == workKey_) return;
        workKey_ = std::move(key);
        pending_ = std::move(playlists);
        hasPending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) return;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without a thread nothing would ever clear hasPending_, so WaitIdle would never return.
        hasPending_ = false;
        pending_.clear();
        Logger::Error(std::string("Could not start the media preparation thread: ") + e.what());
    }
}

void PreparationWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cancel_.store(true);
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PreparationWorker::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || (!hasPending_ && !working_); });
}

std::optional<std::vector<Playlist>> PreparationWorker::NextWork() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Clearing working_ and notifying lets WaitIdle return once no hand-over is pending.
    working_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopping_ || hasPending_; });
    if (stopping_) return std::nullopt;
    hasPending_ = false;
    working_ = true;
    return std::move(pending_);
}

bool PreparationWorker::NewWorkOrStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_ || hasPending_;
}

void PreparationWorker::Run() {
    // The Downloader is built on the worker thread and kept across passes; cancel_ lets Stop end
    // its transfer in flight.
    Downloader downloader(config_, {}, claims_, &cancel_, room_);
    while (auto work = NextWork()) {
        PreparePass(downloader, *work);
    }
}

void PreparationWorker::PreparePass(Downloader& downloader, std::vector<Playlist>& work) {
    for (Playlist& playlist : work) {
        for (PlaylistItem& item : playlist.items) {
            // Newer playlists go first; a stop ends the pass.
            if (NewWorkOrStop()) return;
            downloader.PrepareAudioItem(item);
        }
    }
}

}  // namespace orv
