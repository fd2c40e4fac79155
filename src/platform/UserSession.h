#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace orv::platform {

// The user signed in at the machine's screen: the active session of seat0, or on a machine
// without a screen the first active local user session (a console login).
struct SessionUser {
    ChildProcess::Identity identity;  // uid, primary gid and supplementary groups
    std::string name;
    std::string home;
    std::string shell;
    // DISPLAY, WAYLAND_DISPLAY and XAUTHORITY of the session leader, where it has them.
    std::vector<std::string> displayEnv;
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
SeatUser FindActiveSeatUser();

// The environment a process of that user's session expects: HOME, USER, LOGNAME, SHELL, PATH,
// XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS, plus the display variables when `withDisplay`.
std::vector<std::string> SessionEnvironment(const SessionUser& user, bool withDisplay);

}  // namespace orv::platform
