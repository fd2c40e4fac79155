#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::platform {

// The agent stop request that every session sees: a flag file in a folder shared by the
// services (root) and the player's users. Set = the file exists; it stays set until someone
// resets it (removes the file).
class AgentStopFlag {
public:
    explicit AgentStopFlag(std::string path) : path_(std::move(path)) {}

    // "/run/orvantis" when the installation made it; nullopt in a development run.
    static std::optional<std::string> SharedRunFolder();

    // False when the flag file can be neither created nor found.
    bool Set() const;
    // Removes the flag (whatever sits at its path: it is never followed).
    void Reset() const;
    bool IsSet() const;
    // Waits until the flag is set or `ms` pass; true when it is set. The folder's watch is
    // armed before the flag is looked at, so a flag set meanwhile is never missed.
    bool WaitFor(uint64_t ms) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orv::platform
