#pragma once

#include <string>

#include "core/AppConfig.h"
#include "core/Outcome.h"
#include "server/UpdateCommand.h"
#include "update/UpdateTrust.h"

// Downloading, checking and staging the program an update command names, for the updater to
// install. Only root stages, into its own updates folder: every check is made on the bytes that
// will be installed, and nothing reaches the staged name before it passed them all.
namespace orv {

// GET `url` into `path`, made afresh (a leftover is removed first; an existing file made by
// someone else meanwhile fails the call). On failure nothing is left and `why` says why:
// "HTTP status N", "Could not create update file: ...", "Downloaded update is empty", ...
Outcome DownloadUpdateFile(const std::string& url, const std::string& path);

enum class StageResult { Staged, Refused };

// Acts on one update command: status "downloading", download, checks, then the payload and
// "pending_update.ini" with the status "staged_immediate" or "staged_deferred". Every refusal is
// logged and recorded in the status file. A version installed or rolled back is not staged again.
StageResult StageUpdate(const AppConfig& config, const UpdateCommand& command, const UpdateTrust& trust);

}  // namespace orv
