/*
 * Locates and raises the file signals between the player's processes. The agent stop flag and the
 * update request go to the machine's shared run folder when one exists, and to "run" under the
 * data folder otherwise. The window's alive and stop files live in the cache folder. Raising a
 * signal means creating a file, after making its folder; reading one is a link stat, so presence
 * or the last-write time is the whole message.
 */
#include "status/ProcessSignals.h"

#include "core/Paths.h"
#include "platform/AgentStopFlag.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/RegularFile.h"

namespace orv {

namespace {
constexpr int64_t kUiAliveMs = 20000;
}

namespace {
// SharedRunFolder decides for both shared signals, so the stop flag and the update request always
// sit in the same folder.
std::string SharedSignalPath(const AppConfig& config, const char* name) {
    const auto shared = platform::AgentStopFlag::SharedRunFolder();
    return CombinePath(shared ? *shared : CombinePath(config.data_dir, "run"), name);
}
}  // namespace

std::string AgentStopPath(const AppConfig& config) { return SharedSignalPath(config, "agent-stop"); }

void RequestAudioAgentRestart(const AppConfig& config) {
    const platform::AgentStopFlag flag(AgentStopPath(config));
    EnsureDirectoryTree(GetExeDirectory(flag.path()));
    flag.Set();
}

std::string UiUpdateRequestPath(const AppConfig& config) { return SharedSignalPath(config, "ui-apply-update"); }

void RequestDeferredUpdateApply(const AppConfig& config) {
    const std::string path = UiUpdateRequestPath(config);
    EnsureDirectoryTree(GetExeDirectory(path));
    // Opening in create mode leaves an empty file behind, and the handle is dropped at once.
    platform::RegularFile::Open(path, platform::RegularFile::Mode::WriteOrCreate, false);
}

std::string UiAlivePath(const std::string& cacheDir) { return CombinePath(cacheDir, "ui_alive.touch"); }
std::string UiStopRequestedPath(const std::string& cacheDir) { return CombinePath(cacheDir, "ui_stop_requested"); }

bool IsUiStopRequested(const AppConfig& config) {
    return platform::LinkStat(UiStopRequestedPath(config.cache_dir)).has_value();
}

bool IsUiAliveRecent(const AppConfig& config) {
    const auto info = platform::LinkStat(UiAlivePath(config.cache_dir));
    if (!info) return false;
    const int64_t now = platform::CurrentClock().UtcNowMs();
    // Example: a file touched 25,000 ms ago gives false, and so does a write time ahead of now.
    return info->lastWriteUtcMs <= now && now - info->lastWriteUtcMs <= kUiAliveMs;
}

void MarkUiStopRequested(const std::string& cacheDir) {
    EnsureDirectoryTree(cacheDir);
    platform::RegularFile::Open(UiStopRequestedPath(cacheDir), platform::RegularFile::Mode::WriteOrCreate, false);
}

void ClearUiStopRequested(const std::string& cacheDir) { platform::RemoveFile(UiStopRequestedPath(cacheDir)); }

void TouchUiAlive(const std::string& cacheDir) {
    EnsureDirectoryTree(cacheDir);
    const std::string path = UiAlivePath(cacheDir);
    // The write time is set explicitly, and only after the open succeeded, so a touch that cannot
    // open the file changes nothing.
    if (platform::RegularFile::Open(path, platform::RegularFile::Mode::WriteOrCreate, false)) {
        platform::SetLastWriteTime(path, platform::CurrentClock().UtcNowMs());
    }
}

}  // namespace orv
