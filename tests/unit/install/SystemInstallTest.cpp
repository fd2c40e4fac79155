// What installation sets up around the services, in a temporary root that the test owns: the
// group and user steps go to a fake, the folders, key and files are real.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/AppConfig.h"
#include "core/Paths.h"
#include "helpers/TempDir.h"
#include "install/ServiceUnits.h"
#include "install/SystemInstall.h"
#include "platform/FileSystem.h"
#include "platform/SecretProtector.h"

namespace orv {
namespace {

using test::TempDir;

// The fake records every account call instead of changing the system. It returns the configured
// gid and userMade, and always succeeds in adding a user to a group.
class FakeAccounts final : public platform::SystemAccounts {
public:
    std::optional<uint32_t> EnsureSystemGroup(const std::string& name) override {
        ensured.push_back(name);
        return gid;
    }
    bool AddUserToGroup(uint32_t uid, const std::string& group) override {
        added.emplace_back(uid, group);
        return true;
    }
    bool EnsureSystemUser(const std::string& name, const std::string& group, const std::string& extraGroup) override {
        users.push_back({name, group, extraGroup});
        return userMade;
    }

    // This defaults to the test's own group, so installation can give files that group without
    // root.
    std::optional<uint32_t> gid = ::getgid();
    std::vector<std::string> ensured;
    std::vector<std::pair<uint32_t, std::string>> added;
    bool userMade = true;
    std::vector<std::vector<std::string>> users;  // name, its group, the extra group
};

// Uses lstat, so a symlink is reported as itself rather than as its target. A failed call is
// recorded as a test failure and returns a zeroed stat.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Masking with 07777 keeps the setuid, setgid and sticky bits with the permissions and drops the
// file type, so results compare directly with values like 02775.
uint32_t ModeOf(const std::string& path) { return StatOf(path).st_mode & 07777; }

// Every install path sits under the temporary root, with the test's own uid and gid as owner, so
// PrepareSystem runs without root.
class SystemInstallTest : public ::testing::Test {
protected:
    SystemInstallTest() {
        layout.configDir = root / "etc/orvantis";
        layout.machineKey = root / "etc/orvantis/machine.key";
        layout.tmpfilesEntry = root / "etc/tmpfiles.d/orvantis.conf";
        layout.runDir = root / "run/orvantis";
        layout.programDir = root / "opt/orvantis";
        layout.polkitRule = root / "etc/polkit-1/rules.d/50-orvantis.rules";
        layout.madeFolders = root / "etc/orvantis/made-folders";
        layout.icon = root / "usr/local/share/icons/hicolor/scalable/apps/orvantis.svg";
        layout.ownerUid = ::getuid();
        layout.ownerGid = ::getgid();

        // Loading here does create the data folders, as the link test shows by removing the cache
        // folder this load made. The data folder resolves under var/lib of the root.
        ConfigEnvironment env;
        env.exeDir = layout.programDir;
        env.commonDataDir = root / "var/lib";
        env.getEnv = [](const char*) { return std::optional<std::string>(); };
        config = AppConfig::Load(env);
    }

    // With no invoking user, nobody is added to the group; passing one adds that uid.
    Outcome Prepare(std::optional<uint32_t> invokingUser = std::nullopt) {
        return PrepareSystem(layout, accounts, DataFoldersOf(config), invokingUser);
    }

    TempDir root;
    InstallLayout layout;
    AppConfig config;
    FakeAccounts accounts;
};

// Preparing with user 1234 ensures the group once, adds that user to it, and creates the headless
// user in the groups orvantis and audio.
TEST_F(SystemInstallTest, SharedFoldersGoToThePlayerGroupAndTheRestToRoot) {
    ASSERT_TRUE(Prepare(1234).ok);
    EXPECT_EQ(accounts.ensured, std::vector<std::string>{"orvantis"});
    EXPECT_EQ(accounts.added, (std::vector<std::pair<uint32_t, std::string>>{{1234, "orvantis"}}));
    // The headless agent's user, in the player's group and the sound devices' group.
    EXPECT_EQ(accounts.users, (std::vector<std::vector<std::string>>{{"orvantis", "orvantis", "audio"}}));

    const std::string data = root / "var/lib/Zentora/Orvantis";
    ASSERT_EQ(config.data_dir, data);
    // Modes of 02775 make the shared folders group-writable and setgid, so new files inherit the
    // group. 0755 keeps updates and configuration root's alone, 0640 lets only the group read the
    // key, and 02770 keeps the run folder closed to others.
    const std::map<std::string, uint32_t> modes = {
        {data, 02775},
        {data + "/cache", 02775},
        {data + "/logs", 02775},
        {data + "/music", 02775},
        {data + "/ad", 02775},
        {data + "/content", 02775},
        // Inside a setgid folder, yet root's alone: only root stages updates.
        {data + "/updates", 0755},
        {layout.configDir, 0755},
        {layout.machineKey, 0640},
        {layout.tmpfilesEntry, 0644},
        {layout.runDir, 02770},
        {layout.polkitRule, 0644},
        {layout.icon, 0644},
    };
    for (const auto& [path, mode] : modes) {
        EXPECT_EQ(ModeOf(path), mode) << path;
        EXPECT_EQ(StatOf(path).st_uid, layout.ownerUid) << path;
    }
    // The key belongs to the player group, so group members can read it through the 0640 mode, and
    // it holds 32 bytes.
    EXPECT_EQ(StatOf(layout.machineKey).st_gid, *accounts.gid);
    EXPECT_EQ(StatOf(layout.machineKey).st_size, 32);
    EXPECT_EQ(test::ReadFileText(layout.tmpfilesEntry), std::string(TmpfilesEntryText()));
    EXPECT_EQ(test::ReadFileText(layout.polkitRule), std::string(PolkitRulesText()));
    EXPECT_EQ(test::ReadFileText(layout.icon), std::string(IconSvgText()));
    EXPECT_NE(std::string(IconSvgText()).find("<svg"), std::string::npos);
}

// Without an invoking user the group is still ensured, but no one is added to it.
TEST_F(SystemInstallTest, WithoutAnInvokingUserNobodyIsAdded) {
    ASSERT_TRUE(Prepare().ok);
    EXPECT_TRUE(accounts.added.empty());
}

// A failed headless-user creation ends preparation with a reason naming the user, before the
// machine key or run folder is made.
TEST_F(SystemInstallTest, HeadlessUserThatCannotBeMadeStopsTheInstallationBeforeTheFolders) {
    accounts.userMade = false;
    const Outcome prepared = Prepare(1234);
    EXPECT_FALSE(prepared.ok);
    EXPECT_NE(prepared.why.find("system user orvantis"), std::string::npos) << prepared.why;
    EXPECT_FALSE(platform::LinkStat(layout.machineKey)) << "the rest is not set up";
    EXPECT_FALSE(platform::LinkStat(layout.runDir)) << "the rest is not set up";
}

// A password protected with the development key can be read with the installed machine key, which
// shows the development key was adopted as the machine key.
TEST_F(SystemInstallTest, MachineKeyTakesOverTheDevelopmentKeyOnceAndIsKeptAfterwards) {
    const std::string developmentKey = platform::DevelopmentMachineKeyPath(config.data_dir);
    const auto stored = platform::ProtectSecret(developmentKey, "7654321");
    ASSERT_TRUE(stored);

    ASSERT_TRUE(Prepare().ok);
    EXPECT_EQ(platform::UnprotectSecret(layout.machineKey, *stored), "7654321");

    // A later development key (another run, another key) does not replace the installed one.
    ASSERT_TRUE(platform::RemoveFile(developmentKey));
    ASSERT_TRUE(platform::ProtectSecret(developmentKey, "other"));
    ASSERT_TRUE(Prepare().ok);
    EXPECT_EQ(platform::UnprotectSecret(layout.machineKey, *stored), "7654321");
}

// The development key path is a second hard link to a 32-byte file elsewhere. Preparation still
// succeeds, but the machine key must not carry that file's bytes.
TEST_F(SystemInstallTest, DevelopmentKeyWithASecondNameIsNotTakenOver) {
    // A hard link could make root copy a key-sized file it was never meant to read.
    const std::string secret = root / "secret";
    test::WriteFile(secret, std::string(32, 'k'));
    ASSERT_EQ(::link(secret.c_str(), platform::DevelopmentMachineKeyPath(config.data_dir).c_str()), 0);

    ASSERT_TRUE(Prepare().ok);
    EXPECT_EQ(StatOf(layout.machineKey).st_size, 32);
    EXPECT_NE(test::ReadFileText(layout.machineKey), std::string(32, 'k'));
}

// The cache folder is swapped for a symlink to a 0700 folder. Preparation fails naming the cache
// folder, and the target's mode stays 0700 instead of becoming 02775.
TEST_F(SystemInstallTest, LinkPlantedInTheSharedDataFolderIsRefusedNotFollowed) {
    const std::string elsewhere = root / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_TRUE(platform::RemoveEmptyDirectory(config.cache_dir));
    ASSERT_EQ(::symlink(elsewhere.c_str(), config.cache_dir.c_str()), 0);

    const Outcome result = Prepare();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.why.find(config.cache_dir), std::string::npos) << result.why;
    EXPECT_EQ(ModeOf(elsewhere), 0700u);
}

// A program in a folder the test can write is copied to programDir/orvantis, with mode 0755 on
// both the file and its folder.
TEST_F(SystemInstallTest, ProgramThatOthersCouldChangeIsCopiedToTheProgramFolder) {
    const std::string built = root / "build/orvantis";
    test::WriteFile(built, "#!/bin/sh\nexit 0\n");

    std::string program;
    ASSERT_TRUE(PlaceProgram(layout, built, built, program).ok);
    EXPECT_EQ(program, layout.programDir + "/orvantis");
    EXPECT_EQ(test::ReadFileText(program), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(ModeOf(program), 0755u);
    EXPECT_EQ(ModeOf(layout.programDir), 0755u);
}

// Even a root-owned system program is copied into the program folder. The test is skipped where
// /usr/bin/env is a link or not owned by root, and the size check shows the copy is whole.
TEST_F(SystemInstallTest, ProgramInASharedSystemFolderIsCopiedEvenThoughOnlyRootCanChangeIt) {
    // The services write the folder of the program they run: never one that other programs share.
    const std::string systemProgram = "/usr/bin/env";
    struct stat st {};
    if (::lstat(systemProgram.c_str(), &st) != 0 || st.st_uid != 0 || S_ISLNK(st.st_mode)) {
        GTEST_SKIP() << systemProgram << " is not a root-owned file here";
    }
    std::string program;
    ASSERT_TRUE(PlaceProgram(layout, systemProgram, systemProgram, program).ok);
    EXPECT_EQ(program, layout.programDir + "/orvantis");
    EXPECT_EQ(StatOf(program).st_size, st.st_size);
}

// By these cases, a folder counts as the player's own only when every entry is the program or a
// file of its own kind, such as .previous, .new.N, the updater or the INI and its temporaries.
// Shared system folders like /usr/bin, /usr/local/bin or /opt itself never count.
TEST(PlayersOwnFolder, OnlyTheProgramAndItsCopiesInAFolderNoPackageShares) {
    using Names = std::vector<std::string>;
    const struct {
        const char* dir;
        const char* exe;
        Names names;
        bool own;
    } cases[] = {
        {"/opt/zv", "orvantis", {"orvantis"}, true},
        {"/opt/zv", "orvantis",
         {"orvantis", "orvantis.previous", "orvantis.new.12", "OrvantisUpdater_42", "Orvantis.ini", "Orvantis.ini.tmp.3.0"},
         true},
        {"/opt/zv", "player", {"player", "player.previous"}, true},
        {"/usr/lib/zv", "orvantis", {}, true},
        {"/opt/zv", "orvantis", {"orvantis", "other-tool"}, false},
        {"/opt/zv", "orvantis", {"orvantis", "lib"}, false},
        {"/opt/zv", "player", {"player", "orvantis"}, false},
        {"/opt/zv", "orvantis", {"orvantis", "orvantisctl"}, false},
        {"/usr/local/bin", "orvantis", {"orvantis"}, false},
        {"/usr/bin", "orvantis", {"orvantis"}, false},
        {"/opt", "orvantis", {"orvantis"}, false},
        {"/usr/local/sbin", "orvantis", {"orvantis"}, false},
    };
    for (const auto& c : cases) {
        // The names are joined only for the failure message.
        std::string names;
        for (const auto& n : c.names) names += n + " ";
        EXPECT_EQ(IsPlayersOwnFolder(c.dir, c.exe, c.names), c.own) << c.dir << "/" << c.exe << " with " << names;
    }
}

// Cleanup removes the run folder even with a file still in it, the tmpfiles entry, the polkit
// rule, the icon and the icon folders installation made. It keeps the key and the log folder, and
// a second cleanup still succeeds.
TEST_F(SystemInstallTest, CleanUpRemovesTheRunFolderAndEntryButKeepsDataAndKey) {
    ASSERT_TRUE(Prepare().ok);
    test::WriteFile(layout.runDir + "/agent-stop", "");

    ASSERT_TRUE(CleanUpSystem(layout).ok);
    EXPECT_FALSE(platform::LinkStat(layout.runDir));
    EXPECT_FALSE(platform::LinkStat(layout.tmpfilesEntry));
    EXPECT_FALSE(platform::LinkStat(layout.polkitRule));
    EXPECT_FALSE(platform::LinkStat(layout.icon));
    EXPECT_FALSE(platform::LinkStat(root / "usr")) << "the icon's folders installation made go with it";
    EXPECT_TRUE(platform::LinkStat(layout.machineKey));
    EXPECT_TRUE(platform::LinkStat(config.log_dir));
    EXPECT_TRUE(CleanUpSystem(layout).ok) << "nothing left to remove";
}

// Polkit folders are removed only when the record in madeFolders says installation made them and
// they are empty. Preparing twice checks that the record survives a reinstall.
TEST_F(SystemInstallTest, CleanUpRemovesOnlyThePolkitFoldersInstallationMadeAndLeftEmpty) {
    const std::string rulesDir = root / "etc/polkit-1/rules.d";
    const std::string polkitDir = root / "etc/polkit-1";
    const struct {
        const char* name;
        bool polkitThere;       // the polkit folders were there before the installation
        bool otherRule;         // another program's rule lands there after it
        bool rulesDirRemoved;
        bool polkitDirRemoved;
    } cases[] = {
        {"made and left empty", false, false, true, true},
        {"made, then shared", false, true, false, false},
        {"there before", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Making the rules folder first simulates polkit folders that existed before installation;
        // they must outlive cleanup.
        if (c.polkitThere) {
            ASSERT_TRUE(EnsureDirectoryTree(rulesDir));
        }
        ASSERT_TRUE(Prepare().ok);
        ASSERT_TRUE(Prepare().ok) << "a second installation keeps the record";
        if (c.otherRule) test::WriteFile(rulesDir + "/60-other.rules", "");

        ASSERT_TRUE(CleanUpSystem(layout).ok);
        EXPECT_FALSE(platform::LinkStat(layout.polkitRule));
        EXPECT_EQ(!platform::LinkStat(rulesDir), c.rulesDirRemoved);
        EXPECT_EQ(!platform::LinkStat(polkitDir), c.polkitDirRemoved);
        EXPECT_FALSE(platform::LinkStat(layout.madeFolders));
        EXPECT_TRUE(platform::LinkStat(layout.configDir)) << "it holds the machine key";
        EXPECT_TRUE(CleanUpSystem(layout).ok) << "nothing left to remove";

        // These lines return the tree to having no polkit folders, so the next case starts as a
        // fresh system would. In the "there before" case they remove the folders the test itself
        // made.
        platform::RemoveFile(rulesDir + "/60-other.rules");
        platform::RemoveEmptyDirectory(rulesDir);
        platform::RemoveEmptyDirectory(polkitDir);
    }
}

// After a full install and cleanup, all five things left behind are listed, in this order.
TEST_F(SystemInstallTest, RemovalSaysWhatItKeeps) {
    ASSERT_TRUE(Prepare().ok);
    const std::string built = root / "build/orvantis";
    test::WriteFile(built, "#!/bin/sh\nexit 0\n");
    std::string program;
    ASSERT_TRUE(PlaceProgram(layout, built, built, program).ok);
    ASSERT_TRUE(CleanUpSystem(layout).ok);

    const std::vector<std::string> expected = {
        "Kept: the data folder " + config.data_dir + " (cache, log, media, settings)",
        "Kept: the group orvantis, which owns the data folder",
        "Kept: the system user orvantis of the headless player, which owns files in the data folder",
        "Kept: the machine key " + layout.machineKey + ", which reads the password stored there",
        "Kept: the program copy " + program,
    };
    EXPECT_EQ(KeptAfterCleanUp(layout, config.data_dir), expected);

    // Without a data folder, key or copy, only the accounts are named.
    TempDir empty;
    // In the bare layout the data folder, key and program copy are all absent, so only the group
    // and system-user lines, expected[1] and expected[2], remain.
    InstallLayout bare;
    bare.machineKey = empty / "machine.key";
    bare.programDir = empty / "opt";
    EXPECT_EQ(KeptAfterCleanUp(bare, empty / "data"), std::vector<std::string>(expected.begin() + 1, expected.begin() + 3));
}

// PKEXEC_UID wins over SUDO_UID. Root, non-digits, an empty value, a sign, a trailing space, the
// largest 32-bit value and anything too large to fit all give no user.
TEST(InvokingUser, ComesFromPkexecElseSudoAndIsNeverRoot) {
    using Env = std::map<std::string, std::string>;
    const std::vector<std::pair<Env, std::optional<uint32_t>>> cases = {
        {{{"PKEXEC_UID", "1000"}}, 1000},
        {{{"SUDO_UID", "1001"}}, 1001},
        {{{"PKEXEC_UID", "1000"}, {"SUDO_UID", "1001"}}, 1000},
        {{{"SUDO_UID", "0"}}, std::nullopt},
        {{{"SUDO_UID", "abc"}}, std::nullopt},
        {{{"SUDO_UID", ""}}, std::nullopt},
        {{{"SUDO_UID", "-5"}}, std::nullopt},
        {{{"SUDO_UID", "1000 "}}, std::nullopt},
        {{{"SUDO_UID", "4294967295"}}, std::nullopt},
        {{{"SUDO_UID", "99999999999"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [env, expected] : cases) {
        // The lookup reads from the case's map instead of the process environment, so each case
        // sees only its own variables.
        const auto uid = InvokingUserId([&env](const char* name) -> std::optional<std::string> {
            const auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        // Only the first entry is printed to identify the case; an empty map prints "(none)".
        EXPECT_EQ(uid, expected) << (env.empty() ? "(none)" : env.begin()->first + "=" + env.begin()->second);
    }
}

}  // namespace
}  // namespace orv
