#include <algorithm>

#include "core/Logger.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "playout/Scheduler.h"

namespace orv {

bool Scheduler::RefreshPlaylists() {
    thread_.Check();
    lastPlaylistRefreshTick = uint32_t(platform::CurrentClock().TickMs());
    // A refresh may bring the files back: every item is tried afresh.
    prepareRetry_.Reset();
    const PlaylistFiles files = downloader.FetchPlaylists();
    if (!files.today) return false;
    const std::string& todayPath = *files.today;

    const platform::DateTime now = platform::CurrentClock().LocalNow();
    bool todayLoaded = false;
    Playlist loaded;
    if (LoadPlaylistXml(todayPath, DateKey(now), loaded)) {
        todayPlaylist = std::move(loaded);
        todayLoaded = true;
        Logger::Info("Loaded today's playlist");
    } else {
        Logger::Error("Today's playlist could not be loaded: " + todayPath);
    }
    if (files.tomorrow) {
        Playlist next;
        if (LoadPlaylistXml(*files.tomorrow, DateKey(platform::AddMilliseconds(now, 86400000)), next)) {
            tomorrowPlaylist = std::move(next);
            Logger::Info("Loaded tomorrow's playlist");
        } else {
            Logger::Error("Tomorrow's playlist could not be loaded: " + *files.tomorrow);
        }
    }
    if (!todayLoaded) {
        UpdateLocalStats();
        return false;
    }

    downloader.CleanupUnreferencedAudio(todayPlaylist, tomorrowPlaylist);
    const int index = FindCurrentIndex(todayPlaylist, MillisecondsFromMidnight());
    if (index >= 0) {
        PlaylistItem& current = todayPlaylist.items[size_t(index)];
        Logger::Info("Preparing current playlist item index=" + std::to_string(index) +
                     ", startMs=" + std::to_string(current.plannedStartMs) + ", source=" + current.source);
        (void)downloader.PrepareAudioItem(current);
        if (size_t(index) + 1 < todayPlaylist.items.size()) {
            (void)downloader.PrepareAudioItem(todayPlaylist.items[size_t(index) + 1]);
        }
    }
    // From the current item on: what is past needs no file, and a slow server's budget goes to
    // what comes next.
    Playlist upcoming;
    upcoming.date = todayPlaylist.date;
    upcoming.items.assign(todayPlaylist.items.begin() + std::max(index, 0), todayPlaylist.items.end());
    std::vector<Playlist> coming{std::move(upcoming)};
    if (!tomorrowPlaylist.items.empty()) coming.push_back(tomorrowPlaylist);
    preparation_.Prepare(std::move(coming));
    UpdateLocalStats();
    return true;
}

void Scheduler::CleanupUnusedMedia() {
    thread_.Check();
    const int64_t cutoff = UnusedMediaCutoff(platform::CurrentClock().UtcNowMs(), config.cleanup_unused_days);
    Logger::Info("Media cleanup started");
    for (const char* category : kMediaCategories) CleanupUnusedMediaDir(config.CategoryDir(category), cutoff);
    UpdateLocalStats();
    Logger::Info("Media cleanup finished");
}

void Scheduler::UpdateLocalStats() {
    thread_.Check();
    if (!runtimeStatus) return;
    // Kept current by watching the folders: walking them every second would cost a few
    // percent of a core on a large cache.
    const CacheFigures figures = cacheUsage_.Current();
    runtimeStatus->SetCacheStats(figures.cachedSongs, platform::DiskFreeBytes(config.cache_dir).value_or(0),
                                 figures.dataBytes, config.max_data_bytes, !tomorrowPlaylist.items.empty());
}

}  // namespace orv
