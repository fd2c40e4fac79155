#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orv {

// Spaces the attempts at something that keeps failing (an item whose file cannot be had): after
// each failure the next attempt waits twice as long, from 1 s up to a minute. Keys are
// independent; a success or a Reset (a playlist refresh) starts a key afresh.
//
// Threads: one owner (the scheduler's thread).
class RetryBackoff {
public:
    static constexpr uint64_t kFirstDelayMs = 1000;
    static constexpr uint64_t kLongestDelayMs = 60000;

    bool Due(const std::string& key, uint64_t nowTick) const;
    // Milliseconds until the key is due (0 when it is).
    uint64_t WaitMs(const std::string& key, uint64_t nowTick) const;
    // True at the key's first failure since it was started afresh: the one worth a log line.
    bool Failed(const std::string& key, uint64_t nowTick);
    void Succeeded(const std::string& key) { entries_.erase(key); }
    void Reset() { entries_.clear(); }

private:
    struct Entry {
        uint64_t dueTick = 0;
        uint64_t delayMs = 0;
    };
    std::map<std::string, Entry> entries_;
};

}  // namespace orv
