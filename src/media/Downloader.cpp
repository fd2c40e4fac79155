/*
 * Brings playlist audio into the media cache. PrepareAudio resolves each item's source to a local
 * path, trying cached copies under the current and earlier audio addresses before downloading.
 * Every download goes through DownloadToCache, which funnels concurrent requests for one target
 * through the shared DownloadClaims, and then FetchIntoCache. FetchIntoCache caps the transfer by
 * the data budget and free disk, writes to a temporary file and renames it into place. When a
 * known category's download is refused for its size, CacheRoom is asked to free room and the
 * transfer is tried once more; refusals are logged once per cause.
 */
#include "media/Downloader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "media/CacheRoom.h"
#include "net/HttpTransport.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ProcessIds.h"

namespace orv {

namespace {

constexpr const char* kDefaultFileName = "download.bin";

// Unique among all downloads running on this machine: one thread runs one download at a time.
std::string TempDownloadPath(const std::string& target) {
    // A dot, three decimal numbers of at most 20 digits, two more dots and ".download" take at
    // most 72 characters, plus the terminator.
    char suffix[96];
    std::snprintf(suffix, sizeof(suffix), ".%" PRIu64 ".%" PRIu64 ".%" PRIu64 ".download",
                  platform::CurrentProcessId(), platform::CurrentThreadId(), platform::CurrentClock().TickMs());
    return target + suffix;
}

bool HasSeparator(const std::string& text) { return text.find_first_of("/\\") != std::string::npos; }

// A file already on disk is used as it is; its time stamp records the use for cache cleanup.
bool UseIfPresent(const std::string& path) {
    if (!FileExists(path)) return false;
    TouchFileNow(path);
    return true;
}

// The file `relative` (as ContainedRelativePath gives it) names below `folder`, when no step of
// the way is a symbolic link: a linked subfolder or file would lead out of the folder.
std::optional<std::string> FileBelowWithoutLinks(const std::string& folder, const std::string& relative) {
    std::string path = folder;
    for (size_t start = 0;;) {
        const size_t slash = relative.find('/', start);
        // With no slash left, npos as the length takes the rest of `relative`; LinkStat does not
        // follow links, so each step is judged as itself.
        path = CombinePath(path, relative.substr(start, slash == std::string::npos ? slash : slash - start));
        const auto info = platform::LinkStat(path);
        if (!info) return std::nullopt;
        if (slash == std::string::npos) return info->isRegular ? std::optional<std::string>(path) : std::nullopt;
        if (!info->isDirectory) return std::nullopt;
        start = slash + 1;
    }
}

}  // namespace

// A null `claims` gets a private DownloadClaims, so deduplication and once-per-cause logging then
// cover only this downloader.
Downloader::Downloader(AppConfig cfg, std::function<void()> progress, std::shared_ptr<DownloadClaims> claims,
                       const std::atomic<bool>* cancel, std::shared_ptr<CacheRoom> room)
    : config(std::move(cfg)),
      progress_(std::move(progress)),
      claims_(claims ? std::move(claims) : std::make_shared<DownloadClaims>()),
      cancel_(cancel),
      room_(std::move(room)),
      origins_(config.media_dir) {}

void Downloader::ReportProgress() const {
    if (progress_) progress_();
}

std::string Downloader::FolderForCategory(const std::string& category) const {
    // Unknown categories land in the cache folder itself, and FetchIntoCache neither budgets them
    // nor makes room for them.
    return IsKnownCategory(category) ? config.CategoryDir(category) : config.cache_dir;
}

std::optional<std::string> Downloader::DownloadToCache(const std::string& url, const std::string& fileName,
                                                       const std::string& category, bool force, uint64_t maxBytes,
                                                       const char* notYetPublished) {
    ReportProgress();
    const std::string name = fileName.empty() ? std::string(kDefaultFileName) : fileName;
    if (!IsPlainFileName(name)) {
        Logger::Error("Download skipped: cache file name is not a plain file name: " + name);
        return {};
    }
    const std::string folder = FolderForCategory(category);
    EnsureDirectoryTree(folder);
    const std::string target = CombinePath(folder, name);

    // Checking before the claim avoids waiting behind another download when the file is already
    // cached; `force` always fetches anew.
    if (!force && UseIfPresent(target)) {
        Logger::Info("Using cached file " + target);
        return target;
    }
    return claims_->FetchOnce(target, [&]() -> std::optional<std::string> {
        // The caller this one waited behind may have brought the file just now.
        if (!force && UseIfPresent(target)) {
            Logger::Info("Using cached file " + target);
            return target;
        }
        return FetchIntoCache(url, target, folder, category, force, maxBytes, notYetPublished);
    });
}

std::optional<std::string> Downloader::FetchIntoCache(const std::string& url, const std::string& target,
                                                      const std::string& folder, const std::string& category,
                                                      bool force, uint64_t maxBytes, const char* notYetPublished) {
    // The budget is judged before the transfer, and what is left of it caps the transfer: a
    // server announcing (or sending) more cannot fill the disk.
    const bool budgeted = IsKnownCategory(category) && config.max_data_bytes != 0;
    // Room may be made only for a known category, and only when a CacheRoom was given.
    CacheRoom* const maker = IsKnownCategory(category) ? room_.get() : nullptr;
    Room room = RoomFor(folder, budgeted, maxBytes);
    auto refuseForBudget = [&] {
        if (claims_->NewRefusal(target, "budget")) {
            Logger::Error("Download skipped: data directory is at or above cache budget for " + config.data_dir);
        }
        return std::optional<std::string>();
    };
    // With the budget spent, a transfer is tried only if CacheRoom has some file it could remove;
    // otherwise it is refused without any network traffic.
    if (room.budgetSpent && !(maker && maker->CanMakeRoom(target))) return refuseForBudget();

    Logger::Info("Downloading " + url);
    const std::string temp = TempDownloadPath(target);
    platform::RemoveFile(temp);  // a leftover of that name, or a link in its place: unlinked, never followed
    // room.bytes caps what the transport may take; with the budget spent it is 0, so the file can
    // then only come through the retry below.
    HttpReply reply = DownloadFile(url, temp, kDownloadBudgetMs, room.bytes, false, cancel_);
    ReportProgress();
    // Refused on its announced length: room is made from files whose use is over, then once more.
    if (maker && !reply.complete && IsDownloadTooLarge(reply.errorCode) && reply.announcedBytes > room.bytes &&
        reply.announcedBytes <= maxBytes && !Cancelled() &&
        maker->MakeRoom(target, room.MissingFor(reply.announcedBytes))) {
        // Recomputed because the removals changed both the data directory's size and the free disk
        // space.
        room = RoomFor(folder, budgeted, maxBytes);
        Logger::Info("Downloading " + url + " again after making room");
        reply = DownloadFile(url, temp, kDownloadBudgetMs, room.bytes, false, cancel_);
        ReportProgress();
    }
    // The file is checked too, so a reply marked complete with nothing on disk still counts as a
    // failure.
    if (!reply.complete || !FileExists(temp)) {
        platform::RemoveFile(temp);  // the transport removes its file, but nothing may be left behind
        if (Cancelled()) {
            Logger::Info("Download cancelled at stop: " + url);
        } else if (notYetPublished && reply.status == 404) {
            // A 404 for a caller that passed notYetPublished is an expected state: its text
            // prefixes the URL, logged at info once per cause.
            if (claims_->NewRefusal(target, "404")) Logger::Info(notYetPublished + url);
        } else if (IsDownloadTooLarge(reply.errorCode) && room.budgetSpent) {
            // A size refusal while the budget was spent shares the "budget" cause with the early
            // refusal, so the two paths log once together.
            return refuseForBudget();
        } else if (IsDownloadTooLarge(reply.errorCode)) {
            if (claims_->NewRefusal(target, "too_large")) {
                Logger::Error("Download stopped: larger than the " + std::to_string(room.bytes) + " bytes it may take: " + url);
            }
        } else if (claims_->NewRefusal(target, "status " + std::to_string(reply.status) + ", error " +
                                          std::to_string(reply.errorCode))) {
            // The status and error code form the cause, so a change of either logs again while
            // exact repeats stay silent.
            Logger::Error("Download failed or deadline exceeded: " + url);
        }
        return {};
    }

    if (force) {
        // A forced refresh replaces the existing target; otherwise the rename refuses to overwrite
        // a copy another download finished first.
        if (!platform::RenameReplace(temp, target)) {
            Logger::Error("Could not update cached file: " + target);
            platform::RemoveFile(temp);
            return {};
        }
    } else if (!platform::RenameNoReplace(temp, target)) {
        // Another download of the same file finished first: its copy is as good as ours.
        platform::RemoveFile(temp);
        // Only when nothing stands at the target did the rename fail for another reason.
        if (!FileExists(target)) {
            Logger::Error("Could not update cached file: " + target);
            return {};
        }
    }
    // Stamps the use for cache cleanup, and clears the target's refusals so a later failure of it
    // logs again.
    TouchFileNow(target);
    claims_->Forget(target);
    Logger::Info("Downloaded file " + target);
    return target;
}


Downloader::Room Downloader::RoomFor(const std::string& folder, bool budgeted, uint64_t maxBytes) const {
    Room room;
    room.bytes = maxBytes;
    if (budgeted) {
        // The whole data directory is walked on each call. Example: budget 1000 and 1200 used give
        // budgetSpent true, overBudget 200, budgetLeft 0 and bytes 0.
        const uint64_t used = DirectorySizeBytes(config.data_dir);
        room.budgetSpent = used >= config.max_data_bytes;
        room.overBudget = room.budgetSpent ? used - config.max_data_bytes : 0;
        room.budgetLeft = room.budgetSpent ? 0 : config.max_data_bytes - used;
        room.bytes = std::min(room.bytes, room.budgetLeft);
    }
    // When free space cannot be read, only maxBytes and the budget cap the room.
    if (const auto free = platform::DiskFreeBytes(folder)) {
        room.diskFree = *free;
        room.bytes = std::min(room.bytes, *free);
    }
    return room;
}

uint64_t Downloader::Room::MissingFor(uint64_t size) const {
    if (size <= bytes) return 0;
    // Beyond the file itself, the log lines written before the transfer starts again.
    constexpr uint64_t kSlackBytes = 64 * 1024;
    // Example: budgetLeft 0, overBudget 200, diskFree 5000, size 1000 give forBudget 1000 - 0 +
    // 200 = 1200 and forDisk 0, so 1200 bytes plus 64 KiB are asked for: the overshoot must go
    // before any new byte fits.
    const uint64_t forBudget = size > budgetLeft ? size - budgetLeft + overBudget : 0;
    const uint64_t forDisk = size > diskFree ? size - diskFree : 0;
    return std::max(forBudget, forDisk) + kSlackBytes;
}

std::optional<std::string> Downloader::ResolveAudioSource(const std::string& source, const std::string& category) {
    if (source.empty()) return {};
    // An HTTP source is cached under a name made from its own URL.
    if (StartsWithHttp(source)) return DownloadToCache(source, CacheFileNameFromUrl(source), category, false);
    // A missing absolute path does not end the search; the steps below still run with it.
    if (IsAbsolutePath(source) && UseIfPresent(source)) return source;
    // Anything else is relative to the cache and must stay inside it.
    if (const auto relative = ContainedRelativePath(source)) {
        // A relative source is looked up below the cache folder only, with no step through a link.
        const auto c = FileBelowWithoutLinks(config.cache_dir, *relative);
        if (c && UseIfPresent(*c)) return *c;
    }
    const std::string folder = FolderForCategory(category);
    // The copy under the current audio base URL is tried first, then the bare file name in the
    // category folder, then a download.
    const std::string u = config.audio_base_url + source;
    const std::string p = CombinePath(folder, CacheFileNameFromUrl(u));
    if (UseIfPresent(p)) {
        // The base is noted whenever a copy under it is used or fetched, so EarlierOriginCopy can
        // look for its copies after the address changes.
        origins_.Note(config.audio_base_url);
        return p;
    }
    // Only for a source without slashes: the name as given, when plain, may have been cached
    // directly in the folder.
    if (!HasSeparator(source)) {
        const std::string plain = FileNameFromPathOrUrl(source);
        if (IsPlainFileName(plain)) {
            const std::string q = CombinePath(folder, plain);
            if (UseIfPresent(q)) return q;
        }
    }
    if (auto fetched = DownloadToCache(u, CacheFileNameFromUrl(u), category, false)) {
        origins_.Note(config.audio_base_url);
        return fetched;
    }
    // After a cancel, no earlier copy is looked up and the caller gets nothing.
    if (Cancelled()) return {};
    // The address changed while the new one cannot serve the file: the earlier copy plays.
    const auto earlier = EarlierOriginCopy(source, folder);
    if (earlier && UseIfPresent(*earlier)) {
        // Keyed by the earlier copy's path, so the notice appears once until the cause changes or
        // the key is forgotten.
        if (claims_->NewRefusal(*earlier, "earlier address")) {
            Logger::Info("Playing the copy had from an earlier audio address until the new one is had: " + *earlier);
        }
        return earlier;
    }
    return {};
}

std::optional<std::string> Downloader::EarlierOriginCopy(const std::string& source, const std::string& folder) const {
    // Bases are tried in the order EarlierThan gives; the first whose copy exists is returned.
    for (const std::string& base : origins_.EarlierThan(config.audio_base_url)) {
        const std::string path = CombinePath(folder, CacheFileNameFromUrl(base + source));
        if (FileExists(path)) return path;
    }
    return {};
}

// Predicts the path without touching, downloading or noting an origin; unlike ResolveAudioSource,
// it returns an absolute source even when that file is missing.
std::optional<std::string> Downloader::ExpectedAudioPath(const std::string& source, const std::string& category) const {
    if (source.empty()) return {};
    const std::string folder = config.CategoryDir(CategoryFromSource(source, category));
    if (StartsWithHttp(source)) return CombinePath(folder, CacheFileNameFromUrl(source));
    if (IsAbsolutePath(source)) return source;
    if (const auto relative = ContainedRelativePath(source)) {
        if (const auto c = FileBelowWithoutLinks(config.cache_dir, *relative)) return *c;
    }
    const std::string current = CombinePath(folder, CacheFileNameFromUrl(config.audio_base_url + source));
    // With no copy under the current address, an earlier address's copy is named; with neither,
    // the current path is returned although absent.
    if (!FileExists(current)) {
        if (auto earlier = EarlierOriginCopy(source, folder)) return earlier;
    }
    return current;
}

bool Downloader::PrepareAudioItem(PlaylistItem& item) {
    // The category is rewritten first, so resolution uses the same folder that ExpectedAudioPath
    // computes.
    item.category = CategoryFromSource(item.source, item.category);
    std::optional<std::string> path = ResolveAudioSource(item.source, item.category);
    if (!path) {
        // A cancelled stop logs nothing, and a source that keeps failing logs once until it is
        // prepared.
        if (!Cancelled() && claims_->NewRefusal(item.source, "unavailable")) {
            Logger::Error("Could not prepare playlist audio item: " + item.source);
        }
        return false;
    }
    // Success forgets the source, so its next failure is reported again.
    claims_->Forget(item.source);
    item.localPath = std::move(*path);
    return true;
}

bool Downloader::PrepareAudio(Playlist& playlist) {
    bool all = true;
    // Every item is tried even after one fails, so as many as possible end up ready.
    for (PlaylistItem& item : playlist.items) {
        if (!PrepareAudioItem(item)) all = false;
    }
    return all;
}

}  // namespace orv
