#include <algorithm>
#include <unordered_set>

#include "core/Logger.h"
#include "core/Text.h"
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
    UpdateCacheRoom();
    preparation_.Prepare(std::move(coming));
    UpdateLocalStats();
    return true;
}

void Scheduler::UpdateCacheRoom() {
    thread_.Check();
    CacheRoom::Plan plan;
    const Playlist* today = CurrentPlaylist();
    if (!today) {
        cacheRoom_->SetPlan(plan);
        return;
    }
    auto pathOf = [this](const PlaylistItem& item) {
        return item.localPath.empty() ? downloader.ExpectedAudioPath(item.source, item.category)
                                      : std::optional<std::string>(item.localPath);
    };
    // From the item the clock names on, everything is still due today.
    const int64_t nowMs = MillisecondsSinceMidnightOf(today->date);
    const size_t current = size_t(std::max(
        FindCurrentIndex(*today, uint32_t(std::clamp<int64_t>(nowMs, 0, UINT32_MAX))), 0));
    std::unordered_set<std::string> kept;  // lower-cased
    for (size_t i = current; i < today->items.size(); ++i) {
        if (const auto path = pathOf(today->items[i])) {
            plan.dueToday.push_back(*path);
            kept.insert(ToLower(*path));
        }
    }
    // Tomorrow's, the one needed last first.
    const bool tomorrowFollows = &tomorrowPlaylist != today && MidnightsApartMs(today->date, tomorrowPlaylist.date) == kDayMs;
    for (size_t i = tomorrowFollows ? tomorrowPlaylist.items.size() : 0; i-- > 0;) {
        const auto path = pathOf(tomorrowPlaylist.items[i]);
        if (path && kept.insert(ToLower(*path)).second) plan.tomorrow.push_back(*path);
    }
    // Played today: the most recently played is the one seen first going back from now.
    for (size_t i = current; i-- > 0;) {
        const auto path = pathOf(today->items[i]);
        if (path && kept.insert(ToLower(*path)).second) plan.played.push_back(*path);
    }
    std::reverse(plan.played.begin(), plan.played.end());
    cacheRoom_->SetPlan(plan);
}

void Scheduler::HoldForDeck(const std::string& path) {
    thread_.Check();
    std::vector<std::string> open{path};
    for (int deck = 0; deck < 2; ++deck) {
        const TwoDeckPlayer::DeckState state = player.Deck(deck);
        if (state.loaded) open.push_back(state.path);
    }
    cacheRoom_->SetOpen(open);
}

void Scheduler::CleanupUnusedMedia() {
    thread_.Check();
    const int64_t cutoff = UnusedMediaCutoff(platform::CurrentClock().UtcNowMs(), config.cleanup_unused_days);
    Logger::Info("Media cleanup started");
    for (const char* category : kMediaCategories) CleanupUnusedMediaDir(config.CategoryDir(category), cutoff);
    UpdateLocalStats();
    // Sidecars of the files that went go with the next pass.
    loudness_.Rescan();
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
