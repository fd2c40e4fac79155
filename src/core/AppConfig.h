#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orv {

inline constexpr const char* kPlayerVersion = "0.2.35-rc.5";
inline constexpr const char* kIniFileName = "Orvantis.ini";
inline constexpr const char* kRuntimeStatusFileName = "runtime_status.ini";

// Scheme and host of the central server behind the default URLs.
#ifndef ORVANTIS_SERVER_ORIGIN
#define ORVANTIS_SERVER_ORIGIN "https://player.zentora.example"
#endif
inline constexpr const char* kServerOrigin = ORVANTIS_SERVER_ORIGIN;

// The player's folder inside an application-data folder: the system's (/var/lib) or a user's
// (~/.local/share).
std::string PlayerFolderUnder(const std::string& base);

// Root's own folder for what only root may change: the updates folder and its state, outside the
// group-writable data folder.
inline constexpr const char* kRootStateDir = "/var/lib/orvantis";

// Where AppConfig::Load looks; the defaults describe this machine, tests substitute folders.
struct ConfigEnvironment {
    std::string exeDir;
    std::string commonDataDir;  // the system's shared application-data folder
    std::string machineKeyPath;  // empty: the installed key, else the one beside the data INI
    // Holds the updates folder; empty: the data folder (a development run without installation).
    std::string stateDir;
    std::function<std::optional<std::string>(const char*)> getEnv;
    // Only an administrator (root) makes the updates folder, for itself alone.
    bool administrator = false;
    // False for tools that only look: nothing is created, and a default data folder that could
    // be created is chosen as if it had been.
    bool createFolders = true;

    static ConfigEnvironment System();
};

// How items are levelled at playback (`[playout] loudness_*`).
struct LoudnessSettings {
    bool enabled = true;        // loudness_normalization
    double targetLufs = -18.0;  // loudness_target_lufs, -40 to -5
    // Added to the target per category (loudness_offset_music, _ad, _content), -12 to 12 dB.
    double offsetMusicDb = 0.0;
    double offsetAdDb = 0.0;
    double offsetContentDb = 0.0;
    // What an item not measured yet plays at (loudness_fallback_gain_db), -12 to 12 dB.
    double fallbackGainDb = 0.0;
};

// The loaded configuration: a plain value that every role copies.
struct AppConfig {
    std::string exe_dir;
    std::string data_dir;
    std::string state_dir;  // root's: holds the updates folder
    std::string exe_ini_path;
    std::string data_ini_path;
    std::string playlist_url;
    std::string audio_base_url;
    std::string heartbeat_url;
    std::string log_upload_url;
    std::string cache_dir;
    std::string media_dir;
    std::string log_dir;
    std::string station_id;
    std::string point_name;  // as the server named the point at the last accepted connect
    std::string player_password;
    std::string player_session_id;
    int32_t refresh_seconds = 300;
    int32_t heartbeat_seconds = 30;
    int32_t cleanup_unused_days = 20;
    uint64_t max_data_bytes = 10240ull * 1048576ull;
    LoudnessSettings loudness;

    // Never fails: every value falls back to its default. Creates the folders it names (the
    // updates folder only for an administrator), unless told not to.
    static AppConfig Load();
    static AppConfig Load(const ConfigEnvironment& env);

    std::string UpdatesDir() const;
    std::string CategoryDir(const std::string& category) const;
    std::string RuntimeStatusPath() const;
    // The playlist URL of today, or of tomorrow (today's local time plus exactly 24 hours).
    std::string PlaylistUrlForDate(bool tomorrow) const;
};

}  // namespace orv
