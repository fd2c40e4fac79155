#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Paths.h"
#include "media/Downloader.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

constexpr size_t kKeptPlaylistFiles = 7;
// "playlist_" + yyyyMMdd + ".xml"; "playlist_tomorrow.xml" has the same length.
constexpr size_t kDatedPlaylistNameLength = 21;
constexpr const char* kTodayCopyName = "playlist_today.xml";
constexpr const char* kTomorrowCopyName = "playlist_tomorrow.xml";

bool IsPlaylistFileName(const std::string& name) {
    return name.size() == kDatedPlaylistNameLength && name.rfind("playlist_", 0) == 0 &&
           name.compare(name.size() - 4, 4, ".xml") == 0;
}

// Replaces `to` in one step, so the status panel never reads half a copy.
bool CopyFileOver(const std::string& from, const std::string& to) {
    const auto data = platform::ReadFile(from, kMaxPlaylistBytes);
    return data && platform::WriteFileAtomic(to, *data);
}

std::optional<std::string> FetchOne(Downloader& downloader, bool tomorrow, const platform::DateTime& date,
                                    const char* cachedLine) {
    const std::string fileName = DateFileName(date);
    // Capped as the parser is: a larger answer would replace the good dated copy with one that
    // cannot be read.
    // Tomorrow's playlist is often published late in the day: until then its absence is news.
    if (auto fetched = downloader.DownloadToCache(downloader.config.PlaylistUrlForDate(tomorrow), fileName, "", true,
                                                  kMaxPlaylistBytes,
                                                  tomorrow ? "Tomorrow's playlist is not published yet: " : nullptr)) {
        return fetched;
    }
    const std::string cached = CombinePath(downloader.config.cache_dir, fileName);
    if (!FileExists(cached)) return std::nullopt;
    Logger::Info(cachedLine);
    return cached;
}

void PublishCopy(const std::optional<std::string>& from, const std::string& cacheDir, const char* copyName) {
    if (!from) return;
    const std::string to = CombinePath(cacheDir, copyName);
    if (!CopyFileOver(*from, to)) Logger::Error("Could not copy playlist file to " + to);
}

// Keeps the newest names; the files just fetched for today and tomorrow are never removed,
// even when a clock set wrongly once left later-dated files behind.
void KeepNewestPlaylists(const std::string& cacheDir, const std::vector<std::string>& inUse) {
    const auto entries = platform::ListDirectory(cacheDir);
    if (!entries) return;
    std::vector<std::string> names;
    for (const auto& e : *entries) {
        if (!e.info.isDirectory && IsPlaylistFileName(e.name)) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    size_t remaining = names.size();
    for (const std::string& name : names) {
        if (remaining <= kKeptPlaylistFiles) break;
        const std::string path = CombinePath(cacheDir, name);
        if (std::find(inUse.begin(), inUse.end(), path) != inUse.end()) continue;
        platform::RemoveFile(path);
        --remaining;
    }
}

}  // namespace

PlaylistFiles Downloader::FetchPlaylists() {
    origins_.Reload();  // another downloader may have noted the address in use since
    const platform::DateTime today = platform::CurrentClock().LocalNow();
    const platform::DateTime tomorrow = platform::AddMilliseconds(today, 86400000);

    PlaylistFiles files;
    files.today = FetchOne(*this, false, today, "Using cached today's playlist");
    files.tomorrow = FetchOne(*this, true, tomorrow, "Using cached tomorrow's playlist");

    PublishCopy(files.today, config.cache_dir, kTodayCopyName);
    PublishCopy(files.tomorrow, config.cache_dir, kTomorrowCopyName);

    std::vector<std::string> inUse;
    for (const auto& path : {files.today, files.tomorrow}) {
        if (path) inUse.push_back(*path);
    }
    KeepNewestPlaylists(config.cache_dir, inUse);
    return files;
}

}  // namespace orv
