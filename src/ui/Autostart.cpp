/*
 * Writes, finds and migrates the window's desktop entry files. DesktopEntryText builds one entry,
 * WriteEntry stores it atomically under the display name, and DesktopEntries applies that to the
 * autostart, menu and desktop folders it holds. The autostart wish is kept apart in the data INI,
 * so InitialAutostartChecked can prefer it over what the folder shows. MigrateInFolder moves
 * entries left under the legacy name and rewrites their Name keys on the way.
 */
#include "ui/Autostart.h"

#include "core/Paths.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"

namespace orv::ui {

namespace {

constexpr uint64_t kMaxEntryBytes = 64 * 1024;
constexpr uint32_t kEntryMode = 0644;
// Desktops start a shortcut from the desktop folder only when it is executable.
constexpr uint32_t kShortcutMode = 0755;

// Exec quoting of desktop entries: inside double quotes, `"`, `` ` ``, `$` and `\` are escaped,
// and the entry's own escape layer doubles the backslash once more.
std::string QuoteExec(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        // Example: `/opt/a$b` becomes `"/opt/a\\$b"`, and a backslash becomes four, since three
        // are added before it.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        quoted += c;
    }
    return quoted + "\"";
}

// Newlines cannot stand in a value; a path with one cannot be started from an entry anyway.
std::string EntryValue(const std::string& text) {
    std::string value;
    for (char c : text) value += (c == '\n' || c == '\r') ? ' ' : c;
    return value;
}

bool RemoveIfPresent(const std::string& path) {
    // True when the file went or nothing stood there; anything left at the path gives false.
    return platform::RemoveFile(path) || !platform::LinkStat(path).has_value();
}

bool WriteEntry(const std::string& folder, const std::string& text, uint32_t mode) {
    return !folder.empty() && EnsureDirectoryTree(folder) &&
           platform::WriteFileAtomicWithMode(CombinePath(folder, DesktopEntryFileName(kDisplayName)), text, mode);
}

// The display name lives in the entry's Name keys, not only in its file name.
std::string Renamed(const std::string& entry) {
    std::string out;
    size_t pos = 0;
    while (pos < entry.size()) {
        size_t end = entry.find('\n', pos);
        // Each piece keeps its newline, so the rewritten text keeps the original line breaks,
        // including a last line without one.
        end = end == std::string::npos ? entry.size() : end + 1;
        std::string line = entry.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            while (!key.empty() && key.back() == ' ') key.pop_back();
            // Localised keys such as "Name[de]" match too and keep their suffix. "GenericName"
            // does not match, since only the prefix is tested. Lines in every group are rewritten,
            // not only those in [Desktop Entry].
            if (key == "Name" || key.rfind("Name[", 0) == 0) {
                line = key + "=" + kDisplayName + (line.back() == '\n' ? "\n" : "");
            }
        }
        out += line;
        pos = end;
    }
    return out;
}

void MigrateInFolder(const std::string& folder, uint32_t mode) {
    if (folder.empty()) return;
    const std::string oldPath = CombinePath(folder, DesktopEntryFileName(kLegacyDisplayName));
    const auto old = platform::LinkStat(oldPath);
    if (!old || old->isDirectory) return;
    const std::string newPath = CombinePath(folder, DesktopEntryFileName(kDisplayName));
    // The new name wins: the old entry is dropped, whatever it holds.
    if (platform::LinkStat(newPath)) {
        platform::RemoveFile(oldPath);
        return;
    }
    if (old->isRegular) {
        // The read has a 64 KiB limit; when the read or the write fails, the old file is left for
        // the rename below.
        const auto entry = platform::ReadFile(oldPath, kMaxEntryBytes);
        if (entry && platform::WriteFileAtomicWithMode(newPath, Renamed(*entry), mode)) {
            platform::RemoveFile(oldPath);
            return;
        }
    }
    // A link, or content we cannot rewrite, keeps what it is under the new name.
    platform::RenameNoReplace(oldPath, newPath);
}

}  // namespace

std::string DesktopEntryFileName(const std::string& displayName) { return displayName + ".desktop"; }

std::string DesktopEntryText(const std::string& exePath) {
    return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + kDisplayName + "\n" +
           "Comment=" + kDisplayName + "\n" + "Exec=" + EntryValue(QuoteExec(exePath)) + "\n" +
           "Path=" + EntryValue(GetExeDirectory(exePath)) + "\n" + "Icon=" + kIconName + "\n" + "Terminal=false\n" +
           "Categories=AudioVideo;Audio;Player;\n";
}

bool DesktopEntries::SetUiAutostart(bool enable) const {
    if (folders_.autostart.empty()) return false;
    const std::string newPath = CombinePath(folders_.autostart, DesktopEntryFileName(kDisplayName));
    const std::string oldPath = CombinePath(folders_.autostart, DesktopEntryFileName(kLegacyDisplayName));
    // Enabling rewrites the entry even when one exists, so a moved executable is picked up.
    const bool ok = enable ? WriteEntry(folders_.autostart, DesktopEntryText(exePath_), kEntryMode) : RemoveIfPresent(newPath);
    // The legacy entry goes only after success, so a failed change leaves the old entry as it was.
    if (ok) platform::RemoveFile(oldPath);
    return ok;
}

bool DesktopEntries::HasAutostartEntry() const {
    if (folders_.autostart.empty()) return false;
    for (const char* name : {kDisplayName, kLegacyDisplayName}) {
        if (platform::LinkStat(CombinePath(folders_.autostart, DesktopEntryFileName(name)))) return true;
    }
    return false;
}

bool DesktopEntries::EnsureShortcuts() const {
    bool ok = true;
    for (const auto& [folder, mode] :
         {std::pair{folders_.applications, kEntryMode}, std::pair{folders_.desktop, kShortcutMode}}) {
        if (folder.empty()) {
            // An empty folder path counts as a missing shortcut.
            ok = false;
        } else if (folder == folders_.applications && !folders_.packageMenuEntry.empty() &&
                   platform::LinkStat(folders_.packageMenuEntry)) {
            // The package's menu entry is there: a second one would show the player twice.
        } else if (!platform::LinkStat(CombinePath(folder, DesktopEntryFileName(kDisplayName)))) {
            // The write is tried before `ok` is read, so a failure in the first folder does not
            // skip the second. An entry that already exists is kept, whatever it says.
            ok = WriteEntry(folder, DesktopEntryText(exePath_), mode) && ok;
        }
    }
    return ok;
}

void SaveAutostartDesired(const AppConfig& config, bool enable) {
    EnsureDirectoryTree(config.data_dir);
    platform::IniWriteString(config.data_ini_path, "system", "autostart", enable ? "1" : "0");
}

bool InitialAutostartChecked(const AppConfig& config, const DesktopEntries& entries) {
    EnsureDirectoryTree(config.data_dir);
    // Only the first character counts: "0" and "1" decide, and anything else, or no key at all,
    // falls back to the folder.
    const std::string wish = platform::IniReadString(config.data_ini_path, "system", "autostart").value_or("").substr(0, 15);
    if (!wish.empty() && wish[0] == '0') return false;
    if (!wish.empty() && wish[0] == '1') return true;
    return entries.HasAutostartEntry();
}

void MigrateVisibleBrandArtifacts(const platform::UserFolders& folders) {
    MigrateInFolder(folders.autostart, kEntryMode);
    MigrateInFolder(folders.systemAutostart, kEntryMode);
    MigrateInFolder(folders.desktop, kShortcutMode);
    MigrateInFolder(folders.applications, kEntryMode);
    MigrateInFolder(folders.systemApplications, kEntryMode);
}

}  // namespace orv::ui
