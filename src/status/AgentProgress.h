#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv {

// The playing process proves it is alive by rewriting a tick file that the playback service
// reads. Only the thread that runs the schedule proves progress: download workers and other
// helpers may call UpdateAgentProgress, but it writes nothing for them.

// "audio-agent-progress.tick" in the log folder.
std::string AgentProgressPath(const std::string& logDir);
// The calling thread becomes the progress thread.
void SetAgentProgressThread();
// On the progress thread, at most once per 5,000 ms: the monotonic tick as 8 little-endian
// bytes, replaced whole so that a reader never sees a torn value.
void UpdateAgentProgress(const std::string& logDir);
// The tick the file holds; nullopt when it cannot be read whole.
std::optional<uint64_t> ReadAgentProgressTick(const std::string& logDir);
// True when more than 180,000 ms have passed since the later of the file's tick and the
// agent's launch (ticks older than the launch or in the future are ignored).
bool AgentProgressExpired(const std::string& logDir, uint64_t launchTick);

}  // namespace orv
