/*
 * Fits a cue to its playlist slot, taking the planned length from stop minus start or else from
 * the item's duration.
 */
#include "playout/PlaylistTiming.h"

#include <algorithm>

namespace orv {

void ApplyPlaylistTiming(const PlaylistItem& item, AudioCue& cue) {
    uint32_t planned = 0;
    if (item.plannedStartMs < item.stopMs) {
        planned = item.stopMs - item.plannedStartMs;
    } else {
        planned = item.durationMs;
        if (planned == 0) return;
    }
    const uint32_t plannedEnd = cue.startThisMs + planned;
    if (!cue.hasEnd || plannedEnd < cue.endMs) {
        cue.endMs = plannedEnd;
        cue.hasEnd = true;
    }
    if (cue.fadeOutMs == 0 && cue.startThisMs < cue.endMs) {
        // The fade begins 1.5 s before the end, or at startThisMs when the sound is shorter: an
        // end of 10000 with a start of 2000 gives 8500.
        cue.fadeOutMs = cue.endMs - std::min<uint32_t>(cue.endMs - cue.startThisMs, 1500);
    }
}

}  // namespace orv
