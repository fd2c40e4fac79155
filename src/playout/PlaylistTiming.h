#pragma once

#include "audio/AudioCue.h"
#include "schedule/Playlist.h"

namespace orv {

// Cuts the cue to the length the playlist planned for the item (never lengthens it) and
// gives a cue without its own fade-out one of at most 1.5 s.
void ApplyPlaylistTiming(const PlaylistItem& item, AudioCue& cue);

}  // namespace orv
