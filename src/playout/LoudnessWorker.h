#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/Loudness.h"

namespace orv {

// Measures every playable file of the cache's category folders (the music folder among them)
// once, on a thread of its own at idle priority, and keeps the results as sidecars named by
// the content's SHA-256: a renamed or downloaded-again file is found by its content, a changed
// one is measured again, and a pass that saw every file removes the sidecars no file has.
// The true peak (4x oversampling) is added while the machine is idle.
//
// Threads: Start, Stop, Prefer, Rescan and WaitIdle are called by the owner (the scheduler's
// thread, or a test); Lookup by any thread. The worker thread owns the pass's locals; the
// members marked below are under mutex_.
class LoudnessWorker {
public:
    enum class TruePeak { WhenIdle, Always, Never };
    struct Options {
        std::vector<std::string> folders;
        std::string sidecarDir;
        TruePeak truePeak = TruePeak::WhenIdle;
        // A pass at least this often, for files that came without anyone saying.
        uint64_t rescanMs = 60000;
    };

    explicit LoudnessWorker(Options options);
    ~LoudnessWorker();
    LoudnessWorker(const LoudnessWorker&) = delete;
    LoudnessWorker& operator=(const LoudnessWorker&) = delete;

    // Reads the sidecars, then starts the thread, which makes a first pass; again does nothing.
    void Start();
    // Stops the measurement in flight within 100 ms of audio and joins the thread.
    void Stop();
    // Measures this file before the rest of the pass (an item about to play).
    void Prefer(const std::string& path);
    // A pass soon (files came or went).
    void Rescan();
    // Returns once nothing is asked of the worker (or it stopped); for tests and tools.
    void WaitIdle();

    // The measurement of the file now at `path`, when known: a look at its size and inode, no
    // reading, so that it may be asked right before a start.
    std::optional<LoudnessMeasurement> Lookup(const std::string& path) const;
    // How many files were analysed since the start (not those found in a sidecar); for tests.
    uint64_t AnalysedCount() const { return analysed_.load(); }

private:
    // What a path held when it was last hashed. A look trusts its size and inode (a start
    // touches the file's time); a pass hashes it again when its time moved.
    struct Known {
        uint64_t size = 0;
        uint64_t fileId = 0;
        int64_t lastWriteUtcMs = 0;
        std::string sha256;
    };

    void Run();
    void LoadSidecars();
    // One pass over the folders; false when it was cut short.
    bool Pass();
    // The file's content hash once it is measured (or known unmeasurable); nothing when it
    // could not be had or the worker stops.
    std::optional<std::string> Process(const std::string& path);
    void AddTruePeaks(const std::set<std::string>& live);
    void RemoveOrphans(const std::set<std::string>& live, const std::set<std::string>& listed);
    std::optional<std::string> TakePreferred();
    bool Interrupted() const;
    bool StopRequested() const;
    bool WantTruePeakNow() const;
    void Store(const std::string& path, const Known& known, const LoudnessMeasurement& m, bool rewrite);

    const Options options_;
    std::atomic<bool> cancel_{false};
    std::atomic<uint64_t> analysed_{0};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Known> index_;                       // under mutex_: path -> content
    std::map<std::string, LoudnessSidecar> sidecars_;          // under mutex_: by content hash
    std::set<std::string> unmeasurable_;                       // under mutex_: hashes the decoder refused
    std::deque<std::string> preferred_;                        // under mutex_
    bool rescan_ = true;                                       // under mutex_
    bool working_ = false;                                     // under mutex_
    bool stopping_ = false;                                    // under mutex_
    std::thread thread_;                                       // owner's thread only
};

// The player's worker: the category folders of `config`, its sidecars in the cache folder.
LoudnessWorker::Options LoudnessOptionsFor(const AppConfig& config);

}  // namespace orv
