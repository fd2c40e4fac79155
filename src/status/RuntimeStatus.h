#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "status/StatusWords.h"

namespace orv {

// What the player is doing now, as the window and the services read it.
struct RuntimeSnapshot {
    std::string pointId;
    std::string pointName;
    std::string playbackStatus = status::kNotPlaying;
    std::string connectionStatus = status::kNotConnected;
    std::string nowPlaying;
    int32_t cachedSongs = 0;
    uint64_t freeBytes = 0;
    uint64_t dataBytes = 0;
    uint64_t maxDataBytes = 0;
    bool hasTomorrowSchedule = false;
    std::string audioOutput;    // a status::output word; "" when unknown (a file written before it was kept)
    std::string lastAudibleAt;  // UTC, ISO 8601 with milliseconds; "" when nothing was heard yet
    // UTC, ISO 8601 with milliseconds: since when the server has not answered; "" while connected.
    std::string disconnectedSince;
};

// The playing process's status record. Every change is written at once to the status file
// (when one is set), whole and atomically replaced, so a reader in another process never
// sees half of it.
//
// Threads: any thread may call any method. In the console and agent roles the scheduler's
// thread writes and the role's thread only sets the file; in the window the window's thread
// reads and the connect worker sets the point. The file is written under `mutex_`, so two
// writers never interleave their temporary files and the file always matches the last change.
class RuntimeStatus {
public:
    RuntimeStatus() = default;
    RuntimeStatus(const RuntimeStatus&) = delete;
    RuntimeStatus& operator=(const RuntimeStatus&) = delete;

    void SetStatusFile(const std::string& path);
    void SetPoint(const std::string& pointId, const std::string& pointName);
    void SetPlayback(const std::string& playbackStatus, const std::string& nowPlaying);
    // A change to "not connected" (or the first word) keeps the time it happened.
    void SetConnection(bool connected);
    void SetCacheStats(int32_t cachedSongs, uint64_t freeBytes, uint64_t dataBytes, uint64_t maxDataBytes,
                       bool hasTomorrowSchedule);
    // Called every second: the file is written only when either value changed.
    void SetAudioOutput(const std::string& output, const std::string& lastAudibleAt);
    RuntimeSnapshot Snapshot() const;

    // False (output untouched) when there is no file at `path`.
    static bool LoadFromFile(const std::string& path, RuntimeSnapshot& out);

private:
    void PersistLocked();

    mutable std::mutex mutex_;
    RuntimeSnapshot snapshot_;    // under mutex_
    std::string statusFilePath_;  // under mutex_
};

}  // namespace orv
