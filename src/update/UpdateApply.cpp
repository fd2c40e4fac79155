#include "update/UpdateApply.h"

#include "core/Logger.h"
#include "core/Paths.h"
#include "platform/Clock.h"
#include "platform/ExecutableFormat.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "server/UpdateStatus.h"
#include "update/PendingUpdate.h"

namespace orv {

namespace {

constexpr uint64_t kLockWaitMs = 30000;
constexpr uint64_t kLockPollMs = 250;
constexpr uint64_t kProbationPollMs = 1000;
// Consecutive probation checks that may find a service failing: a start may take a moment.
constexpr int kProbationDownChecks = 5;

std::string ProbationPath(const std::string& updatesDir) { return CombinePath(updatesDir, "probation.ini"); }

std::optional<platform::FileLock> WaitForApplyLock(const std::string& updatesDir) {
    const std::string path = CombinePath(updatesDir, "apply.lock");
    for (uint64_t waited = 0;; waited += kLockPollMs) {
        if (auto lock = platform::FileLock::TryAcquire(path)) return lock;
        if (waited >= kLockWaitMs) return std::nullopt;
        platform::CurrentClock().SleepMs(kLockPollMs);
    }
}

// Tried again for up to a minute: the file system may be busy or full for a while.
bool ReplaceProgram(UpdateMachine& machine, const std::string& target, const std::string& bytes) {
    for (int attempt = 1;; ++attempt) {
        if (machine.writeProgram(target, bytes)) return true;
        if (attempt == kReplaceAttempts) return false;
        platform::CurrentClock().SleepMs(kReplaceRetryMs);
    }
}

// Empty while the new program does well for the whole probation; else why it failed.
std::string WatchProbation(UpdateMachine& machine, const std::string& probationPath) {
    int downChecks = 0;
    for (uint64_t watched = 0; watched < machine.probationMs; watched += kProbationPollMs) {
        platform::CurrentClock().SleepMs(kProbationPollMs);
        if (platform::IniReadInt(probationPath, "probation", "agent_failures", 0) >= kProbationAgentFailures) {
            return "agent_failed";
        }
        downChecks = machine.servicesFailing() ? downChecks + 1 : 0;
        if (downChecks >= kProbationDownChecks) return "service_failed";
    }
    return {};
}

class Updater {
public:
    Updater(const std::string& source, const std::string& target, bool staged, UpdateMachine& machine)
        : source_(source), target_(target), staged_(staged), machine_(machine), dir_(GetExeDirectory(source)) {}

    int Run() {
        Logger::Info("Applying downloaded player update");
        if (staged_ && !IsOwnUpdatesFolder(dir_)) {
            Logger::Error("Update not applied: " + dir_ + " may be changed by another user");
            return 1;
        }
        const auto lock = staged_ ? WaitForApplyLock(dir_) : std::nullopt;
        if (staged_ && !lock) {
            Logger::Error("Update not applied: another updater holds " + CombinePath(dir_, "apply.lock"));
            return 1;
        }
        if (const auto pending = ReadPendingUpdate(PendingPath())) pending_ = *pending;
        if (!LoadNewProgram() || !KeepPreviousProgram()) return 1;

        machine_.stopServices();
        machine_.endProcesses(target_);
        Status("applying", "");
        // A new installation is to bring the window back again.
        platform::IniWriteString(CombinePath(dir_, "last_update.ini"), "update", "ui_restored", "");

        if (!ReplaceProgram(machine_, target_, program_)) {
            Logger::Error("Update failed: could not replace " + target_);
            Status("replace_failed", "replace_failed");
            machine_.startServices();
            return 1;
        }
        platform::RemoveFile(PendingPath());
        if (staged_) platform::RemoveFile(source_);
        Status("applied", "");

        const std::string probation = ProbationPath(dir_);
        platform::IniWriteSection(probation, "probation", {{"version", pending_.version}, {"agent_failures", "0"}});
        if (!machine_.startServices()) {
            Logger::Error("Update applied, but service restart failed");
            return RollBack("restart_failed");
        }
        if (const std::string failure = WatchProbation(machine_, probation); !failure.empty()) return RollBack(failure);
        platform::RemoveFile(probation);
        Logger::Info("Update applied successfully");
        return 0;
    }

private:
    std::string PendingPath() const { return CombinePath(dir_, "pending_update.ini"); }
    void Status(const std::string& status, const std::string& error) {
        WriteUpdateStatusFile(dir_, status, pending_.version, error);
    }

    // A staged payload is judged again here, on the bytes that will be installed: a request or
    // payload that fails is dropped, so that it is not tried again every second.
    bool LoadNewProgram() {
        if (!staged_) {
            auto bytes = platform::ReadFile(source_, kMaxPayloadBytes);
            if (bytes) program_ = std::move(*bytes);
            if (bytes &&
                platform::IsNativeExecutable(std::string_view(program_).substr(0, platform::kExecutableHeaderBytes))) {
                return true;
            }
            Logger::Error("Update not applied: " + source_ + " is not a readable program for this machine");
            return false;
        }
        platform::OwnedFile read = platform::ReadOwnedFile(source_, machine_.trust.ownerUid, kMaxPayloadBytes);
        if (read.status != platform::OwnedFileRead::Ok) {
            return Refuse("Update refused: " + source_ + " is not a regular file that only its owner can change",
                          "payload_refused");
        }
        program_ = std::move(read.bytes);
        const PayloadVerdict verdict = VerifyPayload(program_, pending_.sha256, pending_.signature, machine_.trust);
        if (verdict != PayloadVerdict::Ok) return Refuse(PayloadVerdictLine(verdict), PayloadVerdictStatus(verdict));
        return true;
    }

    bool Refuse(const std::string& line, const std::string& status) {
        Logger::Error(line);
        Status(status, status);
        platform::RemoveFile(PendingPath());
        return false;
    }

    bool KeepPreviousProgram() {
        auto previous = platform::ReadFile(target_, kMaxPayloadBytes);
        if (previous) previous_ = std::move(*previous);
        if (!previous || !WriteProgramFile(PreviousProgramPath(target_), previous_)) {
            Logger::Error("Update not applied: could not keep the running program as " + PreviousProgramPath(target_));
            return false;
        }
        return true;
    }

    int RollBack(const std::string& reason) {
        Logger::Error("Update rolled back: " + reason);
        machine_.stopServices();
        machine_.endProcesses(target_);
        platform::RemoveFile(ProbationPath(dir_));
        if (!ReplaceProgram(machine_, target_, previous_)) {
            Logger::Error("Rollback failed: could not put the previous program back as " + target_);
            Status("restart_failed", reason);
            machine_.startServices();
            return 2;
        }
        Status("rolled_back", reason);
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
    PendingUpdate pending_;
    std::string program_;
    std::string previous_;
};

}  // namespace

bool WriteProgramFile(const std::string& path, const std::string& bytes) {
    return static_cast<bool>(platform::WriteFileAtomicWithMode(path, bytes, 0755));
}

std::string PreviousProgramPath(const std::string& target) { return target + ".previous"; }

std::string UpdaterLogDirectory(const std::string& source, const std::string& target) {
    const std::string sourceDir = GetExeDirectory(source);
    const size_t cut = sourceDir.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0) return CombinePath(sourceDir.substr(0, cut), "logs");
    return CombinePath(GetExeDirectory(target), "logs");
}

int ApplyUpdateFromSource(const std::string& source, const std::string& target, bool staged, UpdateMachine& machine) {
    return Updater(source, target, staged, machine).Run();
}

void RecordAgentFailureDuringProbation(const AppConfig& config) {
    const std::string path = ProbationPath(config.UpdatesDir());
    if (!IsOwnUpdatesFolder(config.UpdatesDir()) || !platform::LinkStat(path)) return;
    const int failures = platform::IniReadInt(path, "probation", "agent_failures", 0) + 1;
    platform::IniWriteString(path, "probation", "agent_failures", std::to_string(failures));
}

}  // namespace orv
