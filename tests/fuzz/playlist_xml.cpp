// libFuzzer target: any bytes as a playlist document, then the lookups on what loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "schedule/Playlist.h"
#include "schedule/ScheduleLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    orv::Playlist playlist;
    const bool loaded = orv::LoadPlaylistXmlText(xml, "fuzz", 20261213, playlist);
    // Loading must succeed exactly when it yields items, so a true result with no items, or a
    // false one with some, aborts.
    if (loaded == playlist.items.empty()) std::abort();

    for (const orv::PlaylistItem& item : playlist.items) {
        if (item.source.empty()) std::abort();
        // The probes include wrap-arounds: with plannedStartMs 0, the minus-one probe becomes
        // 4294967295, and 86399999 is the last millisecond of a day.
        for (const uint32_t ms : {0u, item.plannedStartMs - 1, item.plannedStartMs, item.plannedStartMs + 1,
                                  item.stopMs, 86399999u, 4294967295u}) {
            const int current = orv::FindCurrentIndex(playlist, ms);
            const int next = orv::FindNextIndexAfter(playlist, ms);
            // A current index is required for every probe, even one before the first start.
            if (current < 0 || static_cast<size_t>(current) >= playlist.items.size()) std::abort();
            // The next index is either -1 or an item that starts strictly after the probed time.
            if (next != -1 && (next < 0 || static_cast<size_t>(next) >= playlist.items.size() ||
                               playlist.items[next].plannedStartMs <= ms)) {
                std::abort();
            }
        }
        orv::CategoryFromSource(item.source, item.category);
        orv::FileNameFromPathOrUrl(item.source);
        orv::ScheduleMediaIdentity(item.source);
    }
    // ByStart must never place an item before its predecessor, so the loaded items are in start
    // order.
    for (size_t i = 1; i < playlist.items.size(); ++i) {
        if (orv::ByStart(playlist.items[i], playlist.items[i - 1])) std::abort();
    }
    return 0;
}
