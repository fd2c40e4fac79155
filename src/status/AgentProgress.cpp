#include "status/AgentProgress.h"

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

constexpr uint64_t kWriteEveryMs = 5000;
constexpr uint64_t kHungAfterMs = 180000;

// The progress writer's state. Only the progress thread gets past the thread test, so only it
// touches the last written tick.
std::atomic<std::thread::id> g_progressThread{};
uint64_t g_lastWrittenTick = 0;

}  // namespace

std::string AgentProgressPath(const std::string& logDir) { return logDir + "/audio-agent-progress.tick"; }

void SetAgentProgressThread() { g_progressThread.store(std::this_thread::get_id()); }

void UpdateAgentProgress(const std::string& logDir) {
    if (g_progressThread.load() != std::this_thread::get_id()) return;
    const uint64_t now = platform::CurrentClock().TickMs();
    if (g_lastWrittenTick != 0 && now - g_lastWrittenTick < kWriteEveryMs) return;
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = char((now >> (8 * i)) & 0xff);
    // Rewritten every 5 s: not flushed to disk, which would wear flash storage for nothing.
    if (platform::WriteFileAtomic(AgentProgressPath(logDir), std::string_view(bytes, 8), false)) {
        g_lastWrittenTick = now;
    }
}

std::optional<uint64_t> ReadAgentProgressTick(const std::string& logDir) {
    const auto bytes = platform::ReadFile(AgentProgressPath(logDir), 8);
    if (!bytes || bytes->size() != 8) return std::nullopt;
    uint64_t tick = 0;
    for (int i = 0; i < 8; ++i) tick |= uint64_t(static_cast<unsigned char>((*bytes)[size_t(i)])) << (8 * i);
    return tick;
}

bool AgentProgressExpired(const std::string& logDir, uint64_t launchTick) {
    const uint64_t now = platform::CurrentClock().TickMs();
    uint64_t base = launchTick;
    if (const auto tick = ReadAgentProgressTick(logDir); tick && *tick >= launchTick && *tick <= now) base = *tick;
    if (now < base) return false;
    return now - base > kHungAfterMs;
}

}  // namespace orv
