#pragma once

#include <cstdint>

#include "schedule/Playlist.h"

namespace orv {

// The last item whose planned start is not after `nowMs`; 0 when all start later; -1 when empty.
int FindCurrentIndex(const Playlist& playlist, uint32_t nowMs);
// The first item starting strictly after `ms`, or -1.
int FindNextIndexAfter(const Playlist& playlist, uint32_t ms);

}  // namespace orv
