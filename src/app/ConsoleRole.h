#pragma once

namespace orv {

// The player in the foreground: runs until SIGINT, SIGTERM or SIGHUP.
// 0 after an orderly stop, 1 when the stop signals could not be set up.
int RunConsole();

}  // namespace orv
