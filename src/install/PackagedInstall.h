#pragma once

#include <string>
#include <vector>

#include "platform/ServiceManager.h"

// A player installed by its Debian package. The package owns the unit files, the group, the
// folders, the polkit rule and the icon, and its maintainer scripts enable, start and restart
// the services; the program then only changes their start type and starts and stops them, so that
// no unit of ours in the administrator's folder shadows the package's at its next upgrade.
namespace orv {

inline constexpr const char* kPackageName = "orvantis";
inline constexpr const char* kPackageRemoveCommand = "sudo apt remove orvantis";
// The program the package's units run.
inline constexpr const char* kPackagedProgramPath = "/usr/bin/orvantis";

// Where packages put unit files: Debian 12's debhelper still uses /lib, which is /usr/lib on a
// merged system, and later releases use /usr/lib.
std::vector<std::string> PackageUnitFolders();

// Whether the package manager owns the player's services: both unit files are in one of
// `unitFolders`. Only a package puts them there (installation writes the administrator's folder),
// and removing the package takes them away again, so the files alone decide: no package database
// is read and no program run, which works the same for any package manager.
bool ServicesArePackaged(const std::vector<std::string>& unitFolders);

// Both packaged services with the start type `autoStart` (unmasked first when masked), then a
// reload; never writes or removes a unit file. True when both took it.
bool SetPackagedStartType(platform::ServiceManager& manager, bool autoStart);
// The playback service's start type only, as `--set-autostart` changes it.
bool SetPackagedAutoStart(platform::ServiceManager& manager, bool autoStart);
// Stops and disables both packaged services; what is left to remove is the package's.
bool StopAndDisablePackagedServices(platform::ServiceManager& manager);

// Unit files of ours in the administrator's folder that take precedence over the package's (a
// self-managed installation from before the package), for the administrator to remove.
std::vector<std::string> ShadowingUnitFiles(platform::ServiceManager& manager);

}  // namespace orv
