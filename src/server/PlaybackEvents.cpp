/*
 * Builds the one-line JSON records of played items and of player lifecycle, the envelope that
 * batches them, and the URL they are posted to. Both event kinds start from EventHead, which draws
 * a fresh id and reads the clock, then add their own keys to that same builder before Finish.
 * EventBatchBody later joins finished lines unchanged into one array.
 */
#include "server/PlaybackEvents.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "core/Text.h"
#include "core/UtcTimestamp.h"
#include "platform/Clock.h"
#include "platform/ProcessIds.h"
#include "platform/Random.h"
#include "server/JsonObjectText.h"
#include "status/AudioOutput.h"

namespace orv {

std::string NewPlaybackEventId() {
    std::array<uint8_t, 16> b{};
    // When no random bytes can be had, the id falls back to process id and tick, which has neither
    // 36 characters nor version bits.
    if (!platform::RandomBytes(b.data(), b.size())) {
        return std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(platform::CurrentClock().TickMs());
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    id.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, so 16 bytes give hex groups of 8, 4, 4, 4 and 12
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        // High nibble first, then low, each indexing the 16-character table.
        id.push_back(kHex[b[i] >> 4]);
        id.push_back(kHex[b[i] & 15]);
    }
    return id;
}

namespace {

// The keys both kinds of event begin with, up to `platform`; `ts` only for playback events.
JsonObjectText EventHead(std::string_view event, bool withTick) {
    const platform::Clock& clock = platform::CurrentClock();
    JsonObjectText json;
    json.Text("eventId", NewPlaybackEventId());
    // Lifecycle events pass false and get no ts, while both kinds take eventAt from the same
    // clock.
    if (withTick) json.Number("ts", clock.TickMs());
    json.Text("eventAt", UtcTimestamp(clock.UtcNowMs()))
        .Text("level", "info")
        .Text("event", event)
        .Text("eventType", event)
        .Text("playerVersion", kPlayerVersion)
        .Text("platform", kPlayerPlatform);
    return json;
}

}  // namespace

std::string PlaybackEventJson(std::string_view event, const PlaylistItem& item, uint32_t playlistDate,
                              uint32_t positionMs, std::string_view status, std::string_view reason,
                              const PlayLevel* level) {
    const std::string title = FileNameFromPathOrUrl(item.source);
    // Unlike the heartbeat's zero-padded digits, the date is plain decimal here and is sent twice,
    // as playlistDate and playlistId; 0 gives "0".
    const std::string date = std::to_string(playlistDate);
    JsonObjectText json = EventHead(event, true);
    json
        .Text("message", title)
        .Text("playlistDate", date)
        .Text("playlistId", date)
        .Number("playlistIndex", item.playlistIndex)
        .Text("trackId", item.id)
        .Text("source", item.source)
        .Text("title", title)
        .Text("filename", FileNameFromLocalPath(item.localPath))
        .Number("plannedStartMs", item.plannedStartMs)
        .Number("durationMs", item.durationMs)
        .Number("positionMs", positionMs)
        .Text("status", status)
        .Text("completionReason", reason);
    if (level) {
        const auto decimal = [](double value) {
            char text[32];
            // Values that would round to zero print as "0.0", so -0.03 never shows as "-0.0",
            // while -12.34 prints "-12.3".
            std::snprintf(text, sizeof text, "%.1f", std::abs(value) < 0.05 ? 0.0 : value);
            return std::string(text);
        };
        // Absent or non-finite loudness becomes JSON null, but a non-finite gain becomes 0.0, so
        // gainDb is always a number.
        json.Raw("loudnessLufs", level->loudnessLufs && std::isfinite(*level->loudnessLufs) ? decimal(*level->loudnessLufs) : "null")
            .Raw("gainDb", std::isfinite(level->gainDb) ? decimal(level->gainDb) : "0.0");
    }
    return json.Finish();
}

std::string LifecycleEventJson(std::string_view event, std::string_view status, std::string_view reason) {
    return EventHead(event, false).Text("status", status).Text("completionReason", reason).Finish();
}

std::string_view journal::OutputLostReason(std::string_view output) {
    if (output == status::output::kNoDevice) return reason::kDeviceLost;
    if (output == status::output::kNoSink) return reason::kNoSink;
    if (output == status::output::kMuted) return reason::kMuted;
    if (output == status::output::kSilent) return reason::kDeadAir;
    return {};
}

std::string EventBatchBody(std::string_view pointId, std::string_view sessionId,
                           const std::vector<std::string>& lines) {
    std::string logs = "[";
    for (const auto& line : lines) {
        // The comma goes before every line but the first, and an empty vector gives "logs":[].
        if (logs.size() > 1) logs.push_back(',');
        logs.append(line);
    }
    logs.push_back(']');
    return JsonObjectText()
        .Text("pointId", pointId)
        .Text("sessionId", sessionId)
        .Text("version", kPlayerVersion)
        .Text("platform", kPlayerPlatform)
        .Raw("logs", logs)
        .Finish();
}

std::string LogUrlFromConfig(const AppConfig& config) {
    if (!config.log_upload_url.empty()) return config.log_upload_url;
    // The derived URL is used only when log_upload_url is empty.
    return ReplaceAll(config.heartbeat_url, "/api/player/heartbeat", "/api/player/logs");
}

}  // namespace orv
