#include "playout/Scheduler.h"

namespace orv {

// The point's authentication, heartbeats and the server's commands. Until they are built the
// player plays what it has and never hears from the server: startup is allowed, and no
// heartbeat is sent (so none fails, and the server can stop nothing).

int Scheduler::AuthenticateAndUpdateSession(const std::string&) {
    thread_.Check();
    return 0;
}

bool Scheduler::SendHeartbeat(const std::string&, const PlaylistItem*, uint32_t) {
    thread_.Check();
    return false;
}

void Scheduler::MaybeSendHeartbeat(const std::string&, const PlaylistItem*, uint32_t) { thread_.Check(); }

}  // namespace orv
