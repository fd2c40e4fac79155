#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include "core/AppConfig.h"
#include "media/AudioOrigins.h"
#include "media/DownloadClaims.h"
#include "schedule/Playlist.h"

namespace orv {

// Lower-cased full paths of the files the current playlists need. Only membership is asked,
// so a hash set: with tens of thousands of cached files, ordered lookups of long paths sharing
// one prefix cost as much as the directory walk.
using ExpectedPathSet = std::unordered_set<std::string>;

// A candidate for the budget pass.
struct CachedMediaFile {
    std::string path;  // as found, not lower-cased
    uint64_t sizeBytes = 0;
    int64_t lastWriteTime = 0;  // ms since 1970-01-01 UTC
};

// Today's and tomorrow's playlist files, each when there is one: fetched now, else kept from an
// earlier fetch.
struct PlaylistFiles {
    std::optional<std::string> today;
    std::optional<std::string> tomorrow;
};

// Fetches playlists and the audio they name into the cache, and keeps the cache in shape.
// Everything lasting is on disk, so any number of downloaders on any threads, in any process,
// may work on one cache at once; those of one process that share claims also fetch each file
// once between them.
class CacheRoom;

class Downloader {
public:
    // `progress` is called before and after every download (the playing thread's liveness
    // tick); empty for threads whose progress nobody watches. Downloaders sharing `claims`
    // fetch each file once between them and log each refusal once. `cancel`, set by another thread, stops the transfer in
    // flight (the caller keeps it alive). With `room`, a media file that finds no room under the
    // budget or on the disk gets it from files whose use is over, and cleanups spare open files.
    explicit Downloader(AppConfig config, std::function<void()> progress = {},
                        std::shared_ptr<DownloadClaims> claims = {}, const std::atomic<bool>* cancel = nullptr,
                        std::shared_ptr<CacheRoom> room = {});

    PlaylistFiles FetchPlaylists();
    // The cached file for `url`, fetched when missing or when forced; none on failure. A
    // transfer larger than `maxBytes`, than the room left under the budget (media categories)
    // or than the disk's free space is stopped, unless room can be made for it (then it is
    // fetched once more). A failure is logged once for the file and its
    // cause, until the file is had; with `notYetPublished`, a 404 is no failure but that news,
    // logged once.
    std::optional<std::string> DownloadToCache(const std::string& url, const std::string& fileName,
                                               const std::string& category, bool force, uint64_t maxBytes = UINT64_MAX,
                                               const char* notYetPublished = nullptr);
    // A local file for a playlist source, downloading it when needed; none on failure.
    std::optional<std::string> ResolveAudioSource(const std::string& source, const std::string& category);
    // Where the file for a source is or would be kept, none for an empty source: the copy from an
    // earlier audio address while the current one's is missing. Touches the disk for a few
    // existence tests.
    std::optional<std::string> ExpectedAudioPath(const std::string& source, const std::string& category) const;
    bool PrepareAudioItem(PlaylistItem& item);
    // Every item in order, on past failures; true when all succeeded.
    bool PrepareAudio(Playlist& playlist);

    // After a refresh: deletes cache files neither playlist needs (nor a deck has open) and
    // abandoned downloads, then enforces the budget.
    void CleanupUnreferencedAudio(const Playlist& today, const Playlist& tomorrow);
    void AddExpectedAudioPath(const Playlist& playlist, ExpectedPathSet& expected) const;
    void CleanupUnreferencedAudioDir(const std::string& folder, const ExpectedPathSet& expected) const;
    // While the data directory is over budget, deletes unneeded audio (IsDecodableAudioFile),
    // least recently used first.
    void PruneDataDirToBudget(const ExpectedPathSet& expected) const;
    void CollectUnusedAudio(const std::string& folder, const ExpectedPathSet& expected,
                            std::vector<CachedMediaFile>& out) const;

    AppConfig config;

private:
    // Where files of a category are kept: its own folder for the three known ones, else the cache.
    std::string FolderForCategory(const std::string& category) const;
    void ReportProgress() const;
    // What a media download may take now: at most `maxBytes`, what the budget leaves (when
    // `budgeted`) and what the disk has free.
    struct Room {
        uint64_t bytes = 0;
        bool budgetSpent = false;
        uint64_t budgetLeft = UINT64_MAX;
        uint64_t overBudget = 0;  // how far the data directory is over the budget
        uint64_t diskFree = UINT64_MAX;

        // What has to be freed for a file of `size` to fit (0 when it fits).
        uint64_t MissingFor(uint64_t size) const;
    };
    Room RoomFor(const std::string& folder, bool budgeted, uint64_t maxBytes) const;
    bool Cancelled() const { return cancel_ && cancel_->load(); }
    // The file of `source` had from an earlier audio address, when one is in `folder`.
    std::optional<std::string> EarlierOriginCopy(const std::string& source, const std::string& folder) const;
    // The transfer itself, once the file is known missing (or forced) and claimed.
    std::optional<std::string> FetchIntoCache(const std::string& url, const std::string& target,
                                              const std::string& folder, const std::string& category, bool force,
                                              uint64_t maxBytes, const char* notYetPublished);

    std::function<void()> progress_;
    std::shared_ptr<DownloadClaims> claims_;
    const std::atomic<bool>* cancel_ = nullptr;
    std::shared_ptr<CacheRoom> room_;
    AudioOrigins origins_;
};

// The category folders, in the order the cleanup rules visit them.
inline constexpr const char* kMediaCategories[] = {"music", "ad", "content"};

// The age rule's cut-off: `days` before `nowUtcMs`, or 0 when that is before 1970.
int64_t UnusedMediaCutoff(int64_t nowUtcMs, int32_t days);
// Deletes audio (IsDecodableAudioFile) last written strictly before `cutoffUtcMs`, at any depth below
// `folder`, and the subfolders that became empty.
void CleanupUnusedMediaDir(const std::string& folder, int64_t cutoffUtcMs);

}  // namespace orv
