#pragma once

#include <cstdint>

#include "playout/Playlist.h"

namespace orv {

// The playing process's central object. The schedule lookups are static: they depend only
// on a playlist and a time of day.
class Scheduler {
public:
    // The last item whose planned start is not after `nowMs`; 0 when all start later; -1 when empty.
    static int FindCurrentIndex(const Playlist& playlist, uint32_t nowMs);
    // The first item starting strictly after `ms`, or -1.
    static int FindNextIndexAfter(const Playlist& playlist, uint32_t ms);
};

}  // namespace orv
