#pragma once

#include <cstdint>
#include <optional>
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

// The level an item plays at: its measured loudness (none: not measured, or no loudness) and
// the gain applied.
struct PlayLevel {
    std::optional<double> loudnessLufs;
    double gainDb = 0.0;
};

// One playback event: 21 keys in the order the server expects. `ts` and `eventAt` come from CurrentClock();
// `playlistDate` is the date key, 0 for local music. With a `level`, `loudnessLufs` (null when
// unknown) and `gainDb` follow them, one decimal each.
std::string PlaybackEventJson(std::string_view event, const PlaylistItem& item, uint32_t playlistDate,
                              uint32_t positionMs, std::string_view status, std::string_view reason,
                              const PlayLevel* level = nullptr);

// One lifecycle event ("player_started", "connection_lost", ...): no `ts` and no item keys.
std::string LifecycleEventJson(std::string_view event, std::string_view status, std::string_view reason);

// The journal's words for what the shop hears: lifecycle events with their status and reason
// (`completionReason`), the reason of a `play_error` for a file that gives no sound, the event
// of a scheduled item that could not sound, and the reason a track filling a silent slot of the
// schedule stops where the slot ends.
namespace journal {
inline constexpr const char* kOutputLost = "output_lost";          // status kOffline, a reason below
inline constexpr const char* kOutputRestored = "output_restored";  // status kOnline, reason kOutputRestored
inline constexpr const char* kOffline = "offline";
inline constexpr const char* kOnline = "online";
inline constexpr const char* kPlaySkipped = "play_skipped";  // status kSkipped, reason kNotPrepared
inline constexpr const char* kSkipped = "skipped";
namespace reason {
inline constexpr const char* kNotPrepared = "not_prepared";  // its file could not be had by its start
inline constexpr const char* kSlotEnd = "slot_end";          // a `play_stop` of a track filling a slot
inline constexpr const char* kDeviceLost = "device_lost";  // output no_device
inline constexpr const char* kNoSink = "no_sink";          // output no_sink
inline constexpr const char* kMuted = "muted";             // output muted
inline constexpr const char* kDeadAir = "dead_air";        // output silent
inline constexpr const char* kOutputRestored = "output_restored";
inline constexpr const char* kDecoderOpenFailed = "decoder_open_failed";
}  // namespace reason

// The reason an `output_lost` gives for a status::output word; "" for ok, idle and unknown words,
// which are no loss.
std::string_view OutputLostReason(std::string_view output);
}  // namespace journal

// {"pointId":..,"sessionId":..,"version":..,"platform":..,"logs":[lines]}: each line is already a
// JSON object and goes in unchanged.
std::string EventBatchBody(std::string_view pointId, std::string_view sessionId, const std::vector<std::string>& lines);

// Where events and diagnostic logs go: `log_upload_url`, else `heartbeat_url` with every
// "/api/player/heartbeat" replaced by "/api/player/logs" (empty when both are empty).
std::string LogUrlFromConfig(const AppConfig& config);

}  // namespace orv
