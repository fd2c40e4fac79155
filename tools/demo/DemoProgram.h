#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioCueWriter.h"
#include "platform/DateTime.h"

// The demo's programme: which items play, what each sounds like, its cue points and when it
// is planned. Pure functions; DemoFolder writes the result.
namespace orv::demo {

inline constexpr int kMinItems = 2;
inline constexpr int kMaxItems = 20;
inline constexpr double kHotMasterLufs = -8.0;
inline constexpr double kQuietMasterLufs = -28.0;

struct DemoItem {
    int number = 0;          // 1-based position in the programme
    std::string id;          // "demo-01"
    std::string category;    // "music" or "ad"
    std::string title;       // what a listener hears, e.g. "A major arpeggio"
    std::string source;      // the playlist's relative source, e.g. "music/01-a-major.mp3"
    double rootHz = 0;       // the loudest, steady frequency: tells the items apart
    std::string sound;       // FFmpeg aevalsrc expression in t (seconds)
    uint32_t spacingMs = 0;  // from this item's planned start to the next one's
    uint32_t fileMs = 0;     // length of the generated audio
    CueMarks cue;            // positions in the file
    // The integrated loudness it is mastered at: hot and quiet in turn, 20 LU apart, so that a
    // listener hears the player level them.
    double masterLufs = 0;
    // Planned running time: from the content start to the cue's end point.
    uint32_t RuntimeMs() const { return cue.endMs - cue.startThisMs; }
};

// `count` items (kMinItems..kMaxItems): music, with one ad in the middle (index count / 2).
// Item i plays spacing 20-30 s, then fades out over the next item's first 3 s; the first item
// and every other one after it are mastered hot, the rest quiet.
std::vector<DemoItem> DemoItems(int count);

// A planned item: the day it belongs to and its start from that day's local midnight.
struct Slot {
    const DemoItem* item = nullptr;
    uint32_t dateKey = 0;  // yyyyMMdd as a number
    uint32_t startMs = 0;  // from local midnight
};

// The items' planned starts: the first at `first`, each next one a spacing later.
std::vector<Slot> PlanSlots(const std::vector<DemoItem>& items, const platform::DateTime& first);

// `first` rounded up to the next whole second.
platform::DateTime NextWholeSecond(const platform::DateTime& first);

// "HH:MM:SS" of milliseconds from midnight.
std::string ClockText(uint32_t msOfDay);

}  // namespace orv::demo
