/*
 * Turns the player's state into the heartbeat body and reads the commands carried by the server's
 * reply. HeartbeatJson and UpdaterHeartbeatJson each chain keys on one JsonObjectText, so the
 * order of calls is the order on the wire. Nested objects (now playing, cache, audio) are finished
 * by their own builders and inserted as raw values. HeartbeatDue decides when to send, and
 * ReadServerCommands searches the reply text for fixed key/value pairs through ContainsJsonText.
 */
#include "server/Heartbeat.h"

#include <cstdio>

#include "core/Json.h"
#include "server/JsonObjectText.h"
#include "server/PlaybackEvents.h"

namespace orv {
namespace {

// The title is derived from the source and the filename from the local path, so the two can differ
// for the same item.
std::string NowPlayingJson(const PlaylistItem& item) {
    return JsonObjectText()
        .Text("title", FileNameFromPathOrUrl(item.source))
        .Text("filename", FileNameFromLocalPath(item.localPath))
        .Number("playlistIndex", item.playlistIndex)
        .Text("trackId", item.id)
        .Text("source", item.source)
        .Number("plannedStartMs", item.plannedStartMs)
        .Number("durationMs", item.durationMs)
        .Finish();
}

// The five cache figures, in the order both the heartbeat and its `cache` object list them.
JsonObjectText& CacheFigures(JsonObjectText& json, const RuntimeSnapshot& s) {
    return json.Raw("cachedSongs", std::to_string(s.cachedSongs))
        .Number("freeBytes", s.freeBytes)
        .Number("dataBytes", s.dataBytes)
        .Number("maxDataBytes", s.maxDataBytes)
        .Raw("hasTomorrowSchedule", s.hasTomorrowSchedule ? "true" : "false");
}

std::string AudioJson(const AudioOutputReport& a) {
    JsonObjectText json;
    json.Text("output", a.output);
    // An empty lastAudibleAt goes out as JSON null rather than "", so the server gets no time
    // instead of a blank one.
    if (a.lastAudibleAt.empty()) {
        json.Raw("lastAudibleAt", "null");
    } else {
        json.Text("lastAudibleAt", a.lastAudibleAt);
    }
    return json.Number("deviceReopens", a.deviceReopens).Number("silentSeconds", a.silentSeconds).Finish();
}

// Stops at the first pair found; an empty list gives false.
bool AnyOf(std::string_view reply, std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    for (const auto& [key, value] : pairs) {
        if (ContainsJsonText(reply, key, value)) return true;
    }
    return false;
}

}  // namespace

std::string HeartbeatJson(const AppConfig& config, const HeartbeatReport& report) {
    JsonObjectText json;
    json.Text("pointId", config.station_id)
        .Text("version", kPlayerVersion)
        .Text("platform", kPlayerPlatform)
        .Text("status", report.status);
    // Optional keys are left out entirely rather than sent empty, and each one that is sent keeps
    // its fixed place in the order.
    if (!report.updateJson.empty()) json.Raw("update", report.updateJson);
    if (!config.player_session_id.empty()) json.Text("sessionId", config.player_session_id);
    if (report.playlistDate != 0) {
        char date[16];
        // The date key is written as at least eight zero-padded digits: 1234 becomes "00001234",
        // and a longer key prints whole.
        std::snprintf(date, sizeof date, "%08u", unsigned(report.playlistDate));
        json.Text("playlistDate", date);
    }
    if (report.item) json.Raw("nowPlaying", NowPlayingJson(*report.item));
    if (report.cache) {
        // The five figures are sent twice: flat at the top level, then again inside a cache object
        // whose first key is normalizedKeys.
        CacheFigures(json, *report.cache);
        JsonObjectText cache;
        cache.Raw("normalizedKeys", "true");
        json.Raw("cache", CacheFigures(cache, *report.cache).Finish());
    }
    if (report.audio) json.Raw("audio", AudioJson(*report.audio));
    return json.Finish();
}

std::string UpdaterHeartbeatJson(const AppConfig& config, const UpdaterFigures& figures, std::string_view updateJson) {
    // Four figures only: maxDataBytes comes from the config rather than a measurement, and
    // hasTomorrowSchedule is not sent.
    const auto four = [&](JsonObjectText& json) -> JsonObjectText& {
        return json.Raw("cachedSongs", std::to_string(figures.cachedSongs))
            .Number("freeBytes", figures.freeBytes)
            .Number("dataBytes", figures.dataBytes)
            .Number("maxDataBytes", config.max_data_bytes);
    };
    JsonObjectText json;
    json.Text("pointId", config.station_id)
        .Text("version", kPlayerVersion)
        .Text("platform", kPlayerPlatform)
        .Text("status", "updater")
        .Raw("updater", "true");
    if (!updateJson.empty()) json.Raw("update", updateJson);
    if (!config.player_session_id.empty()) json.Text("sessionId", config.player_session_id);
    four(json);
    JsonObjectText cache;
    cache.Raw("normalizedKeys", "true");
    json.Raw("cache", four(cache).Finish());
    return json.Finish();
}

bool HeartbeatDue(uint32_t lastTick, uint32_t now, int32_t seconds) {
    // Unsigned subtraction survives the wrap: lastTick 4294967000 and now 1000 give 1296 ms, so
    // with 30 seconds (30000) it is not yet due.
    return lastTick == 0 || now - lastTick >= uint32_t(seconds) * 1000u;
}

ServerCommands ReadServerCommands(std::string_view reply) {
    ServerCommands c;
    c.duplicate = AnyOf(reply, {{"type", "duplicate_login"}, {"reason", "duplicate_login"}});
    // A duplicate login forces stop, while start is read independently, so one reply can set both
    // start and stop.
    c.stop = c.duplicate || AnyOf(reply, {{"desiredState", "stopped"}, {"type", "shutdown"}, {"type", "stop"}});
    c.start = AnyOf(reply, {{"desiredState", "playing"}, {"desiredState", "started"}, {"type", "start"}});
    c.refresh = ContainsJsonText(reply, "type", "refresh_playlist");
    c.logs = AnyOf(reply, {{"type", "request_logs"},
                           {"type", "upload_logs"},
                           {"command", "request_logs"},
                           {"command", "upload_logs"}});
    return c;
}

}  // namespace orv
