/*
 * Tests the desktop entries the window manages: enabling and disabling autostart, the quoting of
 * the Exec line, the initial state of the autostart box, the menu and desktop shortcuts, the
 * renaming of entries left under the old name, and reading the desktop folder from user-dirs text.
 * The fixture gives each test its own sandbox with user folders, a program path that contains a
 * space, a DesktopEntries bound to both, and a config. Tests that need several independent
 * machines make a fresh sandbox for each case.
 */
#include <gtest/gtest.h>

#include "UiFixtures.h"
#include "core/Paths.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/UserFolders.h"
#include "ui/Autostart.h"

namespace orv {
namespace {

// The file name entries are written under; kOld is the name that enabling and migration must
// remove.
const std::string kNew = "Тавиола Плеер.desktop";
const std::string kOld = "Zentora Velmora Player.desktop";

class AutostartTest : public ::testing::Test {
protected:
    test::UiSandbox sandbox;
    platform::UserFolders folders = sandbox.Folders();
    // The space in the folder name forces quoting in Exec, checked right after enabling.
    std::string exe = sandbox.root / "program dir/orvantis";
    ui::DesktopEntries entries{folders, exe};
    AppConfig config = sandbox.Config();
};

TEST_F(AutostartTest, EnablingWritesTheEntryAndRemovesTheOldNamesEntry) {
    // An old-name entry left in autostart must not survive enabling, or the program would be
    // started twice.
    test::WriteFile(folders.autostart + "/" + kOld, "[Desktop Entry]\nName=Zentora Velmora Player\n");
    ASSERT_TRUE(entries.SetUiAutostart(true));
    EXPECT_FALSE(FileExists(folders.autostart + "/" + kOld));
    const std::string entry = test::ReadFileText(folders.autostart + "/" + kNew);
    // The whole file must equal DesktopEntryText, so shortcuts and autostart share one generator.
    EXPECT_EQ(entry, ui::DesktopEntryText(exe));
    EXPECT_NE(entry.find("Exec=\"" + exe + "\"\n"), std::string::npos);
    // Path= carries the program's folder unquoted, even with the space in it.
    EXPECT_NE(entry.find("Path=" + sandbox.root / "program dir" + "\n"), std::string::npos);
    EXPECT_NE(entry.find("Name=Тавиола Плеер\n"), std::string::npos);
}

// Disabling with no entry at all still returns true, and a second disable after an enable removes
// the entry.
TEST_F(AutostartTest, DisablingSucceedsWhetherOrNotAnEntryExisted) {
    EXPECT_TRUE(entries.SetUiAutostart(false));
    ASSERT_TRUE(entries.SetUiAutostart(true));
    EXPECT_TRUE(entries.SetUiAutostart(false));
    EXPECT_FALSE(entries.HasAutostartEntry());
}

// The file text holds two backslashes before each quote and dollar sign inside the quoted Exec
// argument: one for the quoting of the argument, doubled by the escaping of string values.
TEST(DesktopEntryExec, QuotesWhatTheLauncherWouldOtherwiseExpand) {
    EXPECT_NE(ui::DesktopEntryText("/opt/a \"b\" $c/orvantis").find("Exec=\"/opt/a \\\\\"b\\\\\" \\\\$c/orvantis\"\n"),
              std::string::npos);
}

// A saved "1" or "0" decides against whatever entries exist; with no saved value, or an empty one,
// the box follows whether an entry exists.
TEST_F(AutostartTest, BoxStartsFromTheRememberedWishElseFromTheEntries) {
    struct Case {
        const char* wish;  // nullptr: none saved
        bool entry;
        bool checked;
    };
    for (const Case& c : {Case{"1", false, true}, Case{"0", true, false}, Case{nullptr, true, true},
                          Case{nullptr, false, false}, Case{"", true, true}}) {
        // A new sandbox per case, so one case's saved wish or entry cannot leak into the next.
        test::UiSandbox fresh;
        const AppConfig cfg = fresh.Config();
        const ui::DesktopEntries e{fresh.Folders(), exe};
        if (c.wish) platform::IniWriteString(cfg.data_ini_path, "system", "autostart", c.wish);
        // An entry under the old name counts as an existing autostart entry.
        if (c.entry) test::WriteFile(fresh.Folders().autostart + "/" + kOld, "[Desktop Entry]\n");
        EXPECT_EQ(ui::InitialAutostartChecked(cfg, e), c.checked) << (c.wish ? c.wish : "none") << " " << c.entry;
    }
}

TEST_F(AutostartTest, ShortcutsAreMadeWhereMissingAndLeftAloneWhereThere) {
    // A desktop file the user already has is kept byte for byte, while the missing menu entry is
    // written.
    test::WriteFile(folders.desktop + "/" + kNew, "the operator's own");
    ASSERT_TRUE(entries.EnsureShortcuts());
    EXPECT_EQ(test::ReadFileText(folders.applications + "/" + kNew), ui::DesktopEntryText(exe));
    EXPECT_EQ(test::ReadFileText(folders.desktop + "/" + kNew), "the operator's own");
}

TEST_F(AutostartTest, WithThePackagesMenuEntryOnlyTheDesktopShortcutIsMade) {
    // When the package's own menu entry exists, no menu entry is made in the user's applications
    // folder; the desktop shortcut still is.
    test::WriteFile(folders.packageMenuEntry, "[Desktop Entry]\n");
    ASSERT_TRUE(entries.EnsureShortcuts());
    EXPECT_FALSE(FileExists(folders.applications + "/" + kNew));
    EXPECT_EQ(test::ReadFileText(folders.desktop + "/" + kNew), ui::DesktopEntryText(exe));
}

// Every one of the five folders gets the old file renamed, with Name and Name[ru] rewritten to the
// new name and every other line, Exec included, kept.
TEST_F(AutostartTest, MigrationRenamesOldEntriesInEveryFolderAndTheirShownName) {
    const std::vector<std::string> dirs = {folders.autostart, folders.systemAutostart, folders.desktop,
                                           folders.applications, folders.systemApplications};
    for (const auto& dir : dirs) {
        test::WriteFile(dir + "/" + kOld,
                        "[Desktop Entry]\nType=Application\nName=Zentora Velmora Player\nName[ru]=Старое\n"
                        "Exec=/old/orvantis\n");
    }
    ui::MigrateVisibleBrandArtifacts(folders);
    for (const auto& dir : dirs) {
        EXPECT_FALSE(FileExists(dir + "/" + kOld)) << dir;
        EXPECT_EQ(test::ReadFileText(dir + "/" + kNew),
                  "[Desktop Entry]\nType=Application\nName=Тавиола Плеер\nName[ru]=Тавиола Плеер\n"
                  "Exec=/old/orvantis\n")
            << dir;
    }
}

// When the new name is already taken, the old file is deleted and the new file's content stays.
TEST_F(AutostartTest, OldEntryBesideANewOneIsDeletedNotMovedOverIt) {
    test::WriteFile(folders.desktop + "/" + kOld, "old");
    test::WriteFile(folders.desktop + "/" + kNew, "new");
    ui::MigrateVisibleBrandArtifacts(folders);
    EXPECT_FALSE(FileExists(folders.desktop + "/" + kOld));
    EXPECT_EQ(test::ReadFileText(folders.desktop + "/" + kNew), "new");
}

// $HOME is expanded and a trailing slash dropped; the last assignment wins; relative, unquoted or
// $HOMEX values give an empty result, as does empty text.
TEST(UserDirs, DesktopFolderComesFromTheLastValidAssignment) {
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", "/home/u/Рабочий стол"},
        {"# comment\nXDG_DESKTOP_DIR=\"/srv/desk/\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", "/home/u/B"},
        {"XDG_DESKTOP_DIR=\"relative\"\n", ""},
        {"XDG_DESKTOP_DIR=$HOME/Unquoted\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOMEX/a\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/u"},
        {"", ""},
    };
    for (const auto& [text, desktop] : cases) {
        EXPECT_EQ(platform::DesktopDirFromUserDirs(text, "/home/u"), desktop) << text;
    }
}

}  // namespace
}  // namespace orv
