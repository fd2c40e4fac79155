#include "update/UpdateStaging.h"

#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "net/HttpTransport.h"
#include "platform/FileSystem.h"
#include "server/UpdateStatus.h"
#include "update/PendingUpdate.h"

namespace orv {

namespace {

// Each read and connect has its own time-outs; this only ends a download that never finishes.
constexpr uint64_t kUpdateDownloadBudgetMs = 3600000;

StageResult Refuse(const AppConfig& config, const UpdateCommand& command, const std::string& line,
                   const std::string& status, const std::string& error) {
    Logger::Error(line);
    WriteUpdateStatus(config, status, command.version, error);
    return StageResult::Refused;
}

// The updates folder must be root's alone; one the shared data folder's setgid rules made
// group-writable would let the group swap the payload between the checks and the install.
bool IsUpdatesFolderSafe(const AppConfig& config, uint32_t ownerUid) {
    return platform::IsOwnerOnlyDirectory(config.UpdatesDir(), ownerUid);
}

}  // namespace

Outcome DownloadUpdateFile(const std::string& url, const std::string& path) {
    platform::RemoveFile(path);
    // Made writable by root alone: the shared umask would let the group write a program root installs.
    const HttpReply reply = DownloadFile(url, path, kUpdateDownloadBudgetMs, kMaxPayloadBytes, true);
    if (reply.complete) return Outcome::Done();
    std::string error;
    if (reply.status > 399) {
        error = "HTTP status " + std::to_string(reply.status);
    } else if (reply.fileError != 0) {
        error = "Could not create update file: " + platform::ErrorText(reply.fileError);
    } else if (reply.status == 200 && reply.errorCode == 0 && reply.bytes == 0) {
        error = "Downloaded update is empty";
    } else if (IsDownloadTooLarge(reply.errorCode)) {
        error = "Downloaded update is larger than " + std::to_string(kMaxPayloadBytes) + " bytes";
    } else {
        error = HttpErrorMessage("Update download failed", reply.errorCode);
    }
    platform::RemoveFile(path);
    return Outcome::Failed(error);
}

StageResult StageUpdate(const AppConfig& config, const UpdateCommand& command, const UpdateTrust& trust) {
    // A version this player installed, or had to take back, is not fetched again however long
    // the server goes on offering it.
    if (const UpdateStatusRecord last = ReadUpdateStatus(config); last.version == command.version) {
        if (ToLower(last.status) == "rolled_back") {
            Logger::Error("Player update " + command.version + " was rolled back on this player; it is not installed again");
            return StageResult::Refused;
        }
        if (ToLower(last.status) == "applied") {
            Logger::Info("Player update " + command.version + " is installed already");
            return StageResult::Refused;
        }
    }
    WriteUpdateStatus(config, "downloading", command.version, "");  // makes a missing folder
    if (!IsUpdatesFolderSafe(config, trust.ownerUid)) {
        return Refuse(config, command, "Player update could not be staged: " + config.UpdatesDir() +
                                           " is missing or writable by others than its owner",
                      "stage_failed", "stage_failed");
    }
    const std::string payload = PayloadPath(config, command.version);
    const std::string download = payload + ".download";
    platform::RemoveFile(download);
    Logger::Info("Downloading player update " + command.url);

    const Outcome downloaded = DownloadUpdateFile(command.url, download);
    if (!downloaded.ok || !platform::LinkStat(download)) {
        const std::string error = downloaded.why.empty() ? "download_failed" : downloaded.why;
        return Refuse(config, command, "Player update download failed: " + error, "download_failed", error);
    }
    const platform::OwnedFile read = platform::ReadOwnedFile(download, trust.ownerUid, kMaxPayloadBytes);
    // A download that cannot be read as root's alone cannot be hashed as such either.
    const PayloadVerdict verdict = read.status == platform::OwnedFileRead::Ok
                                       ? VerifyPayload(read.bytes, command.sha256, command.signature, trust)
                                       : PayloadVerdict::Sha256Mismatch;
    if (verdict != PayloadVerdict::Ok) {
        platform::RemoveFile(download);
        const std::string status = PayloadVerdictStatus(verdict);
        return Refuse(config, command, PayloadVerdictLine(verdict), status, status);
    }
    if (!platform::RenameReplace(download, payload)) {
        platform::RemoveFile(download);
        return Refuse(config, command, "Player update could not be staged", "stage_failed", "stage_failed");
    }
    PendingUpdate pending;
    pending.exe = payload;
    pending.version = command.version;
    pending.sha256 = command.sha256;
    pending.signature = command.signature;
    pending.applyOn = command.immediate ? "immediate" : "next_ui_launch";
    if (!WritePendingUpdate(config, pending)) {
        return Refuse(config, command, "Player update could not be staged: " + PendingUpdatePath(config) +
                                           " could not be written",
                      "stage_failed", "stage_failed");
    }
    WriteUpdateStatus(config, command.immediate ? "staged_immediate" : "staged_deferred", command.version, "");
    Logger::Info(command.immediate ? "Player update staged; updater service will apply replacement"
                                   : "Player update staged; updater service will wait for next UI launch");
    return StageResult::Staged;
}

}  // namespace orv
