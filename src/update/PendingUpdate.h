#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppConfig.h"
#include "core/Outcome.h"

// The staged update waiting to be installed ("pending_update.ini" in root's updates folder) and
// handing it to the updater.
namespace orv {

// The one-off service the updater runs as: outside both player services, so that stopping them
// does not end it, and never twice at a time.
inline constexpr const char* kUpdaterService = "orvantis-apply-update";
// The name of the updater copies written beside the installed program, before a number.
inline constexpr const char* kUpdaterCopyPrefix = "OrvantisUpdater_";
// In the updates folder while a new program is installed and watched.
inline constexpr const char* kProbationFileName = "probation.ini";

struct PendingUpdate {
    std::string exe;      // the staged payload
    std::string version;  // the signed manifest's
    std::string sha256;
    std::string manifest;  // signed, as the update command carried it; the updater checks it again
    std::string applyOn;    // "immediate" or "next_ui_launch"
    std::string uiApplyRequested;  // "1" once the window asked for a deferred one
};

// Waits for the window's next launch (`apply_on` "next_ui_launch", in any case); any other value
// counts as immediate.
bool IsDeferredUpdate(const PendingUpdate& update);

std::string PendingUpdatePath(const AppConfig& config);
// "zentoravelmora_" + the version made safe for a file name ("latest" when empty) + ".payload".
std::string PayloadPath(const AppConfig& config, const std::string& version);

// The whole file afresh, keys in the order readers expect, writable by its owner alone.
bool WritePendingUpdate(const AppConfig& config, const PendingUpdate& update);
// nullopt when the file is missing. Only a regular file of this process's user, writable by
// nobody else, is read: a link or another's file at the path counts as missing.
std::optional<PendingUpdate> ReadPendingUpdate(const std::string& path);
// Whether a deferred update waits, for the window, which only asks root to apply it.
bool DeferredUpdateWaits(const AppConfig& config);

// <0, 0, >0 as `a` is older than, the same as, or newer than `b`: runs of letters and digits are
// compared in turn, numbers as numbers, words without regard to case; a missing run counts as 0
// against a number and is smallest against a word.
int CompareVersions(std::string_view a, std::string_view b);

// A request naming an existing payload newer than this program; any other is discarded (the
// file removed, with a line saying why). `exe` and `version` come back when the file was there.
bool PendingUpdateIsUsable(const AppConfig& config, std::string& exe, std::string& version);
void CleanupStalePendingUpdate(const AppConfig& config);
// On a player the package manager updates: the pending update and the probation its own
// updater left (a self-managed past) are removed, one line each, and never launched.
void DropSelfUpdateNotes(const AppConfig& config);
// Removes what an update cut short (power loss, a kill) left behind, one line each: the updater
// copies and temporary program copies beside `program`, and in the updates folder partial
// downloads, temporary files and payloads no request names. Nothing while an updater holds
// "apply.lock".
void RemoveLeftoverUpdaterCopies(const AppConfig& config, const std::string& program);
// Only the temporary copies a program write cut short left beside `program`; the caller holds
// "apply.lock".
void RemoveTemporaryProgramCopies(const std::string& program);

// Moves the update state an older version kept in the shared data folder: the status file is
// taken over when that folder was root's own; a request or payload staged there is dropped (the
// server offers it again), and the folder removed.
void MigrateUpdateState(const AppConfig& config);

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
bool LaunchPendingUpdate(const AppConfig& config, std::vector<std::string> onFailure);
// Starts the updater as the one-off service kUpdaterService; should it fail or be killed, the
// services `onFailure` names are started (the updater may have stopped them).
UpdaterLauncher TransientServiceLauncher(std::vector<std::string> onFailure);

// A probation the updater left unfinished (killed, a reboot, a power cut): when no updater holds
// "apply.lock", starts one with "--finish-update <this program>" to judge the installed program
// and roll it back if it fails. True when it was started.
bool LaunchLeftProbation(const AppConfig& config, const UpdaterLauncher& launch);

}  // namespace orv
