#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppConfig.h"
#include "core/Outcome.h"

// The staged update waiting to be installed ("pending_update.ini" in the updates folder) and
// handing it to the updater.
namespace orv {

// The one-off service the updater runs as: outside both player services, so that stopping them
// does not end it, and never twice at a time.
inline constexpr const char* kUpdaterService = "orvantis-apply-update";
// The name of the updater copies written beside the installed program, before a number.
inline constexpr const char* kUpdaterCopyPrefix = "OrvantisUpdater_";

struct PendingUpdate {
    std::string exe;      // the staged payload
    std::string version;  // may be ""
    std::string sha256;
    std::string signature;  // base64, as the update command carried it
    std::string applyOn;    // "immediate" or "next_ui_launch"
    std::string uiApplyRequested;  // "1" once the window asked for a deferred one
};

// Waits for the window's next launch (`apply_on` "next_ui_launch", in any case); any other value
// counts as immediate.
bool IsDeferredUpdate(const PendingUpdate& update);

std::string PendingUpdatePath(const AppConfig& config);
// "zentoravelmora_" + the version made safe for a file name ("latest" when empty) + ".payload".
std::string PayloadPath(const AppConfig& config, const std::string& version);

// The whole file afresh, keys in the order readers expect.
bool WritePendingUpdate(const AppConfig& config, const PendingUpdate& update);
// nullopt when the file is missing.
std::optional<PendingUpdate> ReadPendingUpdate(const std::string& path);

// <0, 0, >0 as `a` is older than, the same as, or newer than `b`: runs of letters and digits are
// compared in turn, numbers as numbers, words without regard to case, a missing run smallest.
int CompareVersions(std::string_view a, std::string_view b);

// A request naming an existing payload newer than this program; any other is discarded (the
// file removed, with a line saying why). `exe` and `version` come back when the file was there.
bool PendingUpdateIsUsable(const AppConfig& config, std::string& exe, std::string& version);
void CleanupStalePendingUpdate(const AppConfig& config);
// Removes the updater copies beside `program` that an update cut short (power loss, a kill) left
// behind, one line each; nothing while an updater holds "apply.lock".
void RemoveLeftoverUpdaterCopies(const AppConfig& config, const std::string& program);

// Turns the window's request (its flag file) into `ui_apply_requested` = "1" of a deferred
// update; the flag is consumed either way.
void TakeWindowUpdateRequest(const AppConfig& config);

// Starts the updater with this command line (the updater copy first).
using UpdaterLauncher = std::function<Outcome(const std::vector<std::string>& argv)>;
// When a usable request is due (immediate, or deferred and asked for by the window) and no other
// process holds "apply.lock": copies this program beside itself as the updater and starts it with
// "--apply-staged-update <payload> <this program>".
enum class LaunchOutcome { Started, NothingDue, Failed };
LaunchOutcome LaunchDueUpdate(const AppConfig& config, const UpdaterLauncher& launch);
// True when the updater was started.
bool LaunchPendingUpdate(const AppConfig& config, const UpdaterLauncher& launch);
// The same, the updater started as the one-off service kUpdaterService.
bool LaunchPendingUpdate(const AppConfig& config);
// Starts the updater as the one-off service kUpdaterService.
UpdaterLauncher TransientServiceLauncher();

}  // namespace orv
