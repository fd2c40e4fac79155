#pragma once

// The window is a shared object built into the program and loaded for the window role only, so
// that the playing roles never map Qt. These are the C entry points it exports.
namespace orv::ui {

// int (): runs the window until the operator stops playback; the process exit code.
inline constexpr char kRunWindowEntry[] = "orvantis_window_run";
// int (): asks the session's running window to show itself; 1 when one answered.
inline constexpr char kRaiseWindowEntry[] = "orvantis_window_raise";
using WindowEntry = int (*)();

}  // namespace orv::ui
