#pragma once

#include <cstdint>
#include <string>

// Files and folders that installation (the administrator) sets up for the player's services and
// users. Nothing here logs; callers report failures.
namespace orv::platform {

// Where the running program's own image can be read, whatever its path names by now.
inline constexpr const char* kRunningProgramImage = "/proc/self/exe";

// Makes the folder at the absolute `path` where missing (folders on the way get mode 0755) and
// gives it `uid`, `gid` and exactly `mode`, setgid bit included. A symbolic link on the way is
// followed only when root alone could have put it there: one planted in a folder that others
// may write makes this fail, never leads elsewhere.
bool SetUpFolder(const std::string& path, uint32_t uid, uint32_t gid, uint32_t mode);

// True when `path` is canonical and no user but root can change the file or a folder on its way.
bool OnlyRootCanChange(const std::string& path);

// Copies the regular file `source` to `target` with mode 0755, replacing `target` atomically.
bool CopyProgram(const std::string& source, const std::string& target);

}  // namespace orv::platform
