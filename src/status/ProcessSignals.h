#pragma once

#include <string>

#include "core/AppConfig.h"

// The small files by which the player's processes signal each other. The window proves it is
// alive by touching "ui_alive.touch" every second and asks that nothing plays by leaving
// "ui_stop_requested", both in the cache folder; the agent stop request is a flag file that
// every session sees.
namespace orv {

// "/run/orvantis/agent-stop" on an installed machine, else "run/agent-stop" in the data folder.
std::string AgentStopPath(const AppConfig& config);

// Asks the running agent to stop. The playback service then starts a fresh one, which reads the
// configuration anew, unless the UI stop file asks that nothing plays.
void RequestAudioAgentRestart(const AppConfig& config);

// The window asks that an update staged for its next launch be applied by leaving
// "ui-apply-update" beside the agent stop flag: the updates folder is root's alone, so the
// update service, which watches for the file, records the request there.
std::string UiUpdateRequestPath(const AppConfig& config);
void RequestDeferredUpdateApply(const AppConfig& config);

std::string UiAlivePath(const std::string& cacheDir);
std::string UiStopRequestedPath(const std::string& cacheDir);

// Whatever sits at the stop file's name counts: presence is the whole message.
bool IsUiStopRequested(const AppConfig& config);
// The alive file was touched at most 20 seconds ago, and not in the future.
bool IsUiAliveRecent(const AppConfig& config);

void MarkUiStopRequested(const std::string& cacheDir);
void ClearUiStopRequested(const std::string& cacheDir);
// Creates the alive file when missing and sets its last-write time to now.
void TouchUiAlive(const std::string& cacheDir);

}  // namespace orv
