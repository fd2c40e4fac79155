/*
 * Installs a new player program and watches it, or finishes a watch that a killed updater left
 * behind. The Updater class drives both paths. Run takes "apply.lock", loads and rechecks the new
 * program, keeps the installed one as "<target>.previous", writes the probation file, stops the
 * services, swaps the program and records the version. Finish takes the same lock and resumes from
 * the probation file. Both end in Watch, which polls the probation file's agent_failures counter
 * and the services, and RollBack copies the previous program back when the watch fails. The
 * probation file is state shared with RecordAgentFailureDuringProbation, which raises that counter
 * from another process, and with a later Finish after a crash.
 */
#include "update/UpdateApply.h"

#include "core/Logger.h"
#include "core/Paths.h"
#include "platform/Clock.h"
#include "platform/ExecutableFormat.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Process.h"
#include "platform/Sha256.h"
#include "server/UpdateStatus.h"
#include "update/PendingUpdate.h"
#include "update/UpdateManifest.h"

namespace orv {

namespace {

// WaitForApplyLock tries at 0, 250, … 30000 ms, which is 121 attempts, before it gives up.
constexpr uint64_t kLockWaitMs = 30000;
constexpr uint64_t kLockPollMs = 250;
// With the default 180000 ms probation, WatchProbation makes 180 checks, one each second.
constexpr uint64_t kProbationPollMs = 1000;
// Consecutive probation checks that may find a service failing: a start may take a moment.
constexpr int kProbationDownChecks = 5;

std::string ProbationPath(const std::string& updatesDir) { return CombinePath(updatesDir, kProbationFileName); }

// The installed program may be a development build larger than any payload.
constexpr uint64_t kMaxInstalledProgramBytes = 1024ull * 1024 * 1024;

// Polls the non-blocking TryAcquire so that the wait has a bound. Run and Finish keep the result
// in a local for their whole run and refuse to go on when it is nullopt.
std::optional<platform::FileLock> WaitForApplyLock(const std::string& updatesDir) {
    const std::string path = CombinePath(updatesDir, "apply.lock");
    for (uint64_t waited = 0;; waited += kLockPollMs) {
        if (auto lock = platform::FileLock::TryAcquire(path)) return lock;
        if (waited >= kLockWaitMs) return std::nullopt;
        platform::CurrentClock().SleepMs(kLockPollMs);
    }
}

// Tried again for up to a minute: the file system may be busy or full for a while.
bool Retried(const std::function<bool()>& write) {
    // The first success returns at once. With kReplaceAttempts 120 and kReplaceRetryMs 500, a
    // write that always fails is tried 120 times with 119 sleeps, about 59.5 s.
    for (int attempt = 1;; ++attempt) {
        if (write()) return true;
        if (attempt == kReplaceAttempts) return false;
        platform::CurrentClock().SleepMs(kReplaceRetryMs);
    }
}

// writeProgram replaces the file whole or leaves it as it was, so each retry starts from an intact
// program.
bool ReplaceProgram(UpdateMachine& machine, const std::string& target, const std::string& bytes) {
    return Retried([&] { return machine.writeProgram(target, bytes); });
}

// Reads the counter only from a file owned by this process's effective user. A missing key gives
// 0.
int AgentFailures(const std::string& probationPath) {
    const auto value = platform::IniDocument::LoadOwned(probationPath, platform::EffectiveUserId())
                           .Get("probation", "agent_failures");
    return value ? platform::ParseProfileInt(*value, 0) : 0;
}

// Empty while the new program does well for the whole probation; else why it failed.
std::string WatchProbation(UpdateMachine& machine, const std::string& probationPath) {
    // downChecks counts consecutive failing polls and resets on a healthy one, so a service
    // restarting briefly is tolerated. Five failing polls in a row, about 5 s, end the probation.
    int downChecks = 0;
    for (uint64_t watched = 0; watched < machine.probationMs; watched += kProbationPollMs) {
        platform::CurrentClock().SleepMs(kProbationPollMs);
        // Checked before the services, so the third recorded agent end returns "agent_failed" even
        // while the services look healthy.
        if (AgentFailures(probationPath) >= kProbationAgentFailures) return "agent_failed";
        downChecks = machine.servicesFailing() ? downChecks + 1 : 0;
        if (downChecks >= kProbationDownChecks) return "service_failed";
    }
    // Reaching the end of probationMs means success. A probationMs of 0 returns here at once.
    return {};
}

// A hashing failure gives an empty string, which never equals a 64-digit hash.
std::string HashOf(std::string_view bytes) {
    const auto digest = platform::Sha256Of(bytes);
    return digest ? platform::Sha256Hex(*digest) : std::string();
}

// An unreadable file hashes to "", so Finish treats it as a program that was never put in place.
std::string HashOfFile(const std::string& path) {
    const auto digest = platform::Sha256OfFile(path);
    return digest ? platform::Sha256Hex(*digest) : std::string();
}

// Rollbacks for what root sees itself; the agent runs as the signed-in user, who can end it.
bool ListsPayloadForGood(const std::string& reason) { return reason == "restart_failed" || reason == "service_failed"; }

// The installing and the finishing of a left probation share the watching and the rollback.
class Updater {
public:
    // `staged` chooses between a payload from the updates folder, which uses the lock, the
    // request, the status file and the history, and a program file root named, for which Status
    // writes nothing and no probation is written.
    Updater(const std::string& source, const std::string& target, bool staged, UpdateMachine& machine,
            const std::string& updatesDir)
        : source_(source), target_(target), staged_(staged), machine_(machine), dir_(updatesDir) {}

    // Every return before stopServices leaves the installed program and the services untouched and
    // returns 1. From that point on, each path starts the services again.
    int Run() {
        Logger::Info("Applying downloaded player update");
        // Refused before any lock, request or payload is read from that folder.
        if (staged_ && !IsOwnUpdatesFolder(dir_)) {
            Logger::Error("Update not applied: " + dir_ + " may be changed by another user");
            return 1;
        }
        // Unstaged runs take no lock. The nullopt here is expected, and the check below applies
        // only to staged runs.
        const auto lock = staged_ ? WaitForApplyLock(dir_) : std::nullopt;
        if (staged_ && !lock) {
            Logger::Error("Update not applied: another updater holds " + CombinePath(dir_, "apply.lock"));
            return 1;
        }
        if (staged_) {
            // A missing or unreadable request leaves pending_ empty. Its empty manifest then fails
            // the check in LoadNewProgram.
            if (const auto pending = ReadPendingUpdate(PendingPath())) pending_ = *pending;
        }
        // The order matters: load and check, keep the previous copy, then write the probation. A
        // failure at any of these steps returns 1 before a service is stopped.
        if (!LoadNewProgram()) return 1;
        if (!KeepPreviousProgram()) {
            Status("apply_failed", "could_not_keep_previous");
            return 1;
        }
        // Written before anything changes, so that a start after a kill or power cut finds it.
        if (staged_ && !WriteProbation()) {
            Logger::Error("Update not applied: could not write " + ProbationPath(dir_));
            Status("apply_failed", "could_not_write_probation");
            return 1;
        }

        // Stopping the services first keeps them from restarting the program. endProcesses then
        // ends any other process still running the target before it is swapped.
        machine_.stopServices();
        machine_.endProcesses(target_);
        Status("applying", "");
        // A new installation is to bring the window back again.
        if (staged_) {
            platform::IniWriteStringOwned(CombinePath(dir_, "last_update.ini"), platform::EffectiveUserId(), "update",
                                          "ui_restored", "");
        }

        // writeProgram is all-or-nothing, so on failure the old program is still in place. No
        // rollback is needed: the probation goes and the services come back with the old program.
        if (!ReplaceProgram(machine_, target_, program_)) {
            Logger::Error("Update failed: could not replace " + target_);
            Status("replace_failed", "replace_failed");
            platform::RemoveFile(ProbationPath(dir_));
            StartServicesAgain();
            return 1;
        }
        // The request and payload are removed only after the swap has succeeded.
        if (staged_) {
            platform::RemoveFile(PendingPath());
            platform::RemoveFile(source_);
            // Recording the version as the highest installed makes later manifests at or below it
            // NotNewer. If it cannot be recorded, the update is rolled back.
            if (!RecordInstalledVersion(dir_, pending_.version)) return NotRecorded();
        }
        Status("applied", "");

        // A restart failure rolls back with "restart_failed", which also lists the payload's hash
        // as never to be installed again.
        if (!machine_.startServices()) {
            Logger::Error("Update applied, but service restart failed");
            return RollBack("restart_failed");
        }
        return Watch();
    }

    // A probation an updater left: the new program is judged as if just installed; one that was
    // never put in place only needs the services back.
    int Finish() {
        // Lock and ownership are checked together. Either failure returns 1 without touching the
        // services.
        const auto lock = WaitForApplyLock(dir_);
        if (!IsOwnUpdatesFolder(dir_) || !lock) {
            Logger::Error("Left update probation not finished: " + dir_ + " is not root's own or is in use");
            return 1;
        }
        // Removes the temporary copies a killed write left beside the target. This runs under the
        // lock, as RemoveTemporaryProgramCopies requires.
        RemoveTemporaryProgramCopies(target_);
        const auto ini = platform::IniDocument::LoadOwned(ProbationPath(dir_), platform::EffectiveUserId());
        pending_.version = ini.Get("probation", "version").value_or("");
        pending_.sha256 = ini.Get("probation", "sha256").value_or("");
        // The probation is written before the swap, so a kill between the two leaves a sha256 that
        // does not match the target. An empty hash is treated the same way.
        if (pending_.sha256.empty() || HashOfFile(target_) != pending_.sha256) {
            Logger::Info("The left update " + pending_.version + " was never put in place; " + target_ +
                         " is the program it was");
            platform::RemoveFile(ProbationPath(dir_));
            Status("apply_failed", "interrupted");
            StartServicesAgain();
            return 1;
        }
        // A rollback is possible only when "<target>.previous" is a regular file.
        const auto previous = platform::LinkStat(PreviousProgramPath(target_));
        const bool canRollBack = previous && previous->isRegular;
        Logger::Info("Finishing the left probation of player update " + pending_.version);
        // An updater killed right after the swap had not recorded the version yet.
        if (!RecordInstalledVersion(dir_, pending_.version)) {
            // With a previous copy, an unrecordable version is rolled back. Without one, the
            // program stays, the probation is removed and 2 is returned.
            if (canRollBack) return NotRecorded();
            Logger::Error("Could not record the installed version in " + InstallHistoryPath(dir_));
            Status("apply_failed", "could_not_record_version");
            platform::RemoveFile(ProbationPath(dir_));
            StartServicesAgain();
            return 2;
        }
        if (!machine_.startServices()) return canRollBack ? RollBack("restart_failed") : 2;
        // With nothing to roll back to, a watch could change nothing, so the update is kept and 0
        // is returned.
        if (!canRollBack) {
            Logger::Error("No previous program to roll back to; the installed update stays");
            platform::RemoveFile(ProbationPath(dir_));
            return 0;
        }
        return Watch();
    }

private:
    std::string PendingPath() const { return CombinePath(dir_, "pending_update.ini"); }
    // Only staged updates write the status file; unstaged runs leave it alone.
    void Status(const std::string& status, const std::string& error) {
        if (staged_) WriteUpdateStatusFile(dir_, status, pending_.version, error);
    }
    void StartServicesAgain() {
        if (!machine_.startServices()) Logger::Error("The player services did not start again");
    }

    // agent_failures starts at 0 for each probation. AgentFailures later reads the file only while
    // it is owned by this effective user.
    bool WriteProbation() {
        platform::IniDocument ini;
        ini.Set("probation", "version", pending_.version);
        ini.Set("probation", "sha256", pending_.sha256);
        ini.Set("probation", "agent_failures", "0");
        return ini.SaveWithMode(ProbationPath(dir_), 0644);
    }

    // Returns 0 and deletes the probation when the watch passes. Otherwise it returns RollBack's 2
    // or 3.
    int Watch() {
        if (const std::string failure = WatchProbation(machine_, ProbationPath(dir_)); !failure.empty()) {
            return RollBack(failure);
        }
        platform::RemoveFile(ProbationPath(dir_));
        Logger::Info("Update applied successfully");
        return 0;
    }

    // A staged payload is judged again here, on the bytes that will be installed, against the
    // signed manifest of the request: a request or payload that fails is dropped, so that it is
    // not tried again every second.
    bool LoadNewProgram() {
        // Unstaged: up to 1 GiB is read, and it must begin with a native executable header. A read
        // failure leaves program_ empty and returns false.
        if (!staged_) {
            auto bytes = platform::ReadFile(source_, kMaxInstalledProgramBytes);
            if (bytes) program_ = std::move(*bytes);
            if (bytes &&
                platform::IsNativeExecutable(std::string_view(program_).substr(0, platform::kExecutableHeaderBytes))) {
                return true;
            }
            Logger::Error("Update not applied: " + source_ + " is not a readable program for this machine");
            return false;
        }
        // Passing false skips the issued and expiry checks, so a deferred request installed later
        // is not refused for its age. The signature, product, architecture, channel, rolled-back
        // and version checks still apply.
        const ManifestCheck check =
            CheckSignedManifest(pending_.manifest, machine_.trust, ReadInstallHistory(dir_), kPlayerVersion,
                                platform::CurrentClock().UtcNowMs(), false);
        if (check.verdict != ManifestVerdict::Ok) {
            return Refuse(ManifestVerdictLine(check.verdict, check.manifest), ManifestVerdictStatus(check.verdict));
        }
        // The verified manifest's version and hash replace the request file's, so the status,
        // probation, history and hash list use only signed values.
        pending_.version = check.manifest.version;
        pending_.sha256 = check.manifest.sha256;
        // The payload must be owned by trust.ownerUid and stay within kMaxPayloadBytes.
        platform::OwnedFile read = platform::ReadOwnedFile(source_, machine_.trust.ownerUid, kMaxPayloadBytes);
        if (read.status != platform::OwnedFileRead::Ok) {
            return Refuse("Update refused: " + source_ + " is not a regular file that only its owner can change",
                          "payload_refused");
        }
        program_ = std::move(read.bytes);
        // The hash and size of the bytes actually loaded are checked against the manifest's sha256
        // and length, so a payload changed after staging is caught here.
        const PayloadVerdict verdict =
            CheckPayload(HashOf(program_), program_.size(), program_, check.manifest.sha256, check.manifest.length);
        if (verdict != PayloadVerdict::Ok) return Refuse(PayloadVerdictLine(verdict), PayloadVerdictStatus(verdict));
        return true;
    }

    // Deleting both the request and the payload keeps the next start from retrying. The refusal
    // code is written as both the status and the error.
    bool Refuse(const std::string& line, const std::string& status) {
        Logger::Error(line);
        Status(status, status);
        platform::RemoveFile(PendingPath());
        platform::RemoveFile(source_);
        return false;
    }

    // copyProgram overwrites any earlier ".previous", so only the program this update replaces is
    // kept.
    bool KeepPreviousProgram() {
        if (!machine_.copyProgram(target_, PreviousProgramPath(target_))) {
            Logger::Error("Update not applied: could not keep the running program as " + PreviousProgramPath(target_));
            return false;
        }
        return true;
    }

    // A program in place whose version could not be recorded as the highest installed would let
    // an older one in again: it is taken back.
    int NotRecorded() {
        Logger::Error("Update not kept: could not record its version in " + InstallHistoryPath(dir_));
        return RollBack("could_not_record_version", "apply_failed");
    }

    // Order of steps: list the hash when the reason qualifies, stop, end processes, copy back
    // (retried for about a minute), remove the probation, write the status, start. Returns 2 when
    // the copy back or the restart fails, and 3 when the previous program is running.
    int RollBack(const std::string& reason, const char* status = "rolled_back") {
        Logger::Error("Update rolled back: " + reason);
        // Never again, under whatever version label it comes back.
        if (!pending_.sha256.empty() && ListsPayloadForGood(reason)) RecordRolledBackHash(dir_, pending_.sha256);
        machine_.stopServices();
        machine_.endProcesses(target_);
        const std::string previous = PreviousProgramPath(target_);
        // copyProgram writes atomically, so a failed attempt leaves the new program whole for the
        // next try.
        if (!Retried([&] { return machine_.copyProgram(previous, target_); })) {
            // The probation stays: the next start of the update service tries the rollback again.
            Logger::Error("Rollback failed: could not put the previous program back as " + target_);
            Status("restart_failed", reason);
            StartServicesAgain();
            return 2;
        }
        // Only now: a kill before this leaves the probation for the next start to finish.
        platform::RemoveFile(ProbationPath(dir_));
        // Written after the probation is removed. A kill between the two leaves the status at
        // "applied" with no probation.
        Status(status, reason);
        if (!machine_.startServices()) {
            Logger::Error("Previous player program restored, but the services did not start");
            return 2;
        }
        Logger::Info("Previous player program restored and running");
        return 3;
    }

    const std::string source_;
    const std::string target_;
    const bool staged_;
    UpdateMachine& machine_;
    const std::string dir_;
    // Filled from the request in Run or from the probation file in Finish. Its version and sha256
    // feed Status, the history and the rolled-back list.
    PendingUpdate pending_;
    // Holds the whole new program in memory from loading until it is written.
    std::string program_;
};

}  // namespace

// Mode 0755 keeps the installed program executable after each atomic write.
bool WriteProgramFile(const std::string& path, const std::string& bytes) {
    return static_cast<bool>(platform::WriteFileAtomicWithMode(path, bytes, 0755));
}

bool CopyProgramFile(const std::string& from, const std::string& to) {
    return static_cast<bool>(platform::CopyFileAtomicWithMode(from, to, 0755));
}

// A single fixed name, so each update replaces the previous backup.
std::string PreviousProgramPath(const std::string& target) { return target + ".previous"; }

// A source folder such as /a/b sends logs to /a/logs. When the last separator is at position 0
// (/b) or there is none, the target's folder is used instead.
std::string UpdaterLogDirectory(const std::string& source, const std::string& target) {
    const std::string sourceDir = GetExeDirectory(source);
    const size_t cut = sourceDir.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0) return CombinePath(sourceDir.substr(0, cut), "logs");
    return CombinePath(GetExeDirectory(target), "logs");
}

int ApplyUpdateFromSource(const std::string& source, const std::string& target, bool staged, UpdateMachine& machine) {
    // The updates folder is taken to be the payload's own folder, so a staged payload is judged by
    // the folder it sits in.
    return Updater(source, target, staged, machine, GetExeDirectory(source)).Run();
}

int FinishLeftUpdate(const std::string& updatesDir, const std::string& target, UpdateMachine& machine) {
    // The source stays empty because Finish never reads it, and staged is true so that statuses
    // are written.
    return Updater(std::string(), target, true, machine, updatesDir).Finish();
}

// Does nothing unless the updates folder is root's own and a probation file exists, so an agent
// ending outside a probation creates no file.
void RecordAgentFailureDuringProbation(const AppConfig& config) {
    const std::string path = ProbationPath(config.UpdatesDir());
    if (!IsOwnUpdatesFolder(config.UpdatesDir()) || !platform::LinkStat(path)) return;
    platform::IniWriteStringOwned(path, platform::EffectiveUserId(), "probation", "agent_failures",
                                  std::to_string(AgentFailures(path) + 1));
}

}  // namespace orv
