#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/AppConfig.h"
#include "core/Outcome.h"
#include "server/UpdateCommand.h"
#include "update/UpdateTrust.h"

// Downloading, checking and staging the program an update command names, for the updater to
// install. Only root stages, into its own updates folder: every check is made on the bytes that
// will be installed, and nothing reaches the staged name before it passed them all.
namespace orv {

// The time a download of `length` bytes may take in all.
uint64_t UpdateDownloadBudgetMs(uint64_t length);

// GET `url` into `path`, made afresh (a leftover is removed first; an existing file made by
// someone else meanwhile fails the call), hashing the bytes as they are written: no more than
// `maxBytes`, within UpdateDownloadBudgetMs(maxBytes), ended by a transfer below 1 KB/s for 60 s
// or once `stopRequested` says so. On failure nothing is left and `why` says why: "HTTP status N", "Could not
// create update file: ...", "Downloaded update is empty", ...
Outcome DownloadUpdateFile(const std::string& url, const std::string& path, uint64_t maxBytes,
                           const std::function<bool()>& stopRequested = {}, std::string* sha256Hex = nullptr);

enum class StageResult { Staged, Refused };

// Acts on one update command: its signed manifest is checked (UpdateManifest.h) before anything
// is fetched, then status "downloading", the download, checked against the manifest, then the
// payload and "pending_update.ini" with the status "staged_immediate" or "staged_deferred". Every
// refusal is logged and recorded in the status file. A version installed or rolled back is not
// fetched again; a payload a new request replaces is removed.
StageResult StageUpdate(const AppConfig& config, const UpdateCommand& command, const UpdateTrust& trust,
                        const std::function<bool()>& stopRequested = {});

}  // namespace orv
