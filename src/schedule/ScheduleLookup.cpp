/*
 * Finds playlist items by planned start with linear scans: the current one walks forward while the
 * next item has started, the next one is the first to start later.
 */
#include "schedule/ScheduleLookup.h"

namespace orv {

int FindCurrentIndex(const Playlist& playlist, uint32_t nowMs) {
    const auto& items = playlist.items;
    if (items.empty()) return -1;
    size_t i = 0;
    while (i + 1 < items.size() && items[i + 1].plannedStartMs <= nowMs) ++i;
    return static_cast<int>(i);
}

int FindNextIndexAfter(const Playlist& playlist, uint32_t ms) {
    const auto& items = playlist.items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].plannedStartMs > ms) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace orv
