#pragma once

#include <string>

#include "core/AppConfig.h"
#include "platform/UserFolders.h"

// The window's start at sign-in, its menu entry and desktop shortcut, and the move of what older
// versions left under their old display name to the current one. All of them are desktop entry
// files named after the display name.
namespace orv::ui {

inline constexpr const char* kDisplayName = "Тавиола Плеер";
inline constexpr const char* kLegacyDisplayName = "Zentora Velmora Player";
inline constexpr const char* kIconName = "orvantis";

std::string DesktopEntryFileName(const std::string& displayName);
// An entry that starts `exePath` without arguments in its own folder.
std::string DesktopEntryText(const std::string& exePath);

class DesktopEntries {
public:
    DesktopEntries(platform::UserFolders folders, std::string exePath)
        : folders_(std::move(folders)), exePath_(std::move(exePath)) {}

    // Creates or removes the sign-in entry; the old name's entry goes in both cases once the
    // wish holds. True when the entry now follows the wish.
    bool SetUiAutostart(bool enable) const;
    // An entry of either name in the user's autostart folder.
    bool HasAutostartEntry() const;
    // The menu entry and the desktop shortcut, made where missing; true when both exist.
    bool EnsureShortcuts() const;

    const platform::UserFolders& folders() const { return folders_; }

private:
    platform::UserFolders folders_;
    std::string exePath_;
};

// The operator's last wish, "autostart" in section "system" of the data INI; written before the
// entries change, so a later start shows the box as the operator left it.
void SaveAutostartDesired(const AppConfig& config, bool enable);
// The box's state at start: the remembered wish, else whether an entry exists.
bool InitialAutostartChecked(const AppConfig& config, const DesktopEntries& entries);

// Renames the old name's entries in the autostart, menu and desktop folders (user and machine);
// an old entry beside a new one is removed. Run by every process at start; failures are silent.
void MigrateVisibleBrandArtifacts(const platform::UserFolders& folders);

}  // namespace orv::ui
