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

// The unit file of one of the player's services, running the executable at `exePath`; nullopt
// for any other service name, or a path that a unit file cannot name.
std::optional<std::string> ServiceUnitText(std::string_view service, std::string_view exePath);

std::string_view TmpfilesEntryText();
// The polkit rule that lets the player's group start and stop its services.
std::string_view PolkitRulesText();

}  // namespace orv
