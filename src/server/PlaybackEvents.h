#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppConfig.h"
#include "schedule/Playlist.h"

// The proof-of-play records: playback and lifecycle events as one-line JSON objects,
// and the envelope that carries a batch of them to the server.
namespace orv {

// The platform word of every event and envelope. Not "windows": the server picks update payloads by it.
inline constexpr const char* kPlayerPlatform = "linux";

// A random 128-bit identifier (RFC 4122 version 4) as 36 upper-case characters in 8-4-4-4-12
// groups; "<process id>-<monotonic ms>" when no random bytes can be had.
std::string NewPlaybackEventId();

// "2026-12-13T10:00:00.000Z" for UTC milliseconds since 1970.
std::string EventTimestamp(int64_t utcMs);

// One playback event: 21 keys in the order the server expects. `ts` and `eventAt` come from CurrentClock();
// `playlistDate` is the date key, 0 for local music.
std::string PlaybackEventJson(std::string_view event, const PlaylistItem& item, uint32_t playlistDate,
                              uint32_t positionMs, std::string_view status, std::string_view reason);

// One lifecycle event ("player_started", "connection_lost", ...): no `ts` and no item keys.
std::string LifecycleEventJson(std::string_view event, std::string_view status, std::string_view reason);

// {"pointId":..,"sessionId":..,"version":..,"platform":..,"logs":[lines]}: each line is already a
// JSON object and goes in unchanged.
std::string EventBatchBody(std::string_view pointId, std::string_view sessionId, const std::vector<std::string>& lines);

// Where events and diagnostic logs go: `log_upload_url`, else `heartbeat_url` with every
// "/api/player/heartbeat" replaced by "/api/player/logs" (empty when both are empty).
std::string LogUrlFromConfig(const AppConfig& config);

}  // namespace orv
