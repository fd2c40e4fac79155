#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/AppConfig.h"
#include "schedule/Playlist.h"
#include "status/AudioOutput.h"
#include "status/RuntimeStatus.h"

// The heartbeat: the player's regular report to the server, and the commands its reply carries.
namespace orv {

// What a heartbeat reports beyond the point: the status word ("playing", "fallback_music",
// "online", "stopped") and what plays.
struct HeartbeatReport {
    std::string_view status;
    const PlaylistItem* item = nullptr;        // the playing item or local track; null when none
    uint32_t playlistDate = 0;                 // date key of the item's playlist; 0 for none
    const RuntimeSnapshot* cache = nullptr;    // the cache figures; null when there is no status record
    std::string_view updateJson;               // the `update` object, or "" when there is nothing to report
    const AudioOutputReport* audio = nullptr;  // the `audio` object, the last key; null leaves it out
};

// One JSON object without white space, its keys in the order the server reads them.
std::string HeartbeatJson(const AppConfig& config, const HeartbeatReport& report);

// The update service's heartbeat: the point, "updater" status and the disk figures it measures
// itself (no schedule, nothing playing).
struct UpdaterFigures {
    int32_t cachedSongs = 0;  // playable files of the "music" folder
    uint64_t freeBytes = 0;
    uint64_t dataBytes = 0;
};
std::string UpdaterHeartbeatJson(const AppConfig& config, const UpdaterFigures& figures, std::string_view updateJson);

// Whether a heartbeat is due at tick `now`: none was sent yet (`lastTick` 0), or at least
// `seconds` have passed, counted in 32-bit ticks so that the counter's wrap does no harm.
bool HeartbeatDue(uint32_t lastTick, uint32_t now, int32_t seconds);

// The commands of a heartbeat reply: each is a "key":"value" pair found anywhere in the reply
// (nested objects too), blanks ignored, case significant.
struct ServerCommands {
    bool duplicate = false;  // another player logged in as this point
    bool stop = false;       // also set by a duplicate login
    bool start = false;
    bool refresh = false;
    bool logs = false;
};
ServerCommands ReadServerCommands(std::string_view reply);

}  // namespace orv
