/*
 * Loads the player's configuration the way the player would, but without creating folders, and
 * prints every resolved path, URL and setting as one JSON object on standard output. The player
 * password appears only as "set" or "empty".
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "InspectCommands.h"
#include "core/AppConfig.h"

namespace orv::inspect {

int RunConfigCommand(int argc, char**) {
    // The command takes no arguments; any extra word is a usage error with exit code 1.
    if (argc != 0) {
        std::fputs("usage: orvantis-inspect config\n", stderr);
        return 1;
    }
    // Looking changes nothing: run as root it would otherwise leave folders only root can write.
    ConfigEnvironment env = ConfigEnvironment::System();
    env.createFolders = false;
    const AppConfig c = AppConfig::Load(env);
    // ordered_json keeps insertion order, so the keys print in the order they are written below.
    nlohmann::ordered_json j;
    j["exe_dir"] = c.exe_dir;
    j["data_dir"] = c.data_dir;
    j["exe_ini_path"] = c.exe_ini_path;
    j["data_ini_path"] = c.data_ini_path;
    j["playlist_url"] = c.playlist_url;
    j["audio_base_url"] = c.audio_base_url;
    j["heartbeat_url"] = c.heartbeat_url;
    j["log_upload_url"] = c.log_upload_url;
    j["cache_dir"] = c.cache_dir;
    j["media_dir"] = c.media_dir;
    j["log_dir"] = c.log_dir;
    j["station_id"] = c.station_id;
    // Only whether it is there: the password itself is never shown.
    j["player_password"] = c.player_password.empty() ? "empty" : "set";
    j["player_session_id"] = c.player_session_id;
    j["refresh_seconds"] = c.refresh_seconds;
    j["heartbeat_seconds"] = c.heartbeat_seconds;
    j["cleanup_unused_days"] = c.cleanup_unused_days;
    j["max_data_bytes"] = c.max_data_bytes;
    j["loudness_normalization"] = c.loudness.enabled;
    j["loudness_target_lufs"] = c.loudness.targetLufs;
    j["loudness_offset_music"] = c.loudness.offsetMusicDb;
    j["loudness_offset_ad"] = c.loudness.offsetAdDb;
    j["loudness_offset_content"] = c.loudness.offsetContentDb;
    j["loudness_fallback_gain_db"] = c.loudness.fallbackGainDb;
    // Two-space indent; the replace handler turns invalid UTF-8 in a path or URL into U+FFFD
    // instead of letting dump throw.
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

}  // namespace orv::inspect
