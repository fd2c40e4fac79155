/*
 * Finds the user of the active local session through systemd-logind and builds the environment a
 * process needs to run as that user. ActiveSession prefers the active session of seat0 and
 * otherwise takes the first active, local session of class "user". FindActiveSeatUser then reads
 * that uid's account from the password database and keeps the session id. FindAccount does the
 * same lookup by name, without a session. SessionEnvironment adds runtime-directory and
 * session-bus variables to the account variables and, when asked, the display variables of a
 * process running in the session.
 */
#include "platform/UserSession.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace orv::platform {

namespace {

// The sd-login getters hand back malloc'd strings that the caller must free, so CString releases
// them with free.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// environ holds NUL-separated entries, and each entry that begins with one of the three prefixes
// is kept. For "A=1\0DISPLAY=:0\0", "A=1" is skipped, "DISPLAY=:0" is kept, and the trailing NUL
// ends the loop without producing an empty entry.
std::vector<std::string> DisplayVariables(const std::string& environ) {
    std::vector<std::string> out;
    for (size_t at = 0; at < environ.size();) {
        const size_t end = environ.find('\0', at);
        const std::string entry = environ.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY="}) {
            if (entry.rfind(name, 0) == 0) out.push_back(entry);
        }
        // A last entry with no terminating NUL runs to the end of the string and ends the scan.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// The display variables of the session's graphical processes: the first process of the
// session (and of its user) whose environment names a display.
std::vector<std::string> SessionDisplayEnv(const char* session, uid_t uid) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    std::vector<std::string> found;
    while (dirent* entry = ::readdir(proc)) {
        // Non-numeric /proc names such as "self" parse as 0 and are skipped.
        const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
        if (pid <= 0) continue;
        char* raw = nullptr;
        uid_t owner = 0;
        // raw is allocated only when sd_pid_get_session succeeds, so the earlier exits leave
        // nothing to free.
        if (sd_pid_get_owner_uid(pid, &owner) < 0 || owner != uid || sd_pid_get_session(pid, &raw) < 0) continue;
        const CString pidSession(raw);
        if (std::string(pidSession.get()) != session) continue;
        // An environ that cannot be read, such as one belonging to a process that has exited,
        // gives an empty string and no variables, and the scan goes on.
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/environ", std::ios::binary);
        found = DisplayVariables(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        if (!found.empty()) break;
    }
    ::closedir(proc);
    // If no process names a display, logind's display for the session is used, which gives DISPLAY
    // only.
    if (found.empty()) {
        char* display = nullptr;
        if (sd_session_get_display(session, &display) >= 0 && display) found.push_back("DISPLAY=" + std::string(display));
        std::free(display);
    }
    return found;
}

bool FromPasswd(const passwd& pw, SessionUser& out) {
    out.identity.uid = pw.pw_uid;
    out.identity.gid = pw.pw_gid;
    out.name = pw.pw_name;
    // An empty home falls back to "/" and an empty shell to "/bin/sh".
    out.home = pw.pw_dir && *pw.pw_dir ? pw.pw_dir : "/";
    out.shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When 64 slots are too few, getgrouplist fails and sets count to the size it needs, so one
    // retry at that size is made. FromPasswd returns false only if that retry also fails.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(size_t(count));
    out.identity.groups.assign(groups.begin(), groups.end());
    return true;
}

std::vector<char> PasswdBuffer() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 0 ? size_t(size) : 16384);
}

bool ReadUser(uid_t uid, SessionUser& out) {
    std::vector<char> buffer = PasswdBuffer();
    passwd pw{};
    passwd* found = nullptr;
    // pw's strings point into buffer, so FromPasswd copies them before buffer goes out of scope.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    return FromPasswd(pw, out);
}

bool IsActiveLocalUserSession(const char* session) {
    char* rawState = nullptr;
    char* rawClass = nullptr;
    // Both strings are fetched and wrapped before anything is compared, so each one is freed
    // whatever the outcome.
    const bool stateOk = sd_session_get_state(session, &rawState) >= 0;
    const CString state(rawState);
    const bool classOk = sd_session_get_class(session, &rawClass) >= 0;
    const CString sessionClass(rawClass);
    // A negative (error) result from sd_session_is_remote counts as local.
    return stateOk && classOk && std::string(state.get()) == "active" && std::string(sessionClass.get()) == "user" &&
           sd_session_is_remote(session) <= 0;
}

// The session to play in: the active one of seat0 (the screen); on a machine without one (a
// player without a desktop, signed in on its console), the first active local user session.
std::optional<std::pair<CString, uid_t>> ActiveSession() {
    char* raw = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &raw, &uid) >= 0 && raw) {
        CString session(raw);
        if (IsActiveLocalUserSession(session.get())) return std::make_pair(std::move(session), uid);
    }
    char** sessions = nullptr;
    // Every element is wrapped in a CString, including those after the match, so all of them are
    // freed. The array itself is freed after the loop. A negative count skips the loop.
    const int count = sd_get_sessions(&sessions);
    std::optional<std::pair<CString, uid_t>> found;
    for (int i = 0; i < count; ++i) {
        CString session(sessions[i]);
        if (!found && IsActiveLocalUserSession(session.get()) && sd_session_get_uid(session.get(), &uid) >= 0) {
            found = std::make_pair(std::move(session), uid);
        }
    }
    std::free(sessions);
    return found;
}

}  // namespace

SeatUser FindActiveSeatUser() {
    SeatUser found;
    const auto session = ActiveSession();
    if (!session) return found;
    // The user is cleared so that fields filled before a failed group lookup do not leak out with
    // NoUser.
    if (!ReadUser(session->second, found.user)) {
        found.status = SessionLookup::NoUser;
        found.user = {};
        return found;
    }
    // The id is copied here, before the CString that holds it is freed on return.
    found.user.session = session->first.get();
    found.status = SessionLookup::Found;
    return found;
}

std::optional<SessionUser> FindAccount(const std::string& name) {
    std::vector<char> buffer = PasswdBuffer();
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    SessionUser user;
    if (!FromPasswd(pw, user)) return std::nullopt;
    return user;
}

std::vector<std::string> AccountEnvironment(const SessionUser& user) {
    return {
        "HOME=" + user.home,
        "USER=" + user.name,
        "LOGNAME=" + user.name,
        "SHELL=" + user.shell,
        "PATH=/usr/local/bin:/usr/bin:/bin",
    };
}

std::vector<std::string> SessionEnvironment(const SessionUser& user, bool withDisplay) {
    // For uid 1000 this gives XDG_RUNTIME_DIR=/run/user/1000 and
    // DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus.
    const std::string runtime = "/run/user/" + std::to_string(user.identity.uid);
    std::vector<std::string> env = AccountEnvironment(user);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    // FindAccount never sets session, so display variables come only for a user found through the
    // active session.
    if (withDisplay && !user.session.empty()) {
        const auto display = SessionDisplayEnv(user.session.c_str(), user.identity.uid);
        env.insert(env.end(), display.begin(), display.end());
    }
    return env;
}

}  // namespace orv::platform
