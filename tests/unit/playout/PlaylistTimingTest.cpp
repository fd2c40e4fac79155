// The playlist's planned length applied to a file's cue.
#include "playout/PlaylistTiming.h"

#include <gtest/gtest.h>

#include "helpers/AudioFixtures.h"

namespace orv {
namespace {

using test::Cue;

// The planned length is stop minus planned start when stop is later, otherwise the item's runtime.
// For example, 36180000 − 36000000 gives 180000 ms. With neither, the cue is left as it came.
TEST(PlaylistTiming, CutsTheCueToThePlannedLength) {
    struct Case {
        const char* name;
        uint32_t plannedStart, stop, runtime;
        AudioCue in, out;
    };
    const Case cases[] = {
        {"stop gives the length", 36000000, 36180000, 0, Cue(500, 0, 0, 0, 0, false, false),
         Cue(500, 0, 180500, 0, 179000, false, true)},
        {"no planned length changes nothing", 36180000, 36000000, 0, Cue(500, 0, 0, 0, 0, false, false),
         Cue(500, 0, 0, 0, 0, false, false)},
        {"runtime when stop is not after start", 1000, 1000, 4000, Cue(0, 10000, 0, 0, 0, true, false),
         Cue(0, 10000, 4000, 0, 2500, true, true)},
        {"never lengthens the cue's own end", 0, 60000, 0, Cue(1000, 7000, 9000, 0, 8000, true, true),
         Cue(1000, 7000, 9000, 0, 8000, true, true)},
        {"shortens and keeps an own fade-out", 0, 5000, 0, Cue(1000, 7000, 9000, 0, 8000, true, true),
         Cue(1000, 7000, 6000, 0, 8000, true, true)},
        {"short item fades over its whole length", 0, 1000, 0, Cue(2000, 0, 0, 0, 0, false, false),
         Cue(2000, 0, 3000, 0, 2000, false, true)},
        {"start at or past the end gets no fade", 0, 9000, 0, Cue(9500, 0, 9000, 0, 0, false, true),
         Cue(9500, 0, 9000, 0, 0, false, true)},
    };
    // Each case copies its input cue, lets ApplyPlaylistTiming change the copy in place and
    // compares every field of the result with the expected cue. A failure names the case through
    // SCOPED_TRACE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistItem item;
        item.plannedStartMs = c.plannedStart;
        item.stopMs = c.stop;
        item.durationMs = c.runtime;
        AudioCue cue = c.in;
        ApplyPlaylistTiming(item, cue);
        EXPECT_EQ(cue, c.out);
    }
}

}  // namespace
}  // namespace orv
