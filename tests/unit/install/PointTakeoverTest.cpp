// Installation takes over the point a user's window saved in that user's own data folder, in a
// temporary layout; the test's own uid stands for the user's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/AppConfig.h"
#include "core/Paths.h"
#include "helpers/TempDir.h"
#include "install/PointTakeover.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/SecretProtector.h"

namespace orv {
namespace {

using test::TempDir;

// Each test gets a fresh temporary root that holds both a user's data folder and the system data
// folder. The system INI and machine key sit at fixed paths under it.
class PointTakeoverTest : public ::testing::Test {
protected:
    // Only the folders are made here. Neither INI nor the machine key file exists when a test
    // starts.
    PointTakeoverTest() {
        EXPECT_TRUE(EnsureDirectoryTree(systemDir));
        EXPECT_TRUE(EnsureDirectoryTree(root / "etc/orvantis"));
    }

    // The point as the window saves it: its password protected with the key beside the INI.
    void SaveUserPoint(const std::string& password = "7654321") {
        ASSERT_TRUE(EnsureDirectoryTree(userDir));
        // The key path is derived from the user's folder, so the stored password can be read back
        // only with the user's development key, not the machine key.
        const auto stored = platform::ProtectSecret(platform::DevelopmentMachineKeyPath(userDir), password);
        ASSERT_TRUE(stored);
        // These are the point's fields plus one unrelated setting, system.autostart, which the
        // takeover must leave behind.
        for (const auto& [section, key, value] : std::vector<std::tuple<const char*, const char*, std::string>>{
                 {"playout", "station_id", "123456789"},
                 {"playout", "point_name", "Кофейня"},
                 {"network", "playlist_url", "https://point.example/api/playlists/{pointId}/{yyyyMMdd}.xml"},
                 {"network", "audio_base_url", "https://point.example/media/"},
                 {"network", "heartbeat_url", "https://point.example/api/player/heartbeat"},
                 {"playout", "player_password", *stored},
                 {"playout", "player_session_id", "SESSION-1"},
                 {"system", "autostart", "1"},
             }) {
            ASSERT_TRUE(platform::IniWriteString(userIni, section, key, value));
        }
        // As the player writes it, under umask 0002.
        ASSERT_EQ(::chmod(userIni.c_str(), 0664), 0);
    }

    // Defaulting to the test's own uid makes the ownership check match the files the test just
    // wrote. Passing another uid makes the same files look foreign.
    PointTakeover TakeOver(std::optional<uint32_t> uid = std::nullopt) {
        return TakeOverUserPoint(userDir, uid.value_or(::getuid()), systemIni, machineKey);
    }

    // The configuration the installed services load.
    AppConfig ServiceConfig() const {
        // The environment lookup always returns nothing, so no variable can redirect the paths.
        // With createFolders false, loading only reads and creates no folders.
        ConfigEnvironment env;
        env.exeDir = root / "opt/orvantis";
        env.commonDataDir = root / "var/lib";
        env.machineKeyPath = machineKey;
        env.getEnv = [](const char*) { return std::optional<std::string>(); };
        env.createFolders = false;
        return AppConfig::Load(env);
    }

    std::string SystemText() const { return FileExists(systemIni) ? test::ReadFileText(systemIni) : "(none)"; }

    TempDir root;
    // The first test pins this to home/shop/.local/share/Zentora/Orvantis under the root.
    const std::string userDir = UserFallbackDataDir(root / "home/shop");
    const std::string userIni = userDir + "/Orvantis.ini";
    const std::string systemDir = root / "var/lib/Zentora/Orvantis";
    const std::string systemIni = systemDir + "/Orvantis.ini";
    // The machine key lives outside the data folder, in the configuration folder made by the
    // constructor.
    const std::string machineKey = root / "etc/orvantis/machine.key";
};

// Exercises the whole successful path: a point saved by the window is copied into the system INI,
// and the services' configuration reads every field of it back.
TEST_F(PointTakeoverTest, PointPasswordSessionAndServerReachTheServicesUnderTheMachineKey) {
    SaveUserPoint();
    // This key is already in the system INI before the takeover, so the check at the end shows the
    // takeover adds to the file rather than replacing it.
    ASSERT_TRUE(platform::IniWriteString(systemIni, "storage", "note", "kept"));

    const PointTakeover taken = TakeOver();
    EXPECT_TRUE(taken.outcome.ok);
    EXPECT_EQ(taken.outcome.why, "");
    EXPECT_EQ(taken.pointId, "123456789");
    EXPECT_EQ(taken.from, userIni);
    EXPECT_EQ(userDir, root / "home/shop/.local/share/Zentora/Orvantis");

    const AppConfig services = ServiceConfig();
    // The services must resolve their INI to the very file the takeover wrote, or none of the
    // field checks below would prove anything.
    ASSERT_EQ(services.data_ini_path, systemIni);
    EXPECT_EQ(services.station_id, "123456789");
    EXPECT_EQ(services.point_name, "Кофейня");
    EXPECT_EQ(services.player_password, "7654321");
    EXPECT_EQ(services.player_session_id, "SESSION-1");
    EXPECT_EQ(services.playlist_url, "https://point.example/api/playlists/{pointId}/{yyyyMMdd}.xml");
    EXPECT_EQ(services.audio_base_url, "https://point.example/media/");
    EXPECT_EQ(services.heartbeat_url, "https://point.example/api/player/heartbeat");
    // Stored afresh: the user's key never protects what the services read.
    const std::string stored = platform::IniReadString(systemIni, "playout", "player_password").value_or("");
    EXPECT_EQ(platform::UnprotectSecret(machineKey, stored), "7654321");
    // The user's development key must fail on the stored value, which shows the password was
    // protected again rather than copied as it stood.
    EXPECT_FALSE(platform::UnprotectSecret(platform::DevelopmentMachineKeyPath(userDir), stored));
    EXPECT_EQ(platform::IniReadString(systemIni, "storage", "note"), "kept");
    // Autostart sat in the user's INI beside the point but does not belong to it, so the system
    // INI must not gain it.
    EXPECT_FALSE(platform::IniReadString(systemIni, "system", "autostart")) << "only the point is taken over";
}

// The user's INI holds only a station id and a plain password with no protection; this is enough
// to be taken over, and the password must not stay plain.
TEST_F(PointTakeoverTest, PasswordWrittenByHandIsStoredProtected) {
    ASSERT_TRUE(EnsureDirectoryTree(userDir));
    ASSERT_TRUE(platform::IniWriteString(userIni, "playout", "station_id", "123456789"));
    ASSERT_TRUE(platform::IniWriteString(userIni, "playout", "player_password", "7654321"));

    // A non-empty pointId is the signal that the takeover happened, even with the URLs and name
    // absent.
    EXPECT_EQ(TakeOver().pointId, "123456789");
    const std::string stored = platform::IniReadString(systemIni, "playout", "player_password").value_or("");
    // If the plain text had been copied over unchanged, this check would fail.
    EXPECT_NE(stored, "7654321");
    EXPECT_EQ(platform::UnprotectSecret(machineKey, stored), "7654321");
}

// Each of these cases must report ok with an empty reason and no point id. Having nothing to take
// is not an error, and the system INI must stay byte for byte as it was.
TEST_F(PointTakeoverTest, NothingToTakeLeavesTheSystemSettingsAsTheyAre) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"the system names a point already",
         [&] {
             SaveUserPoint();
             // Here the system already names a point, so the user's saved point must not overwrite
             // it, even though a valid one exists.
             ASSERT_TRUE(platform::IniWriteString(systemIni, "playout", "station_id", "987654321"));
             ASSERT_TRUE(platform::IniWriteString(systemIni, "playout", "player_password", "1111111"));
         }},
        {"the user saved nothing", [] {}},
        {"the user's INI names no point",
         [&] {
             ASSERT_TRUE(EnsureDirectoryTree(userDir));
             ASSERT_TRUE(platform::IniWriteString(userIni, "system", "autostart", "1"));
         }},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so the user's home and the system INI are cleared before
        // each one; otherwise one case would leak into the next.
        std::filesystem::remove_all(root / "home");
        std::filesystem::remove(systemIni);
        c.arrange();
        // SystemText gives "(none)" for a missing file, so "was absent and still is" also compares
        // equal.
        const std::string before = SystemText();
        const PointTakeover taken = TakeOver();
        EXPECT_EQ(taken.pointId, "") << c.what;
        EXPECT_TRUE(taken.outcome.ok) << c.what;
        EXPECT_EQ(taken.outcome.why, "") << c.what;
        EXPECT_EQ(SystemText(), before) << c.what;
    }
}

// Every case here is refused. The result is not ok, the reason names the offending file, and no
// system INI is created at all.
TEST_F(PointTakeoverTest, UserFilesThatAreLinksOrNotTheUsersAreRefused) {
    const std::string keyPath = platform::DevelopmentMachineKeyPath(userDir);
    // The file is renamed and a symlink to it is put in its place, so its content stays valid and
    // only being a link differs from the good case.
    const auto moveAside = [](const std::string& path) {
        std::filesystem::rename(path, path + ".real");
        std::filesystem::create_symlink(path + ".real", path);
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::optional<uint32_t> uid;
        std::string refusedFile;
    };
    const std::vector<Case> cases = {
        {"INI is a link", [&] { moveAside(userIni); }, std::nullopt, userIni},
        {"INI of another user", [] {}, ::getuid() + 1, userIni},
        {"INI that anyone may write", [&] { ::chmod(userIni.c_str(), 0666); }, std::nullopt, userIni},
        {"key is a link", [&] { moveAside(keyPath); }, std::nullopt, keyPath},
        {"key that the group may write", [&] { ::chmod(keyPath.c_str(), 0620); }, std::nullopt, keyPath},
    };
    // Each case rebuilds the user's point from scratch, because the arrange steps change modes and
    // links in place.
    for (const auto& c : cases) {
        std::filesystem::remove_all(root / "home");
        std::filesystem::remove(systemIni);
        // SaveUserPoint leaves the INI at 0664, and that is accepted. Contrast the 0666 case,
        // which is refused, and the key at 0620, which is refused for being group-writable.
        SaveUserPoint();
        c.arrange();
        const PointTakeover taken = TakeOver(c.uid);
        EXPECT_EQ(taken.pointId, "") << c.what;
        EXPECT_FALSE(taken.outcome.ok) << c.what;
        // The streamed reason is printed with the case name, so a mismatch shows which file the
        // code did blame.
        EXPECT_NE(taken.outcome.why.find(c.refusedFile), std::string::npos) << c.what << ": " << taken.outcome.why;
        EXPECT_FALSE(FileExists(systemIni)) << c.what;
    }
}

// A symlink is placed at the system INI's path, pointing at an unrelated file, before the takeover
// runs.
TEST_F(PointTakeoverTest, LinkPlantedAsTheSystemIniIsNeitherReadNorReplaced) {
    // Another member of the player's group could plant it: root must not copy what it names.
    SaveUserPoint();
    const std::string secret = root / "secret";
    test::WriteFile(secret, "[playout]\nprivate=1\n");
    std::filesystem::create_symlink(secret, systemIni);

    // The takeover fails and names the system INI. The link is left as a link, and the file it
    // points to keeps its exact content.
    const PointTakeover taken = TakeOver();
    EXPECT_EQ(taken.pointId, "");
    EXPECT_FALSE(taken.outcome.ok);
    EXPECT_NE(taken.outcome.why.find(systemIni), std::string::npos) << taken.outcome.why;
    EXPECT_TRUE(std::filesystem::is_symlink(systemIni));
    EXPECT_EQ(test::ReadFileText(secret), "[playout]\nprivate=1\n");
}

}  // namespace
}  // namespace orv
