#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AppConfig.h"
#include "helpers/ManualAudioDevice.h"
#include "helpers/ManualClock.h"
#include "helpers/TempDir.h"
#include "platform/StopEvent.h"
#include "playout/Scheduler.h"
#include "status/RuntimeStatus.h"

namespace orv {

// Reaches the scheduler's state where a test stands in for the server's commands.
class SchedulerTestPeer {
public:
    // As the server's refresh command leaves it: a refresh due at once, then a resync.
    static void RequestRefresh(Scheduler& s) {
        s.lastPlaylistRefreshTick = 0;
        s.refreshRequested = true;
    }
    static void SetServerStopped(Scheduler& s, bool stopped) { s.serverStopped = stopped; }
    static uint32_t LocalMusicIndex(const Scheduler& s) { return s.localMusicIndex; }
    static void SetLocalMusicIndex(Scheduler& s, uint32_t index) { s.localMusicIndex = index; }
    static const Playlist& LocalMusic(const Scheduler& s) { return s.localMusicPlaylist; }
    static bool ServerStopped(const Scheduler& s) { return s.serverStopped; }
    static bool RefreshRequested(const Scheduler& s) { return s.refreshRequested; }
    static uint32_t LastPlaylistRefreshTick(const Scheduler& s) { return s.lastPlaylistRefreshTick; }
    static uint32_t LastHeartbeatTick(const Scheduler& s) { return s.lastHeartbeatTick; }
    static const std::string& SessionId(const Scheduler& s) { return s.config.player_session_id; }
    // What ends the process after an unrecoverable duplicate login.
    static void SetProcessExit(Scheduler& s, std::function<void(int)> exit) { s.exitProcess_ = std::move(exit); }
    // Whether the loudness worker (a thread of its own, in real time) knows the file's level yet.
    static bool LevelKnown(const Scheduler& s, const std::string& path) { return s.loudness_.Lookup(path).has_value(); }
};

namespace test {

// A test audio file whose every sample tells what plays: the left channel is the file's own
// constant level, the right channel that level times the position in seconds / 1000.
struct MarkedAudio {
    float level = 0.5f;
    double seconds = 60;
    // Cue values in 44.1 kHz samples by name ("StartThis", "StartNext", "FadeIn", ...).
    std::vector<std::pair<std::string, int32_t>> cue;
};
bool WriteMarkedWav(const std::string& path, const MarkedAudio& audio);
int32_t CueSamples(uint32_t ms);

// What one captured frame says: which level (file) sounds, at which file position.
struct Heard {
    float level = 0;
    double positionMs = 0;
};
Heard Hear(const std::vector<float>& stereo, size_t frame);

// A scheduler on a driven manual clock and a manual device in a fresh data folder, its audio
// pulled every 20 ms into `captured` with the tick of each pull.
class SchedulerHarness {
public:
    // `adjust` may change the configuration once the data folder and the log are there, before
    // the scheduler takes it.
    explicit SchedulerHarness(const platform::DateTime& start, const std::function<void(AppConfig&)>& adjust = {});
    ~SchedulerHarness();

    AppConfig config;
    ManualClock clock;
    RuntimeStatus status;
    platform::StopEvent stop;
    TempDir dir;

    // Today's (or another day's) playlist file in the cache, as a refresh finds it.
    void WritePlaylist(const platform::DateTime& day, const std::string& elems);
    static std::string Elem(const std::string& id, const std::string& source, const std::string& start,
                            uint32_t durationMs = 0);
    // Starts Run on its own thread; the clock then moves only through RunUntil.
    void Start();
    void RunUntil(const platform::DateTime& local);
    // Signals the stop at the current time and waits for Run to return.
    void StopAndJoin();

    // The frame of the capture that sounded at `local` (pulls cover [tick, tick + 20 ms)).
    Heard HeardAt(const platform::DateTime& local) const;
    std::vector<std::string> EventNames() const;  // "event/reason" in journal order
    std::string JournalText() const;
    std::string Log() const;
    Scheduler& scheduler() { return *scheduler_; }
    ManualAudioDevice& device() { return *device_; }

private:
    std::unique_ptr<Scheduler> scheduler_;
    ManualAudioDevice* device_ = nullptr;
    std::thread runner_;
    std::vector<float> captured_;
    uint64_t firstPullTick_ = 0;
};

}  // namespace test
}  // namespace orv
