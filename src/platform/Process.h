#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// True when the process runs with administrator rights (effective user root).
bool IsAdministrator();
// The user the process acts as (its effective user id).
uint32_t EffectiveUserId();

// Files and folders this process creates are group-writable (umask 0002), so that the
// services (root) and the signed-in user's processes can all write the shared data folder.
void UseSharedUmask();

// The first executable `name` in the absolute folders of PATH.
std::optional<std::string> FindInPath(const std::string& name);

// Full path of the running executable; nullopt when the system does not tell it.
std::optional<std::string> ExecutablePath();
std::optional<std::string> GetEnv(const char* name);

// Replaces this process with `exe args...` run as root through pkexec. Returns only on
// failure: false when pkexec is missing or could not be started.
bool ExecElevated(const std::string& exe, const std::vector<std::string>& args);

// Kills (SIGKILL) every process but this one whose executable is the file at `exePath` (compared
// as the kernel names it, so neither a process's name nor its arguments can hide or fake it),
// and waits up to `waitMs` for them to be gone. The number of processes still running it.
size_t EndProcessesRunning(const std::string& exePath, uint64_t waitMs);

// Ends the process at once with `code`: no destructors, no exit handlers, no buffered output.
[[noreturn]] void ExitProcessNow(int code);

}  // namespace orv::platform
