#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::platform {

// The agent stop request that every session sees: a flag file in a folder shared by the
// services (root) and the player's users. Set = a regular file exists at the path; it stays set
// until someone resets it (removes the file). Anything else a user put at the path (a folder, a
// link, a pipe) is no request: it is never followed, and Set and Reset clear it away.
class AgentStopFlag {
public:
    explicit AgentStopFlag(std::string path) : path_(std::move(path)) {}

    // "/run/orvantis" when the installation made it; nullopt in a development run.
    static std::optional<std::string> SharedRunFolder();

    // False when the flag file can be neither created nor found.
    bool Set() const;

    // What Reset found at the path.
    enum class Cleared {
        Clear,         // nothing, or the flag, now removed
        OtherRemoved,  // something other than the flag, now removed (a folder with all in it)
        OtherKept,     // something other than the flag that could not be removed; it counts as no request
    };
    Cleared Reset() const;
    bool IsSet() const;
    // Waits until the flag is set or `ms` pass; true when it is set. The folder's watch is
    // armed before the flag is looked at, so a flag set meanwhile is never missed.
    bool WaitFor(uint64_t ms) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orv::platform
