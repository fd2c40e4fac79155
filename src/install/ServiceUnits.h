#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The player's two services; their unit files are "<name>.service".
inline constexpr const char* kPlaybackServiceName = "orvantis";
inline constexpr const char* kUpdateServiceName = "orvantis-updater";
// The tmpfiles.d entry that makes the shared run folder at every boot.
inline constexpr const char* kTmpfilesEntryFileName = "orvantis.conf";

// Whether a unit file can name `exePath` as written: an absolute path, not in the root folder
// itself, without quotes, backslashes, "%", "$" or control characters (which unit files would
// read as escapes, specifiers or variables).
bool UnitFileCanName(std::string_view exePath);

// The first systemd that reads RestartSteps= and RestartMaxDelaySec=; older ones warn about them
// at every reload.
inline constexpr int kRestartBackoffSystemdVersion = 254;
// The major version at the start of systemd's version text ("252.19-1~deb12u1" -> 252); nullopt
// when it does not start with a number.
std::optional<int> SystemdMajorVersion(std::string_view versionText);
// Whether units for the systemd reporting `versionText` may carry the restart back-off; an
// unknown version gets units every version reads.
bool SystemdHasRestartBackoff(std::string_view versionText);

// The unit file of one of the player's services, running the executable at `exePath`, with the
// growing restart delay only when `restartBackoff`; nullopt for any other service name, or a path
// that a unit file cannot name.
std::optional<std::string> ServiceUnitText(std::string_view service, std::string_view exePath, bool restartBackoff);

std::string_view TmpfilesEntryText();
// The polkit rule that lets the player's group start and stop its services.
std::string_view PolkitRulesText();
// The icon the menu and desktop entries name, as the window draws it.
std::string_view IconSvgText();

}  // namespace orv
