/*
 * Sets up and removes the system-wide pieces the player's services need: the group and headless
 * user, the shared, root-only and run folders, the machine key, the tmpfiles entry, the polkit
 * rule and the icon. InstallLayout::System fixes the paths, DataFoldersOf derives from the config
 * which data folders are group-shared and which root-only, and PrepareSystem makes them all in
 * order, stopping at the first failure with an Outcome naming it. Folders made for the polkit rule
 * and the icon are kept in the madeFolders record so that CleanUpSystem can later remove those
 * still empty. PlaceProgram decides whether the running executable stays where it is or is copied
 * into the program folder.
 */
#include "install/SystemInstall.h"

#include <algorithm>

#include "core/Paths.h"
#include "core/Text.h"
#include "install/ServiceUnits.h"
#include "platform/FileSystem.h"
#include "platform/InstallFiles.h"
#include "platform/SecretProtector.h"
#include "update/PendingUpdate.h"

namespace orv {

namespace {

constexpr uint32_t kSharedFolderMode = 02775;
constexpr uint32_t kRootFolderMode = 0755;
constexpr uint32_t kRunFolderMode = 02770;

// The update service cannot see these (ProtectHome).
bool InHomeFolders(const std::string& path) {
    // The prefixes end with a slash, so "/home/x/orvantis" matches but "/homework/orvantis" does
    // not.
    for (const char* prefix : {"/home/", "/root/", "/run/user/"}) {
        if (path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Keeps first-seen order and drops repeats, e.g. when two config folders name the same path.
void AddOnce(std::vector<std::string>& list, const std::string& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// Digits only: "1000" gives 1000, while "", "-1" or "10a" give nullopt.
std::optional<uint32_t> ParseUserId(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // Saturates at (uid_t)-1, which means "no user"; 0 is root itself.
    const uint32_t value = ParseUInt32Prefix(*text);
    if (value == 0 || value == 0xFFFFFFFFu) return std::nullopt;
    return value;
}

// The folder with the files in it, never following a link; its subfolders only when empty.
bool RemoveFolderAndFiles(const std::string& dir) {
    // Nothing at the path counts as removed; something there that is not a folder fails.
    const auto info = platform::LinkStat(dir);
    if (!info) return true;
    if (!info->isDirectory) return false;
    const auto entries = platform::ListDirectoryNoFollow(dir);
    if (!entries) return false;
    bool ok = true;
    for (const auto& entry : *entries) {
        const std::string path = CombinePath(dir, entry.name);
        // `&& ok` comes second so every entry is still tried after a failure; a subfolder goes
        // only when empty.
        ok = (entry.info.isDirectory ? platform::RemoveEmptyDirectory(path) : platform::RemoveFile(path)) && ok;
    }
    // Fails when a subfolder with something in it remained.
    return platform::RemoveEmptyDirectory(dir) && ok;
}

// The folders EnsureDirectoryTree(dir) would make, outermost first.
std::vector<std::string> MissingFolders(std::string dir) {
    std::vector<std::string> missing;
    // Walks upward while nothing is at the path: with only "/a" present, "/a/b/c" gives ["/a/b",
    // "/a/b/c"]; the walk stops at "/" and at relative paths.
    while (dir.size() > 1 && dir.front() == '/' && !platform::LinkStat(dir)) {
        missing.insert(missing.begin(), dir);
        dir = GetExeDirectory(dir);
    }
    return missing;
}

std::vector<std::string> RecordedFolders(const std::string& record) {
    // A missing or unreadable record gives an empty list, as does one over the size cap.
    const auto text = platform::ReadFile(record, 64 * 1024);
    if (!text) return {};
    std::vector<std::string> folders;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        // Empty lines are skipped; a last line without a newline still counts.
        if (end > start) folders.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Makes `dir` and adds the folders it had to make to the record, which earlier installations
// may already hold.
bool MakeRecordedTree(const std::string& dir, const std::string& record) {
    // Taken before the tree is made, since afterwards every folder would exist and none would be
    // recorded.
    const std::vector<std::string> missing = MissingFolders(dir);
    if (!EnsureDirectoryTree(dir)) return false;
    // Nothing new was made, so the record is left as it is.
    if (missing.empty()) return true;
    std::vector<std::string> folders = RecordedFolders(record);
    // Merged with the entries of earlier installations without repeats, then the whole record is
    // written again.
    for (const auto& folder : missing) AddOnce(folders, folder);
    std::string text;
    for (const auto& folder : folders) text += folder + "\n";
    return static_cast<bool>(platform::WriteFileAtomicWithMode(record, text, 0644));
}

// Innermost first; a folder that holds something else now is no longer only ours and stays.
bool RemoveRecordedFolders(const std::string& record) {
    // Without a record there is nothing recorded to remove.
    if (!platform::LinkStat(record)) return true;
    std::vector<std::string> folders = RecordedFolders(record);
    // Longer paths first, so "/a/b/c" goes before "/a/b", which may then be empty.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& folder : folders) {
        const auto info = platform::LinkStat(folder);
        if (!info || !info->isDirectory) continue;
        const auto entries = platform::ListDirectoryNoFollow(folder);
        // Only the failed removal of an empty folder stops the cleanup, leaving the record for a
        // later run; non-empty or unlistable folders are passed over.
        if (entries && entries->empty() && !platform::RemoveEmptyDirectory(folder)) return false;
    }
    // The record goes last, once every folder in it was handled.
    return platform::RemoveFile(record);
}

}  // namespace

InstallLayout InstallLayout::System() {
    InstallLayout layout;
    layout.configDir = "/etc/orvantis";
    layout.machineKey = platform::kSystemMachineKeyPath;
    layout.tmpfilesEntry = std::string("/etc/tmpfiles.d/") + kTmpfilesEntryFileName;
    layout.runDir = "/run/orvantis";
    layout.programDir = "/opt/orvantis";
    layout.polkitRule = "/etc/polkit-1/rules.d/50-orvantis.rules";
    layout.madeFolders = "/etc/orvantis/made-folders";
    // Beside what packages install, where the desktops look first.
    layout.icon = "/usr/local/share/icons/hicolor/scalable/apps/orvantis.svg";
    return layout;
}

DataFolders DataFoldersOf(const AppConfig& config) {
    DataFolders folders;
    // A folder named by several config entries is set up once.
    for (const std::string& dir : {config.data_dir, config.cache_dir, config.media_dir, config.CategoryDir("music"),
                                   config.CategoryDir("ad"), config.CategoryDir("content"), config.log_dir}) {
        AddOnce(folders.shared, dir);
    }
    // The state folder is root-only only when set and apart from the data folder, which is already
    // shared.
    if (!config.state_dir.empty() && config.state_dir != config.data_dir) folders.rootOnly.push_back(config.state_dir);
    folders.rootOnly.push_back(config.UpdatesDir());
    folders.developmentKey = platform::DevelopmentMachineKeyPath(config.data_dir);
    return folders;
}

std::optional<uint32_t> InvokingUserId(const std::function<std::optional<std::string>(const char*)>& getEnv) {
    // When PKEXEC_UID is set, SUDO_UID is not consulted, even if PKEXEC_UID is not a valid user.
    if (const auto pkexec = getEnv("PKEXEC_UID")) return ParseUserId(pkexec);
    return ParseUserId(getEnv("SUDO_UID"));
}

bool IsPlayersOwnFolder(const std::string& dir, const std::string& exeName, const std::vector<std::string>& names) {
    // Common system folders never count as the player's own, whatever they hold.
    for (const char* shared : {"/", "/bin", "/sbin", "/usr", "/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib64",
                               "/usr/libexec", "/usr/games", "/usr/local", "/usr/local/bin", "/usr/local/sbin",
                               "/usr/local/lib", "/usr/local/libexec", "/usr/local/games", "/opt", "/lib", "/lib64",
                               "/etc", "/var", "/var/lib", "/srv"}) {
        if (dir == shared) return false;
    }
    // An empty name would turn the prefix test into ".", matching any name that begins with a dot.
    if (exeName.empty()) return false;
    // Every entry must belong to the player: for exe "orvantis", "orvantis.old" and the INI pass,
    // any other file fails.
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return name == exeName || name.rfind(exeName + ".", 0) == 0 || name.rfind(kUpdaterCopyPrefix, 0) == 0 ||
               name == kIniFileName || name.rfind(std::string(kIniFileName) + ".", 0) == 0;
    });
}

namespace {

bool InPlayersOwnFolder(const InstallLayout& layout, const std::string& exe) {
    const std::string dir = GetExeDirectory(exe);
    // The program folder counts as the player's own without being listed.
    if (dir == layout.programDir) return true;
    const auto entries = platform::ListDirectoryNoFollow(dir);
    if (!entries) return false;
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    // The executable's name is what follows its folder and the slash.
    return IsPlayersOwnFolder(dir, exe.substr(dir.size() + 1), names);
}

}  // namespace

Outcome PlaceProgram(const InstallLayout& layout, const std::string& runningExe, const std::string& image,
                     std::string& program) {
    // The running program stays in place only when a unit file can name it, the update service can
    // see it, only root can change it and its folder holds nothing else; otherwise a copy is made.
    if (UnitFileCanName(runningExe) && !InHomeFolders(runningExe) && platform::OnlyRootCanChange(runningExe) &&
        InPlayersOwnFolder(layout, runningExe)) {
        program = runningExe;
        return Outcome::Done();
    }
    if (!platform::SetUpFolder(layout.programDir, layout.ownerUid, layout.ownerGid, kRootFolderMode)) {
        return Outcome::Failed("could not set up the program folder " + layout.programDir);
    }
    const std::string target = CombinePath(layout.programDir, "orvantis");
    // `program` is set only on success, so the caller keeps its old value on failure.
    if (!platform::CopyProgram(image, target)) return Outcome::Failed("could not copy the program to " + target);
    program = target;
    return Outcome::Done();
}

Outcome PrepareSystem(const InstallLayout& layout, platform::SystemAccounts& accounts, const DataFolders& folders,
                      std::optional<uint32_t> invokingUser) {
    // The group comes first, since the shared and run folders and the machine key take its ID.
    const auto group = accounts.EnsureSystemGroup(kPlayerGroup);
    if (!group) return Outcome::Failed(std::string("could not create the system group ") + kPlayerGroup);
    // Without an invoking user no one is added to the group.
    if (invokingUser && !accounts.AddUserToGroup(*invokingUser, kPlayerGroup)) {
        return Outcome::Failed("could not add the user " + std::to_string(*invokingUser) + " to the group " +
                               kPlayerGroup);
    }
    if (!accounts.EnsureSystemUser(kHeadlessUser, kPlayerGroup, kSoundGroup)) {
        return Outcome::Failed(std::string("could not create the system user ") + kHeadlessUser +
                               " for the headless player");
    }
    for (const auto& dir : folders.shared) {
        if (!platform::SetUpFolder(dir, layout.ownerUid, *group, kSharedFolderMode)) {
            return Outcome::Failed("could not set up the shared folder " + dir);
        }
    }
    for (const auto& dir : folders.rootOnly) {
        if (!platform::SetUpFolder(dir, layout.ownerUid, layout.ownerGid, kRootFolderMode)) {
            return Outcome::Failed("could not set up the folder " + dir);
        }
    }
    // The configuration folder is set up before the key is installed; a failure of either is
    // reported against the key.
    if (!platform::SetUpFolder(layout.configDir, layout.ownerUid, layout.ownerGid, kRootFolderMode) ||
        !platform::InstallMachineKey(layout.machineKey, folders.developmentKey, layout.ownerUid, *group)) {
        return Outcome::Failed("could not set up the machine key " + layout.machineKey);
    }
    // The tmpfiles entry's folder is not recorded, unlike those of the polkit rule and the icon.
    if (!EnsureDirectoryTree(GetExeDirectory(layout.tmpfilesEntry)) ||
        !platform::WriteFileAtomicWithMode(layout.tmpfilesEntry, TmpfilesEntryText(), 0644)) {
        return Outcome::Failed("could not write " + layout.tmpfilesEntry);
    }
    // What the tmpfiles entry makes at boot, made now for this boot.
    if (!platform::SetUpFolder(layout.runDir, layout.ownerUid, *group, kRunFolderMode)) {
        return Outcome::Failed("could not set up the run folder " + layout.runDir);
    }
    if (!MakeRecordedTree(GetExeDirectory(layout.polkitRule), layout.madeFolders) ||
        !platform::WriteFileAtomicWithMode(layout.polkitRule, PolkitRulesText(), 0644)) {
        return Outcome::Failed("could not write " + layout.polkitRule);
    }
    // An empty icon path skips the icon altogether.
    if (!layout.icon.empty() && (!MakeRecordedTree(GetExeDirectory(layout.icon), layout.madeFolders) ||
                                 !platform::WriteFileAtomicWithMode(layout.icon, IconSvgText(), 0644))) {
        return Outcome::Failed("could not write the icon " + layout.icon);
    }
    return Outcome::Done();
}

Outcome CleanUpSystem(const InstallLayout& layout) {
    // An absent file counts as removed, so cleanup can run again after a partial failure.
    if (platform::LinkStat(layout.tmpfilesEntry) && !platform::RemoveFile(layout.tmpfilesEntry)) {
        return Outcome::Failed("could not remove " + layout.tmpfilesEntry);
    }
    if (!RemoveFolderAndFiles(layout.runDir)) {
        return Outcome::Failed("could not remove the run folder " + layout.runDir);
    }
    if (platform::LinkStat(layout.polkitRule) && !platform::RemoveFile(layout.polkitRule)) {
        return Outcome::Failed("could not remove " + layout.polkitRule);
    }
    if (!layout.icon.empty() && platform::LinkStat(layout.icon) && !platform::RemoveFile(layout.icon)) {
        return Outcome::Failed("could not remove the icon " + layout.icon);
    }
    // After the files above are gone, so the recorded folders may now be empty.
    if (!RemoveRecordedFolders(layout.madeFolders)) {
        return Outcome::Failed("could not remove the empty folders of " + layout.polkitRule + " and " + layout.icon);
    }
    return Outcome::Done();
}

// Lines telling what uninstallation leaves behind; the data folder, machine key and program copy
// appear only when present, the group and user always.
std::vector<std::string> KeptAfterCleanUp(const InstallLayout& layout, const std::string& dataDir) {
    std::vector<std::string> kept;
    if (platform::LinkStat(dataDir)) kept.push_back("Kept: the data folder " + dataDir + " (cache, log, media, settings)");
    kept.push_back(std::string("Kept: the group ") + kPlayerGroup + ", which owns the data folder");
    kept.push_back(std::string("Kept: the system user ") + kHeadlessUser +
                   " of the headless player, which owns files in the data folder");
    if (platform::LinkStat(layout.machineKey)) {
        kept.push_back("Kept: the machine key " + layout.machineKey + ", which reads the password stored there");
    }
    const std::string copy = CombinePath(layout.programDir, "orvantis");
    if (platform::LinkStat(copy)) kept.push_back("Kept: the program copy " + copy);
    return kept;
}

}  // namespace orv
