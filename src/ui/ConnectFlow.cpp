/*
 * Runs the window's connect action. StartPlayer checks the typed point ID and password, asks the
 * server with retries and turns the answer into a configuration. It then hands that to
 * SaveConfigAndStartService, which saves it, updates the shortcuts and installs, starts or
 * restarts the services. Progress and failures reach the window only through the ConnectSink, and
 * the player's state through RuntimeStatus. ConnectCancel is shared with the window: each step
 * that must not follow a stop runs through RunUnlessCancelled, and the auth retry pauses through
 * Wait, so a stop ends it early.
 */
#include "ui/ConnectFlow.h"

#include <cstdio>

#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "install/PointTakeover.h"
#include "install/SystemInstall.h"
#include "platform/Clock.h"
#include "platform/Ini.h"
#include "platform/SecretProtector.h"
#include "schedule/Playlist.h"
#include "server/PointAuth.h"
#include "status/ProcessSignals.h"
#include "status/StatusWords.h"
#include "ui/WindowLayout.h"

namespace orv::ui {

namespace {

// snprintf truncates to the 95 characters the buffer holds, so a long value cannot overrun it.
std::string StatusLine(const char* format, unsigned long value) {
    char line[96];
    std::snprintf(line, sizeof line, format, value);
    return line;
}

bool WritePointConfig(const AppConfig& config, const std::string& machineKey) {
    const std::string& ini = config.data_ini_path;
    // Keys are written in order and the first failure stops the rest, leaving the earlier keys
    // already changed.
    if (!platform::IniWriteString(ini, "playout", "station_id", config.station_id) ||
        !platform::IniWriteString(ini, "playout", "point_name", config.point_name) ||
        !platform::IniWriteString(ini, "network", "playlist_url", config.playlist_url) ||
        !platform::IniWriteString(ini, "network", "audio_base_url", config.audio_base_url) ||
        !platform::IniWriteString(ini, "network", "heartbeat_url", config.heartbeat_url)) {
        return false;
    }
    // The password is stored only in protected form, under the key at `machineKey`; when
    // protection fails, neither it nor the session ID is written.
    const auto protectedPassword = platform::ProtectSecret(machineKey, config.player_password);
    return protectedPassword && platform::IniWriteString(ini, "playout", "player_password", *protectedPassword) &&
           platform::IniWriteString(ini, "playout", "player_session_id", config.player_session_id);
}

// Returns false so callers can end with `return Fail(...)`; the panel refresh shows the hint at
// once.
bool Fail(ConnectContext& context, const std::string& hint) {
    context.sink.SetHint(hint);
    context.sink.RefreshPanel();
    return false;
}

bool ReportInstall(ServiceController::InstallResult result, const std::string& exePath, ConnectContext& context) {
    using Result = ServiceController::InstallResult;
    switch (result) {
        case Result::Started: return true;
        case Result::InstallFailed:
            Logger::Error("Service install from UI failed");
            return Fail(context, text::kInstallFailed);
        case Result::NotStarted:
            Logger::Error("Services were installed from UI but did not start");
            return Fail(context, text::kInstalledNotStarted);
        case Result::NoElevation:
            Logger::Error("Services are not installed and pkexec is not available to install them");
            // The hint carries the command the operator can run by hand, quoted by InstallCommand.
            return Fail(context, text::kNoElevation + InstallCommand(exePath));
        case Result::Refused:
            Logger::Error("Service install from UI was not authorised by an administrator");
            return Fail(context, text::kInstallRefused);
    }
    // A value outside the enumeration counts as a failure.
    return false;
}

// Installed services read the system's data folder, where installation took the point over
// from the folder `saved` names: the window follows them there.
bool FollowInstalledServices(const AppConfig& saved, ConnectContext& context) {
    // Reloaded from the environment, so the data and cache folders are the ones the installed
    // services use.
    AppConfig installed = AppConfig::Load(context.environment);
    // This session joins the player's group only at the next sign-in, so the machine key may be
    // unreadable yet; the password just checked is the one taken over.
    if (installed.station_id == saved.station_id) installed.player_password = saved.player_password;
    if (installed.data_dir != saved.data_dir) Logger::Info("UI now uses the services' data folder " + installed.data_dir);
    // Clearing the stop file and passing on the configuration happen under the cancel lock, so a
    // stop either comes after both or prevents both.
    if (context.cancel.RunUnlessCancelled([&] {
            ClearUiStopRequested(installed.cache_dir);
            context.sink.SetConfig(installed);
        })) {
        // No earlier point, or the same point taken over, is success; a different ID means the
        // machine's existing point was kept.
        if (saved.station_id.empty() || installed.station_id == saved.station_id) return true;
        // The installation takes a point over only onto a machine without one: the one it plays
        // stays, and this session may change it once its group applies.
        Logger::Error("The installation kept the point " + installed.station_id +
                      " this machine already plays; the point " + saved.station_id + " was not taken over");
        return Fail(context, text::kPointAlreadyConnected + installed.station_id + text::kSignInToChangePoint);
    }
    // Stopped while the installation ran: the stop must reach the folder the services read.
    MarkUiStopRequested(installed.cache_dir);
    return false;
}

}  // namespace

// `then` runs under the same lock that sets the flag, so it is ordered against every
// RunUnlessCancelled call.
void ConnectCancel::Cancel(const std::function<void()>& then) {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (then) then();
    }
    changed_.notify_all();
    // The clock is notified as well, since Wait waits through the clock's WaitFor.
    platform::CurrentClock().Notify();
}

bool ConnectCancel::RunUnlessCancelled(const std::function<void()>& fn) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    fn();
    return true;
}

bool ConnectCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool ConnectCancel::Wait(uint64_t ms) {
    std::unique_lock lock(mutex_);
    // True when the full time passed without a stop, and false as soon as Cancel is seen.
    return !platform::CurrentClock().WaitFor(lock, changed_, ms, [this] { return cancelled_; });
}

bool SaveConfigAndStartService(const AppConfig& config, const std::string& progress, bool autostart, bool administrator,
                               const std::string& exePath, ConnectContext& context, bool* joinedGroup) {
    // An operator who stopped playback and closed the window meanwhile keeps the music stopped.
    if (!context.cancel.RunUnlessCancelled([&config] { ClearUiStopRequested(config.cache_dir); })) return false;

    // Installed services, but this session is outside the player's group (a packaged player has
    // its services before anyone joins): it can neither write the shared data folder nor read the
    // machine key. The point waits in the user's own folder under a key of its own until the
    // elevated installation adds the user to the group and takes the point over.
    const bool joining = !administrator && !context.services.SessionInPlayersGroup() && context.services.IsInstalled();
    AppConfig saved = config;
    std::string machineKey = platform::MachineKeyPath(config.data_dir);
    const auto home = context.environment.getEnv ? context.environment.getEnv("HOME") : std::nullopt;
    // Without an absolute HOME, the configuration stays in the shared folder, though the session
    // is still treated as joining.
    if (joining && home && IsAbsolutePath(*home)) {
        saved.data_dir = UserFallbackDataDir(*home);
        saved.data_ini_path = CombinePath(saved.data_dir, kIniFileName);
        machineKey = platform::DevelopmentMachineKeyPath(saved.data_dir);
        Logger::Info("This session is not in the group " + std::string(kPlayerGroup) + "; the point is saved in " +
                     saved.data_dir + " until installation takes it over");
    }
    // The wish is saved before the entries change, and a failed entry change does not stop the
    // connect.
    SaveAutostartDesired(saved, autostart);
    context.entries.SetUiAutostart(autostart);

    EnsureDirectoryTree(saved.data_dir);
    if (!WritePointConfig(saved, machineKey)) {
        Logger::Error("Could not save player configuration: " + saved.data_ini_path);
        return Fail(context, text::kSaveFailed + saved.data_dir);
    }
    // The result of EnsureShortcuts is not checked, so missing folders do not stop the connect.
    context.entries.EnsureShortcuts();
    context.sink.SetButtonText(text::kSaveAndRestart);
    context.sink.SetHint(progress);
    // This is the last point to stop before services are installed or started; the configuration
    // is already saved.
    if (context.cancel.cancelled()) return false;

    context.sink.ServicesTried();
    // Installation runs for an administrator, for a joining session and when no services exist;
    // every other case only starts them.
    if (administrator || joining || !context.services.IsInstalled()) {
        const auto result = context.services.InstallAndStart();
        // Whenever services exist after the attempt, even when their start failed, the window
        // follows their data folder before the install result is reported.
        if (context.services.IsInstalled() && !FollowInstalledServices(saved, context)) return false;
        if (!ReportInstall(result, exePath, context)) return false;
        // `joinedGroup` becomes true only here, after a successful start.
        if (joining && joinedGroup) *joinedGroup = true;
        context.sink.RefreshPanel();
        return true;
    }
    if (context.services.IsRunning() || context.services.Start()) {
        // The running agent is asked to stop, so its replacement reads the configuration just
        // saved.
        RequestAudioAgentRestart(config);
        context.sink.RefreshPanel();
        return true;
    }
    Logger::Error("Services are not running and UI will not request elevation outside setup");
    return Fail(context, text::kServiceNotRunning + InstallCommand(exePath));
}

std::string InstallCommand(const std::string& exePath) {
    // Plain paths, made only of letters, digits and /._-+, are used as they are.
    const bool plain = !exePath.empty() && exePath.find_first_not_of(
                                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
                                               std::string::npos;
    std::string quoted = exePath;
    if (!plain) {
        quoted = "'";
        // Other paths are single-quoted, with each quote becoming '\''. For example, `O'k` gives
        // 'O'\''k', and an empty path gives ''.
        for (const char c : exePath) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
    }
    return "sudo " + quoted + text::kInstallCommandTail;
}

void StartPlayer(const ConnectRequest& request, ConnectContext& context) {
    ConnectSink& sink = context.sink;
    sink.SetContacts({});
    const std::string& pointId = request.pointId;
    // An empty field reuses the saved password, so a reconnect need not retype it.
    const std::string password = request.password.empty() ? request.config.player_password : request.password;
    // Validation failures return before any network call or status change.
    if (!IsDigits(pointId, 9)) {
        sink.MarkFailedField(ConnectField::PointId);
        return sink.SetHint(text::kBadPointId);
    }
    if (!IsDigits(password, 7)) {
        sink.MarkFailedField(ConnectField::Password);
        return sink.SetHint(text::kBadPassword);
    }

    sink.SetHint(text::kCheckingAccess);
    Logger::Info("Authenticating point " + pointId);
    AuthResponse response;
    for (int attempt = 1; attempt <= kAuthAttempts; ++attempt) {
        response = RequestAuthentication(request.authUrl, pointId, password, kConnectExchangeTimeoutMs);
        // Only Unavailable is retried; any answer from the server ends the loop.
        if (response.result != AuthClass::Unavailable) break;
        Logger::Error("Auth download attempt " + std::to_string(attempt) + " failed, status=" +
                      std::to_string(response.status));
        // A stop during the pause ends the connect silently, leaving the last hint as it was.
        if (!context.cancel.Wait(kAuthRetryMs)) return;
    }

    AppConfig config = request.config;
    std::string working, done;
    switch (response.result) {
        case AuthClass::Accepted: {
            const AuthReply reply = ReadAuthReply(response.body);
            sink.SetContacts({reply.managerName, reply.managerPhone, reply.managerEmail, reply.supportPhone,
                              reply.supportEmail});
            // An accepted reply without a playlist or heartbeat URL stops here: nothing is saved
            // and no service is touched.
            if (reply.playlistUrl.empty() || reply.heartbeatUrl.empty()) {
                return sink.SetHint(text::kIncompleteReply);
            }
            context.status.SetPoint(pointId, reply.name);
            context.status.SetConnection(true);
            // The comparison runs after ToLower, so "Stopped" also forbids playback. The point and
            // connection are recorded, but no configuration is saved.
            if (ToLower(reply.desiredState) == "stopped") {
                Logger::Error("Authentication accepted but playback is forbidden for point " + pointId);
                context.status.SetPlayback(status::kStopped, "");
                sink.SetHint(text::kPlaybackForbidden);
                return sink.RefreshPanel();
            }
            context.status.SetPlayback(status::kNotPlaying, "");
            config.station_id = pointId;
            config.point_name = reply.name;
            config.playlist_url = reply.playlistUrl;
            config.audio_base_url = EnsureTrailingSlash(reply.audioBaseUrl);
            config.heartbeat_url = reply.heartbeatUrl;
            config.player_password = password;
            config.player_session_id = reply.sessionId;
            working = text::kInstallingService;
            done = text::kServiceStarted;
            break;
        }
        case AuthClass::Denied:
            Logger::Error("Authentication denied for point " + pointId);
            // A refusal is still an answer, so the connection counts as up.
            context.status.SetConnection(true);
            sink.MarkFailedField(ConnectField::Password);
            sink.SetHint(text::kWrongCredentials);
            return sink.RefreshPanel();
        case AuthClass::ServerError:
            Logger::Error(StatusLine("Auth server error, status=%lu", response.status));
            Logger::Info("Server auth endpoint returned temporary error, starting local cached playout");
            // Server errors and an unreachable server both go on to start the player on its cached
            // configuration, each with its own hints.
            working = text::kServerErrorStarting;
            done = text::kServerErrorStarted;
            break;
        case AuthClass::Unavailable:
            Logger::Error(StatusLine("Auth download failed, status=%lu", response.status));
            Logger::Info("Server is unavailable during connect, starting local cached playout");
            working = text::kServerDownStarting;
            done = text::kServerDownStarted;
            break;
    }
    if (response.result != AuthClass::Accepted) {
        // The name stays only for the point it was given to.
        if (pointId != config.station_id) config.point_name.clear();
        config.station_id = pointId;
        config.player_password = password;
        // The session ID is dropped, since none was issued for this connect.
        config.player_session_id.clear();
        context.status.SetPoint(pointId, config.point_name);
        context.status.SetConnection(false);
        context.status.SetPlayback(status::kNotPlaying, "");
        sink.SetHint(working);
    }
    // The window receives the configuration before the save is attempted, whatever the save's
    // outcome.
    sink.SetConfig(config);
    bool joinedGroup = false;
    if (SaveConfigAndStartService(config, working, request.autostart, request.administrator, request.exePath, context,
                                  &joinedGroup)) {
        // A joining session is told to sign in again, since its group membership applies only
        // after that.
        sink.SetHint(joinedGroup ? done + " " + text::kJoinedGroupSignInAgain : done);
    }
    // The panel is refreshed whether the start succeeded or failed.
    sink.RefreshPanel();
}

}  // namespace orv::ui
