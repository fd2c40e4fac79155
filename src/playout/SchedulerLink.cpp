/*
 * Talks to the server from the scheduler thread. It authenticates the point and keeps any new
 * session id, posts heartbeats carrying status, cache, update and output reports, and applies the
 * commands in each reply the server took. ApplyServerResponse may re-authenticate, stop or restart
 * playback, refresh playlists, upload logs or end the process. heartbeatOffline tracks the
 * connection so that only changes between online and offline are journalled.
 */
#include "core/Json.h"
#include "core/Logger.h"
#include "platform/Clock.h"
#include "platform/Ini.h"
#include "playout/Scheduler.h"
#include "server/DiagnosticLogs.h"
#include "server/Heartbeat.h"
#include "server/PointAuth.h"
#include "server/UpdateStatus.h"
#include "status/StatusWords.h"

namespace orv {

namespace {

uint32_t Tick32() { return uint32_t(platform::CurrentClock().TickMs()); }

}  // namespace

StartupAnswer Scheduler::AuthenticateAndUpdateSession(const std::string& context) {
    thread_.Check();
    // Without saved credentials the check is skipped and play goes on rather than being denied.
    if (config.station_id.empty() || config.player_password.empty()) {
        Logger::Info(context + " skipped: saved point id or password is empty");
        return StartupAnswer::Play;
    }
    // Only a 9-character point id with a 7-character password is sent; any other length is denied
    // locally.
    if (config.player_password.size() != 7 || config.station_id.size() != 9) {
        Logger::Error(context + " denied: saved point id or password has invalid format");
        return StartupAnswer::Denied;
    }
    const std::string authUrl = AuthUrlFromPlaylistUrl(config.playlist_url);
    if (authUrl.empty()) {
        Logger::Info(context + " skipped: auth url is not available");
        return StartupAnswer::Play;
    }
    const AuthResponse response = RequestAuthentication(authUrl, config.station_id, config.player_password);
    // Only Accepted falls through. Unavailable and ServerError both let play go on from the local
    // cache, but only Unavailable marks the connection down.
    switch (response.result) {
        case AuthClass::Unavailable:
            Logger::Error(context + " unavailable, using local cache");
            if (runtimeStatus) runtimeStatus->SetConnection(false);
            return StartupAnswer::Play;
        case AuthClass::Denied:
            return StartupAnswer::Denied;  // the caller says what the denial means
        case AuthClass::ServerError:
            Logger::Error(context + " server error, using local cache");
            return StartupAnswer::Play;
        case AuthClass::Accepted:
            break;
    }
    if (runtimeStatus) runtimeStatus->SetConnection(true);
    // An empty session id in the reply leaves the current one in place.
    const std::string session = ReadAuthReply(response.body).sessionId;
    if (!session.empty()) {
        config.player_session_id = session;
        // This process goes on with the new session even when the INI cannot keep it.
        if (!platform::IniWriteString(config.data_ini_path, "playout", "player_session_id", session)) {
            Logger::Error(context + " could not save the player session in " + config.data_ini_path);
        }
        Logger::Info(context + " received new player session");
    }
    // Even an accepted login yields StoppedByServer when the reply's desiredState is stopped.
    if (ContainsJsonText(response.body, "desiredState", "stopped")) return StartupAnswer::StoppedByServer;
    return StartupAnswer::Play;
}

bool Scheduler::SendHeartbeat(const std::string& status, const PlaylistItem* item, uint32_t playlistDate) {
    thread_.Check();
    if (config.heartbeat_url.empty() || config.station_id.empty()) return false;
    // Stamped before the post, so a failed attempt also counts as the last heartbeat for
    // HeartbeatDue.
    lastHeartbeatTick = Tick32();

    HeartbeatReport report;
    report.status = status;
    report.item = item;
    report.playlistDate = playlistDate;
    RuntimeSnapshot snapshot;
    if (runtimeStatus) {
        snapshot = runtimeStatus->Snapshot();
        report.cache = &snapshot;
    }
    const std::string update = UpdateStatusJson(config);
    report.updateJson = update;
    report.audio = &outputWatch_.Report();
    const HttpReply reply = PostJson(config.heartbeat_url, HeartbeatJson(config, report));
    const bool sent = reply.ok();

    if (runtimeStatus) runtimeStatus->SetConnection(sent);
    if (sent) {
        // Thanks to heartbeatOffline, connection_lost and connection_restored are journalled once
        // per change, not on every heartbeat.
        if (heartbeatOffline) {
            QueueLifecycleEvent("connection_restored", "online", "heartbeat_restored");
            heartbeatOffline = false;
        }
        // The reply's commands are applied before the flush, and both happen only when the server
        // took the heartbeat.
        ApplyServerResponse(reply.body);
        FlushPlaybackEvents();
    } else {
        if (!heartbeatOffline) {
            QueueLifecycleEvent("connection_lost", "offline", "heartbeat_failed");
            heartbeatOffline = true;
        }
        Logger::Error("Heartbeat failed: " + config.heartbeat_url);
    }
    return sent;
}

void Scheduler::MaybeSendHeartbeat(const std::string& status, const PlaylistItem* item, uint32_t playlistDate) {
    thread_.Check();
    if (HeartbeatDue(lastHeartbeatTick, Tick32(), config.heartbeat_seconds)) SendHeartbeat(status, item, playlistDate);
}

void Scheduler::ApplyServerResponse(const std::string& reply) {
    thread_.Check();
    const ServerCommands command = ReadServerCommands(reply);
    HandleUpdateCommand(reply);
    if (command.logs) UploadDiagnosticLogs();

    if (command.duplicate) {
        Logger::Info("Server reported duplicate login, refreshing player session");
        // No decision (server away, skipped) with a session in hand counts as recovered too.
        if (AuthenticateAndUpdateSession("Duplicate-login auth") == StartupAnswer::Play &&
            !config.player_session_id.empty()) {
            // Recovery clears any server stop and resets the heartbeat stamp. The return then
            // skips the rest of this reply, including its stop, start and refresh.
            serverStopped = false;
            lastHeartbeatTick = 0;
            SetPlayback(status::kNotPlaying, "");
            Logger::Info("Duplicate login recovered with a refreshed session");
            return;
        }
        // Falls through to the reply's other commands; a stop among them is then handled as a
        // duplicate-login stop.
        Logger::Error("Duplicate login recovery failed, stopping playback");
    }

    // serverStopped makes a repeated stop do nothing, and a start acts only after a stop.
    if (command.stop && !serverStopped) {
        serverStopped = true;
        player.StopAll();
        SetPlayback(command.duplicate ? status::kDuplicateLogin : status::kStopped, "");
        if (command.duplicate) {
            Logger::Info("Server command applied: duplicate login stop");
            // The journal's appends and the status file are on disk already: nothing is lost by
            // ending here.
            Logger::Info("Exiting audio agent after unrecoverable duplicate login");
            // The return matters when exitProcess_ is a recorder that does not end the process.
            exitProcess_(0);
            return;
        }
        Logger::Info("Server command applied: stop playback");
    } else if (command.start && serverStopped) {
        serverStopped = false;
        lastPlaylistRefreshTick = 0;
        SetPlayback(status::kNotPlaying, "");
        Logger::Info("Server command applied: start playback");
    }

    if (command.refresh) {
        // The stamp is cleared before RefreshPlaylists, and refreshRequested is set afterwards
        // whatever it returned.
        lastPlaylistRefreshTick = 0;
        RefreshPlaylists();
        refreshRequested = true;
        Logger::Info("Server command applied: refresh playlist");
    }
}

// This process runs as the signed-in user and must not be able to change what root installs.
void Scheduler::HandleUpdateCommand(const std::string& reply) {
    thread_.Check();
    const auto command = ReadUpdateCommand(reply);
    // Does nothing for a missing command or one the guard does not admit; an admitted one is only
    // logged.
    if (!command || !updateGuard_.Admit(command->version, platform::CurrentClock().TickMs())) return;
    Logger::Info("Player update " + (command->version.empty() ? std::string("(no version)") : command->version) +
                 " offered; the update service downloads and installs it");
}

void Scheduler::UploadDiagnosticLogs() {
    thread_.Check();
    orv::UploadDiagnosticLogs(config);
}

}  // namespace orv
