/*
 * Keeps one RuntimeSnapshot under a mutex and mirrors it to the status INI file. Every setter
 * locks, changes its fields and calls PersistLocked, which rewrites the whole "status" section.
 * SetStatusFile may come before or after the first changes: until a path is set nothing is
 * written, and setting it writes the snapshot as it stands. LoadFromFile is the reader's side and
 * needs no instance.
 */
#include "status/RuntimeStatus.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/Paths.h"
#include "core/Text.h"
#include "core/UtcTimestamp.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Ini.h"
#include "status/StatusWords.h"

namespace orv {

namespace {
constexpr const char* kSection = "status";

}  // namespace

void RuntimeStatus::SetStatusFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusFilePath_ = path;
    PersistLocked();
}

void RuntimeStatus::SetPoint(const std::string& pointId, const std::string& pointName) {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.pointId = pointId;
    snapshot_.pointName = pointName;
    PersistLocked();
}

void RuntimeStatus::SetPlayback(const std::string& playbackStatus, const std::string& nowPlaying) {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.playbackStatus = playbackStatus;
    snapshot_.nowPlaying = nowPlaying;
    PersistLocked();
}

void RuntimeStatus::SetConnection(bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected) {
        snapshot_.disconnectedSince.clear();
    } else if (snapshot_.connectionStatus != status::kNotConnected || snapshot_.disconnectedSince.empty()) {
        snapshot_.disconnectedSince = UtcTimestamp(platform::CurrentClock().UtcNowMs());
    }
    snapshot_.connectionStatus = connected ? status::kConnected : status::kNotConnected;
    PersistLocked();
}

void RuntimeStatus::SetCacheStats(int32_t cachedSongs, uint64_t freeBytes, uint64_t dataBytes, uint64_t maxDataBytes,
                                  bool hasTomorrowSchedule) {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.cachedSongs = cachedSongs;
    snapshot_.freeBytes = freeBytes;
    snapshot_.dataBytes = dataBytes;
    snapshot_.maxDataBytes = maxDataBytes;
    snapshot_.hasTomorrowSchedule = hasTomorrowSchedule;
    PersistLocked();
}

void RuntimeStatus::SetAudioOutput(const std::string& output, const std::string& lastAudibleAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unchanged values return before the write, so the per-second call costs no file rewrite.
    if (snapshot_.audioOutput == output && snapshot_.lastAudibleAt == lastAudibleAt) return;
    snapshot_.audioOutput = output;
    snapshot_.lastAudibleAt = lastAudibleAt;
    PersistLocked();
}

RuntimeSnapshot RuntimeStatus::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

void RuntimeStatus::PersistLocked() {
    // With no file set, the change stays in memory and reaches the file with the next write after
    // SetStatusFile.
    if (statusFilePath_.empty()) return;
    // The parent folder is taken up to the last slash or backslash; a bare file name creates no
    // folder.
    const size_t sep = statusFilePath_.find_last_of("/\\");
    if (sep != std::string::npos) EnsureDirectoryTree(statusFilePath_.substr(0, sep));
    const RuntimeSnapshot& s = snapshot_;
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"pointId", s.pointId},
        {"pointName", s.pointName},
        {"playbackStatus", s.playbackStatus},
        {"connectionStatus", s.connectionStatus},
        {"nowPlaying", s.nowPlaying},
        {"cachedSongs", std::to_string(s.cachedSongs)},
        {"freeBytes", std::to_string(s.freeBytes)},
        {"dataBytes", std::to_string(s.dataBytes)},
        {"maxDataBytes", std::to_string(s.maxDataBytes)},
        {"hasTomorrowSchedule", s.hasTomorrowSchedule ? "1" : "0"},
        // Appended last, so a reader that stops at the older keys still finds them where it did.
        {"audio_output", s.audioOutput},
        {"last_audible_at", s.lastAudibleAt},
        {"disconnected_since", s.disconnectedSince},
    };
    // Rewritten on every change: atomic for readers, but not flushed to disk each time.
    platform::IniWriteSection(statusFilePath_, kSection, keys, false);  // a failed write keeps the old file
}

bool RuntimeStatus::LoadFromFile(const std::string& path, RuntimeSnapshot& out) {
    if (!FileExists(path)) return false;
    const platform::IniDocument ini = platform::IniDocument::Load(path);
    // A key absent from the file reads as "", and the text fields take that as it is; numbers go
    // through ParseProfileInt with a default of 0.
    const auto text = [&](const char* key) { return ini.Get(kSection, key).value_or(""); };
    const auto number = [&](const char* key) { return platform::ParseProfileInt(text(key), 0); };
    const auto bytes = [&](const char* key) { return static_cast<uint64_t>(ParseInt64Prefix(text(key))); };
    out.pointId = text("pointId");
    out.pointName = text("pointName");
    out.playbackStatus = text("playbackStatus");
    out.connectionStatus = text("connectionStatus");
    out.nowPlaying = text("nowPlaying");
    out.cachedSongs = number("cachedSongs");
    out.freeBytes = bytes("freeBytes");
    out.dataBytes = bytes("dataBytes");
    out.maxDataBytes = bytes("maxDataBytes");
    // Any number other than 0 counts as true.
    out.hasTomorrowSchedule = number("hasTomorrowSchedule") != 0;
    out.audioOutput = text("audio_output");
    out.lastAudibleAt = text("last_audible_at");
    out.disconnectedSince = text("disconnected_since");
    // True once the file exists, even when no key could be read; every field of `out` has then
    // been overwritten.
    return true;
}

}  // namespace orv
