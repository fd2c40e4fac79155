/*
 * Downloads, checks and stages the update program an update command names. DownloadUpdateFile
 * hashes the bytes as the transport delivers them, so the file is not read again for its hash.
 * StageUpdate goes in a fixed order: skip a version the status file shows as applied or rolled
 * back, require a folder only its owner may change, check the signed manifest, then download to a
 * ".download" name, check length, hash and header, rename onto the payload name, drop a replaced
 * request's payload and write the pending request. Each refusal goes through Refuse, which logs
 * the line and records the status.
 */
#include "update/UpdateStaging.h"

#include "core/Logger.h"
#include "platform/Clock.h"
#include "platform/ExecutableFormat.h"
#include "platform/Sha256.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "net/HttpTransport.h"
#include "platform/FileSystem.h"
#include "server/UpdateStatus.h"
#include "update/PendingUpdate.h"
#include "update/UpdateManifest.h"

namespace orv {

namespace {

// A transfer slower than this for that long has stalled or is being held open on purpose.
constexpr uint32_t kLowSpeedBytesPerSecond = 1024;
// Used together with kLowSpeedBytesPerSecond: a transfer staying below 1024 bytes/s for 60 s is
// ended.
constexpr uint32_t kLowSpeedSeconds = 60;
// The whole download: two minutes, and a second per 8 KiB announced, so that a shop line of
// about 8 KiB/s still gets its update; the low-speed limit ends a stalled one sooner.
constexpr uint64_t kDownloadBaseMs = 120000;
// Integer division: an 8 MiB payload adds 8388608 / 8192 = 1024 s, a budget of 1144000 ms; one
// under 8192 bytes gets the 120000 ms base alone.
constexpr uint64_t kDownloadBytesPerSecond = 8 * 1024;

// The status word and the error text are often the same string; the returned Refused lets callers
// end with one statement.
StageResult Refuse(const AppConfig& config, const std::string& version, const std::string& line,
                   const std::string& status, const std::string& error) {
    Logger::Error(line);
    WriteUpdateStatus(config, status, version, error);
    return StageResult::Refused;
}

}  // namespace

uint64_t UpdateDownloadBudgetMs(uint64_t length) { return kDownloadBaseMs + length / kDownloadBytesPerSecond * 1000; }

Outcome DownloadUpdateFile(const std::string& url, const std::string& path, uint64_t maxBytes,
                           const std::function<bool()>& stopRequested, std::string* sha256Hex) {
    // A leftover from an earlier try is removed first, so the download starts on a fresh file.
    platform::RemoveFile(path);
    platform::Sha256Stream hash;
    DownloadWatch watch;
    // Every chunk the transport delivers goes into the hash in arrival order, so the digest covers
    // exactly the bytes written.
    watch.onBytes = [&hash](std::string_view bytes) { hash.Add(bytes); };
    watch.lowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;
    watch.lowSpeedSeconds = kLowSpeedSeconds;
    watch.stopRequested = stopRequested;
    // Made writable by root alone: the shared umask would let the group write a program root installs.
    const HttpReply reply =
        DownloadFile(url, path, UpdateDownloadBudgetMs(maxBytes), maxBytes, true, nullptr, &watch);
    // A complete transfer still fails when the hash cannot be finished, and then the file is
    // removed.
    if (reply.complete) {
        const auto digest = hash.Finish();
        if (digest) {
            if (sha256Hex) *sha256Hex = platform::Sha256Hex(*digest);
            return Outcome::Done();
        }
        platform::RemoveFile(path);
        return Outcome::Failed("Could not hash the downloaded update");
    }
    std::string error;
    // The order matters: a stop is reported before any network or status error it may have caused,
    // and the generic message comes last.
    if (stopRequested && stopRequested()) {
        error = "Update download stopped: the service is stopping";
    } else if (reply.status > 399) {
        error = "HTTP status " + std::to_string(reply.status);
    } else if (reply.fileError != 0) {
        error = "Could not create update file: " + platform::ErrorText(reply.fileError);
    } else if (reply.status == 200 && reply.errorCode == 0 && reply.bytes == 0) {
        error = "Downloaded update is empty";
    } else if (IsDownloadTooLarge(reply.errorCode)) {
        error = "Downloaded update is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        error = HttpErrorMessage("Update download failed", reply.errorCode);
    }
    // On every failure the partial file is removed, so nothing is left under `path`.
    platform::RemoveFile(path);
    return Outcome::Failed(error);
}

StageResult StageUpdate(const AppConfig& config, const UpdateCommand& command, const UpdateTrust& trust,
                        const std::function<bool()>& stopRequested) {
    // A version this player installed, or had to take back, is not fetched again however long
    // the server goes on offering it (the label only spares the work; the manifest decides).
    if (const UpdateStatusRecord last = ReadUpdateStatus(config); last.version == command.version) {
        // Only the last recorded status is compared, case-insensitively; a version installed
        // before that is left to the manifest's history check.
        if (ToLower(last.status) == "rolled_back") {
            Logger::Error("Player update " + command.version + " was rolled back on this player; it is not installed again");
            return StageResult::Refused;
        }
        if (ToLower(last.status) == "applied") {
            Logger::Info("Player update " + command.version + " is installed already");
            return StageResult::Refused;
        }
    }
    // Checked before anything is fetched or any status is written.
    if (!IsOwnUpdatesFolder(config.UpdatesDir())) {
        Logger::Error("Player update could not be staged: " + config.UpdatesDir() +
                      " is missing or may be changed by others than its owner");
        return StageResult::Refused;
    }
    // The running program's version and the current UTC time go in, and expiry is checked.
    const ManifestCheck check =
        CheckSignedManifest(command.manifest, trust, ReadInstallHistory(config.UpdatesDir()), kPlayerVersion,
                            platform::CurrentClock().UtcNowMs(), true);
    const UpdateManifest& manifest = check.manifest;
    // An unreadable manifest leaves its version empty, so the status then carries the command's
    // label.
    const std::string version = manifest.version.empty() ? command.version : manifest.version;
    if (check.verdict != ManifestVerdict::Ok) {
        // The verdict's status word is recorded as both the status and the error text.
        const std::string status = ManifestVerdictStatus(check.verdict);
        return Refuse(config, version, ManifestVerdictLine(check.verdict, manifest), status, status);
    }
    // "downloading" is written only once the manifest has passed.
    WriteUpdateStatus(config, "downloading", version, "");
    const std::string payload = PayloadPath(config, version);
    const std::string download = payload + ".download";
    Logger::Info("Downloading player update " + manifest.version + " from " + command.url);

    std::string sha256;
    // The download goes to the ".download" name, so the payload name never holds a partial or
    // unchecked file.
    const Outcome downloaded = DownloadUpdateFile(command.url, download, manifest.length, stopRequested, &sha256);
    if (!downloaded.ok) {
        // An empty reason is recorded as "download_failed".
        const std::string error = downloaded.why.empty() ? "download_failed" : downloaded.why;
        return Refuse(config, version, "Player update download failed: " + error, "download_failed", error);
    }
    // The length and hash were taken on the way; the header is all that is read again.
    const auto head = platform::ReadFileHead(download, platform::kExecutableHeaderBytes);
    // The size is taken from the file itself; a file that is not regular, or whose head or stat
    // cannot be read, counts as a hash mismatch.
    const auto info = platform::LinkStat(download);
    const PayloadVerdict verdict =
        head && info && info->isRegular
            ? CheckPayload(sha256, info->size, head->bytes, manifest.sha256, manifest.length)
            : PayloadVerdict::Sha256Mismatch;
    if (verdict != PayloadVerdict::Ok) {
        platform::RemoveFile(download);
        const std::string status = PayloadVerdictStatus(verdict);
        return Refuse(config, version, PayloadVerdictLine(verdict), status, status);
    }
    // The rename is the one step that puts the file under the staged name, after every check
    // passed.
    if (!platform::RenameReplace(download, payload)) {
        platform::RemoveFile(download);
        return Refuse(config, version, "Player update could not be staged", "stage_failed", "stage_failed");
    }
    // A request this one replaces leaves no payload behind.
    if (const auto previous = ReadPendingUpdate(PendingUpdatePath(config)); previous && previous->exe != payload) {
        // When the previous request named this same path, the file just renamed into place is
        // kept.
        platform::RemoveFile(previous->exe);
    }
    PendingUpdate pending;
    pending.exe = payload;
    pending.version = manifest.version;
    pending.sha256 = manifest.sha256;
    // The whole signed manifest text is stored with the request, not only its hash.
    pending.manifest = command.manifest;
    // The command's `immediate` flag chooses between "immediate" and "next_ui_launch".
    pending.applyOn = command.immediate ? "immediate" : "next_ui_launch";
    if (!WritePendingUpdate(config, pending)) {
        // Without its request file the payload would have no reference, so it is removed.
        platform::RemoveFile(payload);
        return Refuse(config, version, "Player update could not be staged: " + PendingUpdatePath(config) +
                                           " could not be written",
                      "stage_failed", "stage_failed");
    }
    WriteUpdateStatus(config, command.immediate ? "staged_immediate" : "staged_deferred", version, "");
    Logger::Info(command.immediate ? "Player update staged; updater service will apply replacement"
                                   : "Player update staged; updater service will wait for next UI launch");
    return StageResult::Staged;
}

}  // namespace orv
