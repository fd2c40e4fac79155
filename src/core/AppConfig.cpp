/*
 * Builds the player's configuration from two INI files: one beside the executable, and one in the
 * data folder that Load picks. The data folder comes from the executable INI's storage data_dir.
 * Failing that, it is the first usable of four candidates: the common data folder, ProgramData,
 * XDG_DATA_HOME or HOME/.local/share, then exe_dir/data. For network, identity and loudness keys
 * the data INI's value overrides the executable INI's, while intervals, size limit and folder
 * names come from the executable INI alone. Load then clamps values and, when createFolders is
 * set, makes the folders; the accessors derive paths and the dated playlist URL from the loaded
 * fields.
 */
#include "core/AppConfig.h"

#include <charconv>
#include <system_error>

#include "core/Paths.h"
#include "core/Text.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Process.h"
#include "platform/SecretProtector.h"

namespace orv {

namespace {

bool UsableDirectory(const std::string& dir, bool create) {
    // An existing folder is usable at once. Otherwise a creating run tries to make the tree, and a
    // look-only run merely checks that the nearest existing ancestor is writable, so both pick the
    // same folder.
    return platform::IsDirectory(dir) || (create ? EnsureDirectoryTree(dir) : CanEnsureDirectoryTree(dir));
}

std::string DefaultDataDir(const ConfigEnvironment& env) {
    if (!env.commonDataDir.empty()) {
        const std::string dir = PlayerFolderUnder(env.commonDataDir);
        if (UsableDirectory(dir, env.createFolders)) return dir;
    }
    if (const auto programData = env.getEnv("ProgramData"); programData && !programData->empty()) {
        const std::string dir = PlayerFolderUnder(*programData);
        if (UsableDirectory(dir, env.createFolders)) return dir;
    }
    std::optional<std::string> xdg = env.getEnv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when set, non-empty and absolute; otherwise HOME/.local/share is
    // used if HOME is absolute, e.g. XDG_DATA_HOME="share" with HOME="/home/p" gives
    // /home/p/.local/share, and with neither usable this candidate is skipped.
    if (!xdg || xdg->empty() || !IsAbsolutePath(*xdg)) {
        const auto home = env.getEnv("HOME");
        if (home && IsAbsolutePath(*home)) xdg = CombinePath(*home, ".local/share");
        else xdg.reset();
    }
    if (xdg) {
        const std::string dir = PlayerFolderUnder(*xdg);
        if (UsableDirectory(dir, env.createFolders)) return dir;
    }
    // Last resort, returned without checking or creating it.
    return CombinePath(env.exeDir, "data");
}

std::string ResolveUnder(const std::string& base, const std::string& value) {
    // An absolute value is kept; a relative one is joined, e.g. base /opt/p and "cache" give
    // /opt/p/cache.
    return IsAbsolutePath(value) ? value : CombinePath(base, value);
}

}  // namespace

// Appends two fixed nested folder levels to the base.
std::string PlayerFolderUnder(const std::string& base) { return CombinePath(CombinePath(base, "Zentora"), "Orvantis"); }

ConfigEnvironment ConfigEnvironment::System() {
    ConfigEnvironment env;
    env.exeDir = ExeDirectory();
    env.commonDataDir = "/var/lib";
    env.getEnv = [](const char* name) { return platform::GetEnv(name); };
    env.administrator = platform::IsAdministrator();
    // Installed (or root): root's folder; a user's development run keeps it in its data folder.
    if (env.administrator || platform::IsDirectory(kRootStateDir)) env.stateDir = kRootStateDir;
    return env;
}

AppConfig AppConfig::Load() { return Load(ConfigEnvironment::System()); }

// The data folder is settled before the data INI is read, because that INI lives inside it; a
// data_dir key there is therefore never consulted.
AppConfig AppConfig::Load(const ConfigEnvironment& env) {
    AppConfig c;
    c.exe_dir = env.exeDir;
    c.exe_ini_path = CombinePath(c.exe_dir, kIniFileName);
    const platform::IniDocument exeIni = platform::IniDocument::Load(c.exe_ini_path);

    const std::string dataDirValue = exeIni.Get("storage", "data_dir").value_or("");
    if (!dataDirValue.empty()) {
        c.data_dir = ResolveUnder(c.exe_dir, dataDirValue);
    } else {
        c.data_dir = DefaultDataDir(env);
    }
    c.data_ini_path = CombinePath(c.data_dir, kIniFileName);
    c.state_dir = env.stateDir.empty() ? c.data_dir : env.stateDir;
    const platform::IniDocument dataIni = platform::IniDocument::Load(c.data_ini_path);

    // The data folder's copy wins where it has the key, even empty.
    const auto layered = [&](const char* section, const char* key, const std::string& fallback) {
        if (auto v = dataIni.Get(section, key)) return *v;
        return exeIni.Get(section, key).value_or(fallback);
    };
    const auto exeOnlyInt = [&](const char* section, const char* key, int fallback) {
        const auto v = exeIni.Get(section, key);
        // Unparsable text falls back through ParseProfileInt; these keys are deliberately not read
        // from the data INI.
        return v ? platform::ParseProfileInt(*v, fallback) : fallback;
    };
    const std::string origin = kServerOrigin;

    c.playlist_url = layered("network", "playlist_url", origin + "/api/playlists/{pointId}/{yyyyMMdd}.xml");
    c.audio_base_url = EnsureTrailingSlash(layered("network", "audio_base_url", origin + "/media/"));
    c.heartbeat_url = layered("network", "heartbeat_url", origin + "/api/player/heartbeat");
    c.log_upload_url = layered("network", "log_upload_url", "");
    // With no explicit upload URL, the heartbeat path is replaced by the logs path, e.g.
    // origin/api/player/heartbeat becomes origin/api/player/logs.
    if (c.log_upload_url.empty() && !c.heartbeat_url.empty()) {
        c.log_upload_url = ReplaceAll(c.heartbeat_url, "/api/player/heartbeat", "/api/player/logs");
    }

    c.refresh_seconds = exeOnlyInt("network", "refresh_seconds", 300);
    c.heartbeat_seconds = exeOnlyInt("network", "heartbeat_seconds", 30);
    c.cleanup_unused_days = exeOnlyInt("storage", "cleanup_unused_days", 20);
    int maxDataMb = exeOnlyInt("storage", "max_data_mb", 10240);
    if (maxDataMb < 512) maxDataMb = 512;
    // The floor applies before the cast, so negatives never reach it; widening to 64 bits first
    // keeps the product exact, e.g. the default 10240 gives 10737418240 bytes, beyond int32.
    c.max_data_bytes = static_cast<uint64_t>(maxDataMb) * 1048576ull;

    // These are only names here; they are resolved against data_dir further down.
    const std::string cacheDir = exeIni.Get("storage", "cache_dir").value_or("cache");
    const std::string mediaDir = exeIni.Get("storage", "media_dir").value_or("");
    const std::string logDir = exeIni.Get("storage", "log_dir").value_or("logs");

    c.station_id = layered("playout", "station_id", "");
    c.point_name = layered("playout", "point_name", "");
    const std::string storedPassword = layered("playout", "player_password", "");
    c.player_session_id = layered("playout", "player_session_id", "");
    // An empty stored password leaves player_password empty. The key defaults to the machine key
    // derived from the data folder unless the environment names one.
    if (!storedPassword.empty()) {
        const std::string keyPath =
            env.machineKeyPath.empty() ? platform::MachineKeyPath(c.data_dir) : env.machineKeyPath;
        // A value that is not our protected form is a password written by hand.
        c.player_password = platform::UnprotectSecret(keyPath, storedPassword).value_or(storedPassword);
    }

    // A value that is no number, or out of range, keeps the default: a typo must not blast a shop.
    const auto layeredDb = [&](const char* key, double fallback, double low, double high) {
        std::string text = Trim(layered("playout", key, ""));
        // from_chars accepts no leading '+', so it is stripped to let "+3" parse as 3.
        if (!text.empty() && text[0] == '+') text.erase(0, 1);
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be consumed, so "3dB" keeps the fallback; the negated range test
        // also rejects NaN, and "20" for an offset falls outside -12..12.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high)) {
            return fallback;
        }
        return value;
    };
    LoudnessSettings& loud = c.loudness;
    const std::string normalise = ToLower(Trim(layered("playout", "loudness_normalization", "1")));
    // Only the four off words disable it; "yes", "2" or an empty value in the data INI all enable
    // it.
    loud.enabled = normalise != "0" && normalise != "off" && normalise != "false" && normalise != "no";
    loud.targetLufs = layeredDb("loudness_target_lufs", loud.targetLufs, -40.0, -5.0);
    loud.offsetMusicDb = layeredDb("loudness_offset_music", loud.offsetMusicDb, -12.0, 12.0);
    loud.offsetAdDb = layeredDb("loudness_offset_ad", loud.offsetAdDb, -12.0, 12.0);
    loud.offsetContentDb = layeredDb("loudness_offset_content", loud.offsetContentDb, -12.0, 12.0);
    // The fallback plays unmeasured files, with no peak known to hold it: it never lifts.
    loud.fallbackGainDb = layeredDb("loudness_fallback_gain_db", loud.fallbackGainDb, -12.0, 0.0);

    c.cache_dir = ResolveUnder(c.data_dir, cacheDir);
    // No media_dir means media lives directly in the data folder.
    c.media_dir = mediaDir.empty() ? c.data_dir : ResolveUnder(c.data_dir, mediaDir);
    c.log_dir = ResolveUnder(c.data_dir, logDir);

    if (c.refresh_seconds < 30) c.refresh_seconds = 30;
    if (c.heartbeat_seconds < 10) c.heartbeat_seconds = 10;
    // Floors come after parsing, e.g. refresh_seconds=5 becomes 30; a non-positive cleanup age
    // returns to the default rather than to a floor.
    if (c.cleanup_unused_days <= 0) c.cleanup_unused_days = 20;

    if (!env.createFolders) return c;
    for (const std::string& dir : {c.data_dir, c.cache_dir, c.media_dir, c.CategoryDir("music"), c.CategoryDir("ad"),
                                   c.CategoryDir("content")}) {
        // Creation failures are ignored here; later users of the folders meet them.
        EnsureDirectoryTree(dir);
    }
    // Updates are root's alone: a folder others could write would let them stage code that
    // root runs. Other processes leave it to root.
    if (env.administrator && !platform::LinkStat(c.state_dir)) platform::MakeOwnerOnlyDirectory(c.state_dir);
    // LinkStat does not follow links, so any existing entry, a link included, is left untouched;
    // state_dir is made first because UpdatesDir lies inside it.
    if (env.administrator && !platform::LinkStat(c.UpdatesDir())) platform::MakeOwnerOnlyDirectory(c.UpdatesDir());
    EnsureDirectoryTree(c.log_dir);
    return c;
}

// A default-constructed AppConfig has an empty state_dir, hence the data folder fallback.
std::string AppConfig::UpdatesDir() const { return CombinePath(state_dir.empty() ? data_dir : state_dir, "updates"); }

std::string AppConfig::CategoryDir(const std::string& category) const {
    // Lowercasing maps "Music" and "music" to the same folder.
    return CombinePath(media_dir, ToLower(category));
}

std::string AppConfig::RuntimeStatusPath() const { return CombinePath(cache_dir, kRuntimeStatusFileName); }

std::string AppConfig::PlaylistUrlForDate(bool tomorrow) const {
    platform::DateTime date = platform::CurrentClock().LocalNow();
    // Tomorrow is now plus 86400000 ms in local time.
    if (tomorrow) date = platform::AddMilliseconds(date, 86400000);
    std::string url = ReplaceAll(playlist_url, "{yyyyMMdd}", FormatDateToken(date, "yyyyMMdd"));
    url = ReplaceAll(std::move(url), "{yyyy-MM-dd}", FormatDateToken(date, "yyyy-MM-dd"));
    url = ReplaceAll(std::move(url), "{ddMMyyyy}", FormatDateToken(date, "ddMMyyyy"));
    // station_id is substituted last, so date tokens inside it stay literal; with station 42, the
    // default path becomes /api/playlists/42/ followed by the eight-digit date and .xml.
    return ReplaceAll(std::move(url), "{pointId}", station_id);
}

}  // namespace orv
