#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/AppConfig.h"
#include "core/Outcome.h"
#include "platform/SystemAccounts.h"

// What installation sets up around the services: the program's place, the player's group, the
// shared folders, the machine key and the run folder; and what removal takes away again.
namespace orv {

inline constexpr const char* kPlayerGroup = "orvantis";
// The system user the headless agent plays as while nobody is signed in: in the player's group,
// and in the sound devices' group.
inline constexpr const char* kHeadlessUser = "orvantis";
inline constexpr const char* kSoundGroup = "audio";

// Where installation puts things. Tests root it in a temporary folder and own it themselves.
struct InstallLayout {
    std::string configDir;      // holds the machine key
    std::string machineKey;
    std::string tmpfilesEntry;  // makes runDir at every boot
    std::string runDir;         // cross-session signal files
    std::string polkitRule;     // lets the player's group start and stop the services
    std::string madeFolders;    // lists the folders installation made for polkitRule and icon, to remove them again
    std::string icon;           // the entries' icon in the hicolor theme; "" for none
    std::string programDir;     // a program started from elsewhere is copied here
    uint32_t ownerUid = 0;      // of everything made
    uint32_t ownerGid = 0;      // of what only the owner writes

    static InstallLayout System();
};

// The folders a configuration names: shared by the services and the player's group, or written
// by root alone (updates are staged only by root).
struct DataFolders {
    std::vector<std::string> shared;
    std::vector<std::string> rootOnly;
    std::string developmentKey;  // a development run's machine key, taken over when there is none
};
DataFolders DataFoldersOf(const AppConfig& config);

// The user who had this run elevated (pkexec, else sudo), whom installation lets operate the
// player; nullopt for root or when unknown.
std::optional<uint32_t> InvokingUserId(const std::function<std::optional<std::string>(const char*)>& getEnv);

// Whether the folder `dir`, holding the entries `names`, is the player's own, so that the services
// may write it to replace the program `exeName` there: it holds nothing but that program, its
// previous and temporary copies, the updater's copies and the INI beside them, and is none of the
// system's shared program folders (which any later package may add to).
bool IsPlayersOwnFolder(const std::string& dir, const std::string& exeName, const std::vector<std::string>& names);

// Sets `program` to what the services will run: `runningExe` itself when only root can change it,
// the services can see and name it, and its folder is the player's own (the services write that
// folder); else a copy of `image` (the running program's own image) in programDir, since a root
// service must never run code that another user can replace, nor be able to change other programs.
Outcome PlaceProgram(const InstallLayout& layout, const std::string& runningExe, const std::string& image,
                     std::string& program);

// The player's group (with `invokingUser` in it), the headless agent's user, the data folders,
// the machine key, the tmpfiles entry, the run folder, the polkit rule and the icon.
Outcome PrepareSystem(const InstallLayout& layout, platform::SystemAccounts& accounts, const DataFolders& folders,
                      std::optional<uint32_t> invokingUser);

// Removes the tmpfiles entry, the run folder, the polkit rule, the icon and the folders installation
// made for them while they are empty. The data folder stays, and with it the group that owns it, the headless agent's
// user that owns files in it, and the machine key that reads the password stored there.
Outcome CleanUpSystem(const InstallLayout& layout);

// What removal leaves on the machine, one line each, for the administrator: the data folder
// `dataDir`, the group, the headless agent's user, the machine key and the program copy while
// they are there.
std::vector<std::string> KeptAfterCleanUp(const InstallLayout& layout, const std::string& dataDir);

}  // namespace orv
