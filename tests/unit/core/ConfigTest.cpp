/*
 * Drives AppConfig::Load against a private temporary machine and checks where each setting comes
 * from: the INI next to the executable, the INI in the data folder, or a built-in default. The
 * fixture points a ConfigEnvironment at folders below a TempDir and answers environment lookups
 * from the vars map. A test can therefore change vars or env between Load calls, and each call
 * sees the current state. The tests cover the data folder's fallback order, which keys each INI
 * may set, number clamping, loudness ranges, derived URLs, password unprotection, date
 * placeholders and damaged files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "core/AppConfig.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "helpers/ManualClock.h"
#include "platform/SecretProtector.h"

namespace orv {
namespace {

using test::TempDir;
using test::WriteFile;

// A machine of its own: executable folder, shared data folder, environment and key file.
class ConfigTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so tmp exists before SetUp runs. Only the executable
    // folder is made here; the common data folder is left absent so tests can see whether Load
    // creates it.
    void SetUp() override {
        exeDir = tmp / "exe";
        platform::MakeDirectory(exeDir);
        env.exeDir = exeDir;
        env.commonDataDir = tmp / "common";
        env.machineKeyPath = tmp / "machine.key";
        // The lambda captures this and reads vars on each call, so entries a test adds after SetUp
        // still reach later Load calls. A name not in the map reads as unset.
        env.getEnv = [this](const char* name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }

    // The default data folder is the common data folder plus fixed vendor and product folder
    // names. Tests compare against it whenever no fallback applies.
    std::string DataDir() const { return tmp / "common/Zentora/Orvantis"; }
    void WriteExeIni(const std::string& text) { WriteFile(exeDir + "/Orvantis.ini", text); }
    void WriteDataIni(const std::string& text) { WriteFile(DataDir() + "/Orvantis.ini", text); }

    TempDir tmp;
    std::string exeDir;
    std::map<std::string, std::string> vars;
    ConfigEnvironment env;
};

TEST_F(ConfigTest, DefaultsWithoutAnyIni) {
    const AppConfig c = AppConfig::Load(env);
    EXPECT_EQ(c.exe_dir, exeDir);
    EXPECT_EQ(c.exe_ini_path, exeDir + "/Orvantis.ini");
    EXPECT_EQ(c.data_dir, DataDir());
    EXPECT_EQ(c.data_ini_path, DataDir() + "/Orvantis.ini");
    const std::string origin = kServerOrigin;
    EXPECT_EQ(c.playlist_url, origin + "/api/playlists/{pointId}/{yyyyMMdd}.xml");
    EXPECT_EQ(c.audio_base_url, origin + "/media/");
    EXPECT_EQ(c.heartbeat_url, origin + "/api/player/heartbeat");
    EXPECT_EQ(c.log_upload_url, origin + "/api/player/logs");
    EXPECT_EQ(c.cache_dir, DataDir() + "/cache");
    // With no media_dir key, media lives in the data folder itself, not in a subfolder.
    EXPECT_EQ(c.media_dir, DataDir());
    EXPECT_EQ(c.log_dir, DataDir() + "/logs");
    EXPECT_EQ(c.station_id, "");
    EXPECT_EQ(c.player_password, "");
    EXPECT_EQ(c.player_session_id, "");
    EXPECT_EQ(c.refresh_seconds, 300);
    EXPECT_EQ(c.heartbeat_seconds, 30);
    EXPECT_EQ(c.cleanup_unused_days, 20);
    // 10240 MiB, that is 10 GiB, when max_data_mb is absent.
    EXPECT_EQ(c.max_data_bytes, 10240ull * 1048576ull);
    EXPECT_EQ(c.UpdatesDir(), DataDir() + "/updates");
    // The category name is lowercased, so Music maps to the music folder.
    EXPECT_EQ(c.CategoryDir("Music"), DataDir() + "/music");
    EXPECT_EQ(c.RuntimeStatusPath(), DataDir() + "/cache/runtime_status.ini");
}

TEST_F(ConfigTest, CreatesEveryFolderItNames) {
    // Relative cache_dir and media_dir are joined to the data folder; an absolute log_dir is used
    // as written.
    WriteExeIni("[storage]\ncache_dir=c1\nmedia_dir=m1\nlog_dir=" + tmp / "elsewhere/logs" + "\n");
    const AppConfig c = AppConfig::Load(env);
    EXPECT_EQ(c.cache_dir, DataDir() + "/c1");
    EXPECT_EQ(c.media_dir, DataDir() + "/m1");
    EXPECT_EQ(c.log_dir, tmp / "elsewhere/logs");
    // A single Load call must have created the data, cache, media and log folders and the music,
    // ad and content folders.
    for (const std::string& dir : {c.data_dir, c.cache_dir, c.media_dir, c.CategoryDir("music"),
                                   c.CategoryDir("ad"), c.CategoryDir("content"), c.log_dir}) {
        EXPECT_TRUE(platform::IsDirectory(dir)) << dir;
    }
}

// The data folder is group-writable and setgid, and every process creates with umask 0002; the
// updates folder is made by the administrator alone, for itself alone.
TEST_F(ConfigTest, OnlyTheAdministratorMakesTheUpdatesFolderForItselfAlone) {
    platform::MakeDirectory(tmp / "common");
    platform::MakeDirectory(tmp / "common/Zentora");
    platform::MakeDirectory(DataDir());
    // 02775 makes the folder group-writable and sets the setgid bit, which folders created below
    // it would normally inherit.
    ASSERT_EQ(::chmod(DataDir().c_str(), 02775), 0);
    const mode_t previous = ::umask(0002);
    env.administrator = false;
    const AppConfig user = AppConfig::Load(env);
    // A Load that is not run as administrator must not create the updates folder at all.
    EXPECT_FALSE(platform::LinkStat(user.UpdatesDir()));

    env.administrator = true;
    const AppConfig admin = AppConfig::Load(env);
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(admin.UpdatesDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The 07777 mask keeps the setgid bit. So 0755 means neither the 0002 umask (which would give
    // 0775) nor the parent's setgid bit reached the folder.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << std::oct << (st.st_mode & 07777);
    // Owner and group must be the running process's own, not a group handed down from the setgid
    // parent.
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, ::getegid());
}

// A tool that only looks creates nothing, and names the data folder the player would make.
TEST_F(ConfigTest, LoadingWithoutCreatingLeavesTheDiskAlone) {
    // With createFolders off, Load still works out the data folder but must make nothing on disk.
    env.createFolders = false;
    env.administrator = true;
    const AppConfig c = AppConfig::Load(env);
    EXPECT_EQ(c.data_dir, DataDir());
    EXPECT_FALSE(platform::LinkStat(tmp / "common"));

    // Where nothing can be made, the fallbacks are judged the same way.
    WriteFile(tmp / "blocked", "x");
    env.commonDataDir = tmp / "blocked";
    vars["HOME"] = tmp / "home";
    // The blocked common folder is passed over and the HOME path is chosen even though it does not
    // exist yet. A folder counts as usable if it could be made, and judging that creates nothing.
    EXPECT_EQ(AppConfig::Load(env).data_dir, tmp / "home/.local/share/Zentora/Orvantis");
    EXPECT_FALSE(platform::LinkStat(tmp / "home"));
}

TEST_F(ConfigTest, DataDirFallsBackThroughProgramDataAndXdgToExeFolder) {
    // A regular file where the shared folder should be: nothing can be created below it.
    WriteFile(tmp / "blocked", "x");
    // vars is still empty here, so the last resort is taken: a data folder beside the executable.
    env.commonDataDir = tmp / "blocked";

    EXPECT_EQ(AppConfig::Load(env).data_dir, exeDir + "/data");

    // vars keeps every entry, so each step adds a higher-priority source. HOME comes first, then
    // XDG_DATA_HOME overrides it, then ProgramData overrides both.
    vars["HOME"] = tmp / "home";
    EXPECT_EQ(AppConfig::Load(env).data_dir, tmp / "home/.local/share/Zentora/Orvantis");

    vars["XDG_DATA_HOME"] = tmp / "xdg";
    EXPECT_EQ(AppConfig::Load(env).data_dir, tmp / "xdg/Zentora/Orvantis");

    vars["ProgramData"] = tmp / "pd";
    EXPECT_EQ(AppConfig::Load(env).data_dir, tmp / "pd/Zentora/Orvantis");
}

TEST_F(ConfigTest, NoUsableFolderAnywhereGivesExeDataLayout) {
    WriteFile(tmp / "blocked", "x");
    env.commonDataDir = tmp / "blocked";
    vars["ProgramData"] = tmp / "blocked";
    // A relative XDG_DATA_HOME is ignored rather than resolved, and every blocked path is passed
    // over.
    vars["XDG_DATA_HOME"] = "relative/ignored";
    vars["HOME"] = tmp / "blocked";
    const AppConfig c = AppConfig::Load(env);
    // Every derived folder then follows the data folder beside the executable.
    EXPECT_EQ(c.data_dir, exeDir + "/data");
    EXPECT_EQ(c.cache_dir, exeDir + "/data/cache");
    EXPECT_EQ(c.log_dir, exeDir + "/data/logs");
    EXPECT_EQ(c.media_dir, exeDir + "/data");
}

TEST_F(ConfigTest, DataDirComesOnlyFromTheExecutableIni) {
    // A relative data_dir is joined to the executable folder.
    WriteExeIni("[storage]\ndata_dir=mydata\n");
    // The default data folder's INI cannot move the data folder.
    WriteDataIni("[storage]\ndata_dir=" + tmp / "other" + "\n");
    EXPECT_EQ(AppConfig::Load(env).data_dir, exeDir + "/mydata");

    WriteExeIni("[storage]\ndata_dir=" + tmp / "abs" + "\n");
    const AppConfig c = AppConfig::Load(env);
    EXPECT_EQ(c.data_dir, tmp / "abs");
    // The data INI's own path moves with the data folder.
    EXPECT_EQ(c.data_ini_path, tmp / "abs/Orvantis.ini");
}

TEST_F(ConfigTest, LayeredKeysPreferTheDataIniEvenWhenEmpty) {
    WriteExeIni(
        "[playout]\nstation_id=111111111\nplayer_session_id=exe-session\n"
        "[network]\nplaylist_url=http://exe/{pointId}\nheartbeat_url=http://exe/api/player/heartbeat\n");
    // Section and key names match without regard to case, so [PLAYOUT] and Station_ID still
    // override the executable INI's station_id.
    WriteDataIni("[PLAYOUT]\nStation_ID=\n[network]\nplaylist_url=http://data/{pointId}\n");
    const AppConfig c = AppConfig::Load(env);
    EXPECT_EQ(c.station_id, "");  // present but empty in the data INI wins
    // Keys the data INI lacks fall back to the executable INI.
    EXPECT_EQ(c.player_session_id, "exe-session");
    EXPECT_EQ(c.playlist_url, "http://data/{pointId}");
    EXPECT_EQ(c.heartbeat_url, "http://exe/api/player/heartbeat");
    // No INI sets log_upload_url. It is derived from the executable INI's heartbeat URL by
    // replacing the trailing heartbeat with logs.
    EXPECT_EQ(c.log_upload_url, "http://exe/api/player/logs");
}

TEST_F(ConfigTest, StationIdOnlyNextToTheExecutableIsUsed) {
    WriteExeIni("[playout]\nstation_id=123456789\n");
    WriteDataIni("[playout]\nplayer_session_id=s\n");
    // A data INI without station_id leaves the executable INI's value in place.
    EXPECT_EQ(AppConfig::Load(env).station_id, "123456789");
}

TEST_F(ConfigTest, ExecutableOnlyKeysIgnoreTheDataIni) {
    WriteDataIni(
        "[network]\nrefresh_seconds=45\nheartbeat_seconds=15\n"
        "[storage]\ncleanup_unused_days=3\nmax_data_mb=2048\ncache_dir=dc\nmedia_dir=dm\nlog_dir=dl\n");
    const AppConfig c = AppConfig::Load(env);
    // Each of these keys is read from the executable INI only, so every value here is its default.
    EXPECT_EQ(c.refresh_seconds, 300);
    EXPECT_EQ(c.heartbeat_seconds, 30);
    EXPECT_EQ(c.cleanup_unused_days, 20);
    EXPECT_EQ(c.max_data_bytes, 10240ull * 1048576ull);
    EXPECT_EQ(c.cache_dir, DataDir() + "/cache");
    EXPECT_EQ(c.media_dir, DataDir());
    EXPECT_EQ(c.log_dir, DataDir() + "/logs");
}

TEST_F(ConfigTest, IntegerClamps) {
    struct Case {
        const char* ini;
        int refresh, heartbeat, cleanup;
        uint64_t maxBytes;
    };
    // The first case shows the bounds. Refresh below 30 rises to 30, heartbeat below 10 rises to
    // 10, and max_data_mb below 512 rises to 512 MiB (536870912 bytes). cleanup_unused_days below
    // 1 does not rise but falls back to 20.
    const Case cases[] = {
        {"refresh_seconds=5\nheartbeat_seconds=9\n[storage]\ncleanup_unused_days=0\nmax_data_mb=100\n", 30, 10, 20,
         536870912ull},
        {"refresh_seconds=30\nheartbeat_seconds=10\n[storage]\ncleanup_unused_days=1\nmax_data_mb=10240\n", 30, 10, 1,
         10737418240ull},
        {"refresh_seconds=-100\nheartbeat_seconds=abc\n[storage]\ncleanup_unused_days=-5\nmax_data_mb=-1\n", 30, 10,
         20, 536870912ull},
        {"refresh_seconds= 31 seconds\nheartbeat_seconds=\n[storage]\ncleanup_unused_days=7x\nmax_data_mb=513\n", 31,
         30, 7, 513ull * 1048576ull},
        // Past 32 bits: wraps as the profile reader does, then the clamps still hold.
        {"refresh_seconds=4294967295\nheartbeat_seconds=99999999999999999999\n[storage]\n"
         "cleanup_unused_days=4294967296\nmax_data_mb=2147483647\n",
         30, 1661992959, 20, 2147483647ull * 1048576ull},
    };
    // Text after leading digits is dropped (31 seconds gives 31, 7x gives 7), and a value with no
    // digits gives the minimum (abc gives 10). An empty value counts as absent, so heartbeat keeps
    // 30. In the last case 4294967295 wraps to -1 and 4294967296 to 0, so both fall to their
    // minimum or default.
    for (const Case& tc : cases) {
        WriteExeIni(std::string("[network]\n") + tc.ini);
        const AppConfig c = AppConfig::Load(env);
        EXPECT_EQ(c.refresh_seconds, tc.refresh) << tc.ini;
        EXPECT_EQ(c.cleanup_unused_days, tc.cleanup) << tc.ini;
        EXPECT_EQ(c.max_data_bytes, tc.maxBytes) << tc.ini;
        EXPECT_EQ(c.heartbeat_seconds, tc.heartbeat) << tc.ini;
    }
}

TEST_F(ConfigTest, LoudnessKeysWithTheirRanges) {
    struct Case {
        const char* ini;
        bool enabled;
        double target, music, ad, content, fallback;
    };
    // The empty case gives the defaults: normalization on, a -18 LUFS target, and 0 dB for every
    // offset and the fallback gain.
    const Case cases[] = {
        {"", true, -18, 0, 0, 0, 0},
        {"loudness_normalization=0\nloudness_target_lufs=-23\nloudness_offset_music=-1.5\nloudness_offset_ad=+3\n"
         "loudness_offset_content=2\nloudness_fallback_gain_db=-6\n",
         false, -23, -1.5, 3, 2, -6},
        // Out of range, or no number: the default, never a surprise at the shop.
        {"loudness_normalization=1\nloudness_target_lufs=0\nloudness_offset_music=13\nloudness_offset_ad=-3 dB\n"
         "loudness_offset_content=nan\nloudness_fallback_gain_db=\n",
         true, -18, 0, 0, 0, 0},
        {"loudness_target_lufs= -14 \nloudness_offset_ad=-12\nloudness_fallback_gain_db=-12\n", true, -14, 0, -12, 0, -12},
        // The fallback never lifts: an unmeasured file has no peak to hold it.
        {"loudness_fallback_gain_db=3\n", true, -18, 0, 0, 0, 0},
        // Off as people write it.
        {"loudness_normalization=off\n", false, -18, 0, 0, 0, 0},
        {"loudness_normalization= False \n", false, -18, 0, 0, 0, 0},
        {"loudness_normalization=no\n", false, -18, 0, 0, 0, 0},
        {"loudness_normalization=on\n", true, -18, 0, 0, 0, 0},
    };
    // Unlike the integer keys, a number followed by text (-3 dB), nan or an empty value is
    // rejected whole and the default kept. Surrounding spaces are trimmed. The value -12 is
    // accepted for an offset and for the fallback gain, while an offset of 13 and a target of 0
    // are out of range. off, False and no disable normalization, and on enables it.
    for (const Case& tc : cases) {
        WriteExeIni(std::string("[playout]\n") + tc.ini);
        const LoudnessSettings l = AppConfig::Load(env).loudness;
        EXPECT_EQ(l.enabled, tc.enabled) << tc.ini;
        EXPECT_DOUBLE_EQ(l.targetLufs, tc.target) << tc.ini;
        EXPECT_DOUBLE_EQ(l.offsetMusicDb, tc.music) << tc.ini;
        EXPECT_DOUBLE_EQ(l.offsetAdDb, tc.ad) << tc.ini;
        EXPECT_DOUBLE_EQ(l.offsetContentDb, tc.content) << tc.ini;
        EXPECT_DOUBLE_EQ(l.fallbackGainDb, tc.fallback) << tc.ini;
    }
    // The data folder's copy wins, as for the other playout keys.
    WriteExeIni("[playout]\nloudness_target_lufs=-20\n");
    WriteDataIni("[playout]\nloudness_target_lufs=-16\n");
    EXPECT_DOUBLE_EQ(AppConfig::Load(env).loudness.targetLufs, -16);
}

TEST_F(ConfigTest, AudioBaseUrlAndLogUploadUrl) {
    struct Case {
        const char* ini;
        const char* audio;
        const char* logs;
    };
    // A missing trailing slash is added to audio_base_url, and an empty one stays empty. A
    // trailing backslash is kept with no slash added. The log URL replaces a trailing heartbeat
    // with logs and takes a heartbeat URL without that ending unchanged. An empty heartbeat URL
    // gives an empty log URL, and an explicit log_upload_url wins.
    const Case cases[] = {
        {"audio_base_url=http://h/media\nheartbeat_url=http://h/api/player/heartbeat\n", "http://h/media/",
         "http://h/api/player/logs"},
        {"audio_base_url=\nheartbeat_url=http://h/beat\n", "", "http://h/beat"},
        {"audio_base_url=http://h/m\\\nheartbeat_url=\n", "http://h/m\\", ""},
        {"heartbeat_url=http://h/api/player/heartbeat\nlog_upload_url=http://up/x\n", nullptr, "http://up/x"},
    };
    for (const Case& tc : cases) {
        WriteExeIni(std::string("[network]\n") + tc.ini);
        const AppConfig c = AppConfig::Load(env);
        // A null audio value means the case does not check audio_base_url.
        if (tc.audio) {
            EXPECT_EQ(c.audio_base_url, tc.audio) << tc.ini;
        }
        EXPECT_EQ(c.log_upload_url, tc.logs) << tc.ini;
    }
}

TEST_F(ConfigTest, PasswordProtectedOrPlain) {
    // ProtectSecret ties the stored text to the key file at machineKeyPath, and the plain password
    // must not appear in it.
    const auto stored = platform::ProtectSecret(env.machineKeyPath, "1234567");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("1234567"), std::string::npos);

    WriteDataIni("[playout]\nplayer_password=" + *stored + "\n");
    // Load turns the protected value back into the password using the same key file.
    EXPECT_EQ(AppConfig::Load(env).player_password, "1234567");

    // Written by hand: used as it is.
    WriteDataIni("[playout]\nplayer_password=7654321\n");
    EXPECT_EQ(AppConfig::Load(env).player_password, "7654321");

    // Protected on another machine: not ours, so it is taken as it stands.
    TempDir other;
    const auto foreign = platform::ProtectSecret(other / "machine.key", "1111111");
    ASSERT_TRUE(foreign);
    WriteDataIni("[playout]\nplayer_password=" + *foreign + "\n");
    // A value protected with another key file is returned verbatim, not as its plain text.
    EXPECT_EQ(AppConfig::Load(env).player_password, *foreign);
}

TEST_F(ConfigTest, PlaylistUrlForDateReplacesEveryPlaceholder) {
    WriteExeIni(
        "[network]\nplaylist_url=http://h/{pointId}/{yyyyMMdd}/{yyyyMMdd}/{yyyy-MM-dd}/{ddMMyyyy}.xml\n"
        "[playout]\nstation_id=123456789\n");
    AppConfig c = AppConfig::Load(env);

    // This is the last millisecond of a year, so asking for the next day crosses into a new year.
    ManualClock clock(platform::DateTime{2026, 12, 31, 23, 59, 59, 999});
    platform::ScopedClock scoped(clock);
    EXPECT_EQ(c.PlaylistUrlForDate(false), "http://h/123456789/20261231/20261231/2026-12-31/31122026.xml");
    // Each placeholder is replaced wherever it occurs, including the repeated yyyyMMdd.
    EXPECT_EQ(c.PlaylistUrlForDate(true), "http://h/123456789/20270101/20270101/2027-01-01/01012027.xml");

    clock.SetLocal(platform::DateTime{2028, 2, 28, 0, 0, 0, 0});
    // 2028 is a leap year, so the day after 28 February is the 29th.
    EXPECT_EQ(c.PlaylistUrlForDate(true), "http://h/123456789/20280229/20280229/2028-02-29/29022028.xml");

    c.playlist_url = "http://h/static.xml";
    // A URL without placeholders is returned as it is.
    EXPECT_EQ(c.PlaylistUrlForDate(true), "http://h/static.xml");
}

TEST_F(ConfigTest, BadIniFilesNeverBreakLoading) {
    struct Case {
        const char* name;
        std::string text;
        std::string stationId;
    };
    // The embedded NUL ends the value, so only 12 is read as station_id.
    const char nul[] = "[playout]\nstation_id=12\0" "34\n";
    std::string garbage;
    // This builds 64 KiB of binary bytes; loading them must keep the defaults and find no
    // station_id.
    for (unsigned i = 0; i < 65536; ++i) garbage.push_back(static_cast<char>((i * 7919u) % 256u));
    std::string manySections;
    for (int i = 0; i < 100000; ++i) manySections += "[s" + std::to_string(i) + "]\nk=v\n";
    manySections += "[playout]\nstation_id=123456789\n";
    // None of these may stop loading. 100000 sections before [playout] must not hide its key,
    // broken headers and empty keys are skipped, and a 100000-character value is cut to 2047
    // characters.
    const Case cases[] = {
        {"binary", garbage, ""},
        {"many sections", manySections, "123456789"},
        {"unterminated", "[playout\nstation_id=1\n[network\n=\n==\n[]\n", ""},
        {"nul bytes", std::string(nul, sizeof nul - 1), "12"},
        {"long value", "[playout]\nstation_id=" + std::string(100000, '9') + "\n", std::string(2047, '9')},
    };
    for (const Case& tc : cases) {
        WriteExeIni(tc.text);
        const AppConfig c = AppConfig::Load(env);
        EXPECT_EQ(c.refresh_seconds, 300) << tc.name;
        EXPECT_EQ(c.data_dir, DataDir()) << tc.name;
        EXPECT_EQ(c.station_id, tc.stationId) << tc.name;
    }
}

TEST_F(ConfigTest, HugeIniIsNotRead) {
    // Past the reader's size limit the file counts as missing, defaults apply.
    std::string big = "[network]\nrefresh_seconds=600\n";
    // About 20 MiB of filler puts the file past the reader's size limit, so refresh_seconds=600 is
    // never seen.
    big.append(20u * 1024 * 1024, ';');
    WriteExeIni(big);
    EXPECT_EQ(AppConfig::Load(env).refresh_seconds, 300);
}

}  // namespace
}  // namespace orv
