/*
 * Keeps a staged player update as the "update" section of pending_update.ini, decides when it is
 * due, and starts an updater copy of this program. A request is read only from a file owned by the
 * effective user. It is removed when its staged program is missing or its version is not newer
 * than kPlayerVersion. A deferred request waits until ui_apply_requested is "1". Launches hold
 * apply.lock while they decide and copy this program beside itself, then start the copy through a
 * launcher, by default a transient systemd unit. Cleanup helpers remove what interrupted updates
 * left and move state out of the old updates folder.
 */
#include "update/PendingUpdate.h"

#include <cctype>
#include <cstdlib>

#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Process.h"
#include "platform/ServiceManager.h"
#include "server/UpdateStatus.h"
#include "status/ProcessSignals.h"
#include "update/UpdateTrust.h"

namespace orv {

namespace {

// The cast keeps bytes above 127 from reaching std::isalnum as negative values, which is
// undefined.
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
// An empty run counts as digits; every caller tests for emptiness first.
bool IsDigits(std::string_view run) {
    for (const char c : run) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Skips separators, then returns the next run of letters and digits and moves pos past it, or
// returns empty at the end. Example: "0.2.35-rc.5" yields "0", "2", "35", "rc" and "5".
std::string_view NextRun(std::string_view text, size_t& pos) {
    while (pos < text.size() && !IsAlnum(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && IsAlnum(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

// Two all-digit runs compare as numbers; anything else compares as lowercase text, so "RC" equals
// "rc".
int CompareRuns(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && IsDigits(a) && IsDigits(b)) {
        // As numbers, without a width limit: leading zeros off, then the longer is larger.
        while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
        // Example: "010" against "9" trims to "10" and "9", and the longer one wins, giving 1.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        // At equal length with no leading zeros, character order is numeric order.
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    const std::string la = ToLower(a), lb = ToLower(b);
    // An empty run sorts below any word, since "" < "rc".
    return la < lb ? -1 : la > lb ? 1 : 0;
}

}  // namespace

// Only "next_ui_launch", in any case, defers; any other apply_on, including the "immediate"
// default, is due without a window request.
bool IsDeferredUpdate(const PendingUpdate& update) { return ToLower(update.applyOn) == "next_ui_launch"; }

std::string PendingUpdatePath(const AppConfig& config) { return CombinePath(config.UpdatesDir(), "pending_update.ini"); }

// An empty version names the payload "latest"; the version passes through SanitizeFileName before
// it enters the file name.
std::string PayloadPath(const AppConfig& config, const std::string& version) {
    return CombinePath(config.UpdatesDir(),
                       "zentoravelmora_" + SanitizeFileName(version.empty() ? "latest" : version) + ".payload");
}

// Writes every field under [update], empty or not, with mode 0644.
bool WritePendingUpdate(const AppConfig& config, const PendingUpdate& u) {
    platform::IniDocument ini;
    // The pairs refer to u's strings, and the list lives for the whole loop.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const std::string&>>{
             {"exe", u.exe},
             {"version", u.version},
             {"sha256", u.sha256},
             {"apply_on", u.applyOn},
             {"ui_apply_requested", u.uiApplyRequested},
             {"manifest", u.manifest}}) {
        ini.Set("update", key, value);
    }
    return ini.SaveWithMode(PendingUpdatePath(config), 0644);
}

namespace {

// Missing keys become empty except apply_on, which defaults to "immediate". The initializers
// follow PendingUpdate's field order, not the file's key order.
PendingUpdate PendingFrom(const platform::IniDocument& ini) {
    const auto get = [&](const char* key, const char* fallback) {
        return ini.Get("update", key).value_or(fallback);
    };
    return PendingUpdate{get("exe", ""),      get("version", ""),   get("sha256", ""),
                         get("manifest", ""), get("apply_on", "immediate"), get("ui_apply_requested", "")};
}

}  // namespace

// Nullopt when nothing is at the path or ReadOwnedFile reports anything but Ok, given the
// effective user as owner.
std::optional<PendingUpdate> ReadPendingUpdate(const std::string& path) {
    if (!platform::LinkStat(path)) return std::nullopt;
    const auto owned = platform::ReadOwnedFile(path, platform::EffectiveUserId(), platform::kIniMaxFileBytes);
    if (owned.status != platform::OwnedFileRead::Ok) return std::nullopt;
    return PendingFrom(platform::IniDocument::Parse(owned.bytes));
}

// Loads the file without the owner check of ReadPendingUpdate; true only says that an apply_on of
// next_ui_launch is written there.
bool DeferredUpdateWaits(const AppConfig& config) {
    const std::string path = PendingUpdatePath(config);
    if (!platform::LinkStat(path)) return false;
    return IsDeferredUpdate(PendingFrom(platform::IniDocument::Load(path)));
}

int CompareVersions(std::string_view a, std::string_view b) {
    size_t pa = 0, pb = 0;
    for (;;) {
        const std::string_view ra = NextRun(a, pa);
        const std::string_view rb = NextRun(b, pb);
        if (ra.empty() && rb.empty()) return 0;
        // A missing number is 0 (1.0 is 1.0.0); a missing run is still below a word (0.2.35 is
        // below 0.2.35-rc.5).
        const bool aNumber = !ra.empty() && IsDigits(ra), bNumber = !rb.empty() && IsDigits(rb);
        // A missing run becomes "0" only against a number. For "1.0" against "1.0.0", "" becomes
        // "0" and equals it, and both then end, giving 0. For "0.2.35" against "0.2.35-rc.5", ""
        // stays empty against "rc" and gives -1.
        if (const int c = CompareRuns(ra.empty() && bNumber ? "0" : ra, rb.empty() && aNumber ? "0" : rb); c != 0) {
            return c;
        }
    }
}

namespace {

// The request, when there is one; `usable` tells whether it may be installed (one that may not
// is removed, with a line saying why).
std::optional<PendingUpdate> CheckPendingUpdate(const AppConfig& config, bool& usable) {
    // Starts false so every early return reports an unusable request.
    usable = false;
    // A folder that fails IsOwnUpdatesFolder yields no request and has nothing removed.
    if (!IsOwnUpdatesFolder(config.UpdatesDir())) return std::nullopt;
    const std::string path = PendingUpdatePath(config);
    auto pending = ReadPendingUpdate(path);
    if (!pending) return pending;
    // The file is removed, but the request is still returned with usable false, so callers can
    // still read exe and version.
    if (pending->exe.empty() || !platform::LinkStat(pending->exe)) {
        Logger::Error("Discarding pending update: staged EXE is missing");
        platform::RemoveFile(path);
        return pending;
    }
    // An empty version skips this test; otherwise an equal version counts as stale too.
    if (!pending->version.empty() && CompareVersions(pending->version, kPlayerVersion) <= 0) {
        Logger::Info("Discarding stale pending update " + pending->version + "; current version is " +
                     kPlayerVersion);
        platform::RemoveFile(path);
        return pending;
    }
    usable = true;
    return pending;
}

}  // namespace

// Sets exe and version whenever a request was read, even one just removed; leaves them untouched
// when there is none.
bool PendingUpdateIsUsable(const AppConfig& config, std::string& exe, std::string& version) {
    bool usable = false;
    if (const auto pending = CheckPendingUpdate(config, usable)) {
        exe = pending->exe;
        version = pending->version;
    }
    return usable;
}

// Runs only for the removals the check makes.
void CleanupStalePendingUpdate(const AppConfig& config) {
    std::string exe, version;
    PendingUpdateIsUsable(config, exe, version);
}

// Each of the two notes is removed only if present, and a failed removal does not stop the other.
void DropSelfUpdateNotes(const AppConfig& config) {
    if (!IsOwnUpdatesFolder(config.UpdatesDir())) return;
    for (const std::string& path : {PendingUpdatePath(config), CombinePath(config.UpdatesDir(), kProbationFileName)}) {
        if (!platform::LinkStat(path)) continue;
        if (platform::RemoveFile(path)) {
            Logger::Info("The package manager updates this player: removed " + path + " that its own updater left");
        } else {
            Logger::Error("Could not remove " + path + " that the player's own updater left");
        }
    }
}

namespace {

void RemoveLeftover(const std::string& path, const char* what) {
    if (platform::RemoveFile(path)) {
        Logger::Info(std::string("Removed ") + what + " " + path + " that an interrupted update left");
    } else {
        Logger::Error(std::string("Could not remove ") + what + " " + path + " that an interrupted update left");
    }
}

}  // namespace

// Example: for /opt/p/player it removes "player.tmp.12.0" and "player.previous.tmp.3.1" from
// /opt/p, but no directories. Without a '/', rfind gives npos, and npos + 1 is 0, so the whole
// string is used as the name.
void RemoveTemporaryProgramCopies(const std::string& program) {
    const std::string dir = GetExeDirectory(program);
    // Temporary copies of a program write: "<name>.tmp.<pid>.<n>", also of "<name>.previous".
    const std::string programName = program.substr(program.rfind('/') + 1);
    // A folder that cannot be listed is treated as empty.
    const auto entries = platform::ListDirectoryNoFollow(dir);
    for (const auto& entry : entries.value_or(std::vector<platform::DirEntry>{})) {
        if (!entry.info.isDirectory && (entry.name.rfind(programName + ".tmp.", 0) == 0 ||
                                        entry.name.rfind(programName + ".previous.tmp.", 0) == 0)) {
            RemoveLeftover(CombinePath(dir, entry.name), "the temporary program copy");
        }
    }
}

void RemoveLeftoverUpdaterCopies(const AppConfig& config, const std::string& program) {
    // While anyone else holds apply.lock, nothing is removed.
    const auto lock = platform::FileLock::TryAcquire(CombinePath(config.UpdatesDir(), "apply.lock"));
    if (!lock) return;
    const std::string dir = GetExeDirectory(program);
    if (const auto entries = platform::ListDirectoryNoFollow(dir)) {
        for (const auto& entry : *entries) {
            if (!entry.info.isDirectory && entry.name.rfind(kUpdaterCopyPrefix, 0) == 0) {
                RemoveLeftover(CombinePath(dir, entry.name), "the updater copy");
            }
        }
    }
    RemoveTemporaryProgramCopies(program);
    // The program folder has been swept by this point; the updates folder is swept only when it
    // passes IsOwnUpdatesFolder.
    if (!IsOwnUpdatesFolder(config.UpdatesDir())) return;
    const auto pending = ReadPendingUpdate(PendingUpdatePath(config));
    const auto entries = platform::ListDirectoryNoFollow(config.UpdatesDir());
    for (const auto& entry : entries.value_or(std::vector<platform::DirEntry>{})) {
        const std::string path = CombinePath(config.UpdatesDir(), entry.name);
        if (entry.info.isDirectory) continue;
        // ".download" files and any name containing ".tmp." are partial. A ".payload" is
        // superseded unless the readable pending request's exe is exactly this path, so with no
        // request every payload is removed.
        const bool partial = entry.name.ends_with(".download") || entry.name.find(".tmp.") != std::string::npos;
        const bool superseded = entry.name.ends_with(".payload") && (!pending || pending->exe != path);
        if (partial) RemoveLeftover(path, "the partial file");
        else if (superseded) RemoveLeftover(path, "the superseded payload");
    }
}

void MigrateUpdateState(const AppConfig& config) {
    const std::string old = CombinePath(config.data_dir, "updates");
    // Returns early when the old path is the new folder, nothing is at the old path, or the new
    // folder fails IsOwnUpdatesFolder.
    if (old == config.UpdatesDir() || !platform::LinkStat(old) || !IsOwnUpdatesFolder(config.UpdatesDir())) return;
    // The data folder is the group's: the old folder is judged on itself, opened once, and all
    // that is read or removed goes through that open folder.
    const platform::EmptiedFolder emptied = platform::EmptyOwnFolder(old, platform::EffectiveUserId(),
                                                                      "last_update.ini", platform::kIniMaxFileBytes);
    // An old folder that disappears before it is opened is not an error.
    if (emptied.status == platform::OwnFolderStatus::Missing) return;
    if (emptied.status != platform::OwnFolderStatus::Ok) {
        Logger::Error("The old updates folder " + old + " is not root's own: nothing of it is taken over");
        return;
    }
    // The kept last_update.ini becomes the update status only when no status file exists yet; an
    // existing one is left as it is.
    if (emptied.kept.status == platform::OwnedFileRead::Ok && !platform::LinkStat(UpdateStatusPath(config))) {
        if (!platform::IniDocument::Parse(emptied.kept.bytes).SaveWithMode(UpdateStatusPath(config), 0644)) {
            Logger::Error("Could not take over the update status of " + old + " as " + UpdateStatusPath(config));
        }
    }
    if (emptied.removed) {
        Logger::Info("Update state moved from " + old + " to " + config.UpdatesDir());
    } else {
        Logger::Error("Could not remove the old updates folder " + old);
    }
}

void TakeWindowUpdateRequest(const AppConfig& config) {
    const std::string flag = UiUpdateRequestPath(config);
    if (!platform::LinkStat(flag)) return;
    // The flag is removed before the request is read, so it is used up even when no deferred
    // update waits.
    platform::RemoveFile(flag);
    const std::string path = PendingUpdatePath(config);
    const auto pending = ReadPendingUpdate(path);
    // A request already marked "1" is not written again.
    if (!pending || !IsDeferredUpdate(*pending) || pending->uiApplyRequested == "1") return;
    if (platform::IniWriteStringOwned(path, platform::EffectiveUserId(), "update", "ui_apply_requested", "1")) {
        Logger::Info("Operator window opened; the deferred player update will be applied");
    } else {
        Logger::Error("Could not record the window's request to apply the deferred player update in " + path);
    }
}

namespace {

// Copies this program beside itself and starts the copy with `args` and this program's path: the
// updater must not run from the file it replaces.
bool StartUpdaterCopy(const UpdaterLauncher& launch, std::vector<std::string> args) {
    const std::string program = ExePath();
    // The copy's name ends in the low 32 bits of the clock's milliseconds.
    const std::string copy = CombinePath(GetExeDirectory(program),
                                         kUpdaterCopyPrefix + std::to_string(platform::CurrentClock().TickMs() & 0xFFFFFFFFu));
    // This program may be a development build larger than any payload.
    const auto bytes = platform::ReadFile(program, 1024ull * 1024 * 1024);
    const platform::Result<void> written =
        bytes ? platform::WriteFileAtomicWithMode(copy, *bytes, 0755) : platform::Failure{bytes.error()};
    if (!written) {
        Logger::Error("Could not prepare installed updater copy: " + platform::ErrorText(written.error()));
        return false;
    }
    // The launched command is the copy, then args, then this program's path, for example `<copy>
    // --apply-staged-update <payload> <program>`.
    args.insert(args.begin(), copy);
    args.push_back(program);
    if (const Outcome started = launch(args); !started.ok) {
        Logger::Error("Could not launch pending updater: " + started.why);
        // Only a failed launch removes the copy here.
        platform::RemoveFile(copy);
        return false;
    }
    Logger::Info("Installed updater launched, service will stop for replacement");
    return true;
}

}  // namespace

LaunchOutcome LaunchDueUpdate(const AppConfig& config, const UpdaterLauncher& launch) {
    // Held only while deciding and starting: the updater takes it again for the whole work, and
    // the one-off service's name keeps a second updater from starting meanwhile.
    const auto lock = platform::FileLock::TryAcquire(CombinePath(config.UpdatesDir(), "apply.lock"));
    // A lock held elsewhere reports NothingDue rather than Failed.
    if (!lock) return LaunchOutcome::NothingDue;
    bool usable = false;
    const auto pending = CheckPendingUpdate(config, usable);
    // Short-circuiting means pending is only dereferenced when usable is true. A deferred request
    // is due only once ui_apply_requested is "1".
    if (!usable || (IsDeferredUpdate(*pending) && pending->uiApplyRequested != "1")) return LaunchOutcome::NothingDue;

    return StartUpdaterCopy(launch, {"--apply-staged-update", pending->exe}) ? LaunchOutcome::Started
                                                                              : LaunchOutcome::Failed;
}

// Starts "--finish-update" only while it holds apply.lock, the folder passes IsOwnUpdatesFolder
// and the probation file exists.
bool LaunchLeftProbation(const AppConfig& config, const UpdaterLauncher& launch) {
    const auto lock = platform::FileLock::TryAcquire(CombinePath(config.UpdatesDir(), "apply.lock"));
    if (!lock || !IsOwnUpdatesFolder(config.UpdatesDir()) ||
        !platform::LinkStat(CombinePath(config.UpdatesDir(), kProbationFileName))) {
        return false;
    }
    Logger::Info("An update's probation was left unfinished; the updater will judge the installed program");
    return StartUpdaterCopy(launch, {"--finish-update"});
}

// NothingDue and Failed both give false.
bool LaunchPendingUpdate(const AppConfig& config, const UpdaterLauncher& launch) {
    return LaunchDueUpdate(config, launch) == LaunchOutcome::Started;
}

UpdaterLauncher TransientServiceLauncher(std::vector<std::string> onFailure) {
    // onFailure is copied into the launcher and passed to the unit's first start attempt.
    return [onFailure](const std::vector<std::string>& argv) {
        const auto manager = platform::ConnectSystemServiceManager();
        if (!manager) return Outcome::Failed("systemd cannot be reached");
        std::string error;
        // It replaces the program beside the updater copy, and removes that copy when done.
        const std::vector<std::string> writable = {GetExeDirectory(argv.front())};
        if (manager->StartTransient(kUpdaterService, argv, writable, error, onFailure)) return Outcome::Done();
        // A systemd that does not take OnFailure for a one-off unit: the update service's start
        // then brings the services back (Restart=on-failure, and a probation left behind).
        if (onFailure.empty() || !manager->StartTransient(kUpdaterService, argv, writable, error)) {
            return Outcome::Failed(error);
        }
        // The logged error is the one from the first, rejected attempt.
        Logger::Info("The updater runs without a service start on its failure: " + error);
        return Outcome::Done();
    };
}

// Starts a due update through a transient systemd unit that runs onFailure when the updater fails.
bool LaunchPendingUpdate(const AppConfig& config, std::vector<std::string> onFailure) {
    return LaunchPendingUpdate(config, TransientServiceLauncher(std::move(onFailure)));
}

}  // namespace orv
