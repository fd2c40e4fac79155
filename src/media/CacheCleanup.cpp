/*
 * Deletes media files the downloader no longer needs. CleanupUnreferencedAudio builds one set of
 * expected paths from today's and tomorrow's playlists and from the paths the cache room holds
 * open. It walks each category folder, deleting cache-named files outside that set and stale
 * download temporaries. Then it deletes the oldest unused decodable files until the data folder
 * fits max_data_bytes. UnusedMediaCutoff and CleanupUnusedMediaDir separately remove decodable
 * files last written before a cutoff. Paths are lowercased both when they enter the set and when
 * they are looked up, so matching ignores case.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "media/CacheRoom.h"
#include "media/Downloader.h"
#include "net/HttpTransport.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

// A download runs at most its budget plus one stalled read, and its temporary file is written
// to all along; one untouched for twice that long belongs to no running download. Deleting a
// file still being written would lose that download, because here an open file can be unlinked.
constexpr int64_t kAbandonedDownloadAgeMs = 2 * static_cast<int64_t>(kDownloadBudgetMs + kHttpControlTimeoutMs);

// Linked folders are neither entered nor removed: they may lead out of the cache.
bool IsRealSubfolder(const platform::DirEntry& e) { return e.info.isDirectory && !e.isLink; }

// Either way the caller's walk goes on; one file that cannot be deleted stops nothing.
void DeleteUnreferenced(const std::string& path) {
    if (platform::RemoveFile(path)) {
        Logger::Info("Deleted unreferenced cached media file: " + path);
    } else {
        Logger::Error("Could not delete unreferenced cached media file: " + path);
    }
}

}  // namespace

// An item's own localPath wins; otherwise the path is the one ExpectedAudioPath derives from
// source and category, and an item with neither adds nothing.
void Downloader::AddExpectedAudioPath(const Playlist& playlist, ExpectedPathSet& expected) const {
    for (const PlaylistItem& item : playlist.items) {
        const std::optional<std::string> path =
            item.localPath.empty() ? ExpectedAudioPath(item.source, item.category) : item.localPath;
        if (path) expected.insert(ToLower(*path));
    }
}

void Downloader::CleanupUnreferencedAudio(const Playlist& today, const Playlist& tomorrow) {
    ExpectedPathSet expected;
    AddExpectedAudioPath(today, expected);
    AddExpectedAudioPath(tomorrow, expected);
    // When a cache room is present, the paths it holds open count as expected too, so neither the
    // sweep nor the pruning deletes them.
    if (room_) room_->AddOpen(expected);
    for (const char* category : kMediaCategories) CleanupUnreferencedAudioDir(config.CategoryDir(category), expected);
    // Pruning runs after the sweep, so DirectorySizeBytes measures only what the sweep left.
    PruneDataDirToBudget(expected);
}

void Downloader::CleanupUnreferencedAudioDir(const std::string& folder, const ExpectedPathSet& expected) const {
    const auto entries = platform::ListDirectory(folder);
    if (!entries) return;  // a missing folder is empty
    // Any temporary file last written before now minus twice the download budget plus one control
    // timeout is taken as abandoned.
    const int64_t abandonedBefore = platform::CurrentClock().UtcNowMs() - kAbandonedDownloadAgeMs;
    for (const auto& e : *entries) {
        const std::string path = CombinePath(folder, e.name);
        if (e.info.isDirectory) {
            // A linked folder is skipped entirely. A real subfolder is swept first and then
            // offered to RemoveEmptyDirectory.
            if (IsRealSubfolder(e)) {
                CleanupUnreferencedAudioDir(path, expected);
                platform::RemoveEmptyDirectory(path);
            }
        } else if (IsDownloadTempName(e.name)) {
            if (e.info.lastWriteUtcMs < abandonedBefore) DeleteUnreferenced(path);
        } else if (HasCacheFileNameForm(e.name)) {  // a download's name, whatever its format
            if (expected.count(ToLower(path)) == 0) DeleteUnreferenced(path);
        }
    }
}

// Unlike the sweep, this takes any decodable file not expected, whatever its name, and removes no
// folders.
void Downloader::CollectUnusedAudio(const std::string& folder, const ExpectedPathSet& expected,
                                    std::vector<CachedMediaFile>& out) const {
    const auto entries = platform::ListDirectory(folder);
    if (!entries) return;  // a missing folder is empty
    for (const auto& e : *entries) {
        const std::string path = CombinePath(folder, e.name);
        if (e.info.isDirectory) {
            if (IsRealSubfolder(e)) CollectUnusedAudio(path, expected, out);
        } else if (IsDecodableAudioFile(e.name) && expected.count(ToLower(path)) == 0) {
            out.push_back(CachedMediaFile{path, e.info.size, e.info.lastWriteUtcMs});
        }
    }
}

void Downloader::PruneDataDirToBudget(const ExpectedPathSet& expected) const {
    // A budget of zero means no limit.
    if (config.max_data_bytes == 0) return;
    uint64_t used = DirectorySizeBytes(config.data_dir);
    if (used <= config.max_data_bytes) return;

    std::vector<CachedMediaFile> candidates;
    for (const char* category : kMediaCategories) CollectUnusedAudio(config.CategoryDir(category), expected, candidates);
    // Sorts oldest write first, with ties broken by path so the deletion order is repeatable.
    std::sort(candidates.begin(), candidates.end(), [](const CachedMediaFile& a, const CachedMediaFile& b) {
        if (a.lastWriteTime != b.lastWriteTime) return a.lastWriteTime < b.lastWriteTime;
        return a.path < b.path;
    });

    for (const CachedMediaFile& file : candidates) {
        // The budget is checked before each deletion, so pruning stops as soon as the folder fits.
        if (used <= config.max_data_bytes) return;
        if (platform::RemoveFile(file.path)) {
            // std::min keeps `used` from wrapping below zero when a file's listed size exceeds
            // what is still counted.
            used -= std::min(used, file.sizeBytes);
            Logger::Info("Deleted oldest unused media file to enforce cache budget: " + file.path);
        } else {
            Logger::Error("Could not delete oldest unused media file for cache budget: " + file.path);
        }
    }
    // Only expected files, or files that could not be deleted, are left above the budget.
    if (used > config.max_data_bytes) {
        Logger::Error("Data directory is still above cache budget; no more unused media files can be deleted");
    }
}

// A negative `days` gives 0, so no file with a non-negative write time is older than the cutoff.
// For 30 days the offset is 2,592,000,000 ms; when the offset reaches `nowUtcMs`, the cutoff is
// also 0.
int64_t UnusedMediaCutoff(int64_t nowUtcMs, int32_t days) {
    if (days < 0) return 0;
    const int64_t offset = static_cast<int64_t>(days) * 86400000;
    return offset < nowUtcMs ? nowUtcMs - offset : 0;
}

// Ignores any expected set: every decodable file older than the cutoff goes, at any depth through
// real subfolders. Subfolders left empty are offered for removal.
void CleanupUnusedMediaDir(const std::string& folder, int64_t cutoffUtcMs) {
    const auto entries = platform::ListDirectory(folder);
    if (!entries) return;  // a missing folder is empty
    for (const auto& e : *entries) {
        const std::string path = CombinePath(folder, e.name);
        if (e.info.isDirectory) {
            if (IsRealSubfolder(e)) {
                CleanupUnusedMediaDir(path, cutoffUtcMs);
                platform::RemoveEmptyDirectory(path);
            }
        } else if (IsDecodableAudioFile(e.name) && e.info.lastWriteUtcMs < cutoffUtcMs) {
            if (platform::RemoveFile(path)) {
                Logger::Info("Deleted unused media file: " + path);
            } else {
                Logger::Error("Could not delete unused media file: " + path);
            }
        }
    }
}

}  // namespace orv
