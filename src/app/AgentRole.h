#pragma once

namespace orv {

// The audio agent: the player in the signed-in user's session, started by the playback
// service. 0 after an orderly stop, 1 when it cannot watch for stop requests, 2 when an older
// agent of the session did not give way within a minute, kAgentExitOutputGaveUp when its output
// stayed silent through every repair (the service then starts a fresh agent).
int RunAgent();

}  // namespace orv
