#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace orv::platform {

// The user signed in at the machine's screen: the active session of seat0, or on a machine
// without a screen the first active local user session (a console login). Also a local account
// found by name, which has no session.
struct SessionUser {
    ChildProcess::Identity identity;  // uid, primary gid and supplementary groups
    std::string name;
    std::string home;
    std::string shell;
    std::string session;  // the login session's id; empty for an account without one
};

enum class SessionLookup {
    Found,
    NoSession,  // nobody is signed in (a greeter's session does not count), or the session is switching
    NoUser,     // the session's user cannot be read
};

struct SeatUser {
    SessionLookup status = SessionLookup::NoSession;
    SessionUser user;  // when Found
};
// Cheap enough to ask every few seconds: the session manager and the account database only.
SeatUser FindActiveSeatUser();

// The local account `name` with its groups; nullopt when there is none.
std::optional<SessionUser> FindAccount(const std::string& name);

// What any process of the user expects: HOME, USER, LOGNAME, SHELL and PATH.
std::vector<std::string> AccountEnvironment(const SessionUser& user);
// The environment a process of that user's session expects: the account's, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS, plus DISPLAY, WAYLAND_DISPLAY and XAUTHORITY of the session's
// graphical processes when `withDisplay` (read from /proc at this call).
std::vector<std::string> SessionEnvironment(const SessionUser& user, bool withDisplay);

}  // namespace orv::platform
