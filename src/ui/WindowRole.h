#pragma once

#include <string>

// The window role: at most one window per session; a second start shows the first one.
namespace orv::ui {

// The local socket on which a running window listens for "show" from a second start.
std::string WindowSocketPath();

// Asks the session's running window to show itself; false when none answered.
bool RaiseRunningWindow();

// Runs the window until the operator stops playback; returns the process exit code.
int RunWindow();

}  // namespace orv::ui
