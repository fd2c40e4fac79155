#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orv::platform {

enum class WaitResult { Signalled, TimedOut };

// A manual-reset event: once signalled it stays signalled until Reset.
// Waits go through the current clock, so a manual clock turns them into time steps.
class StopEvent {
public:
    StopEvent() = default;
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void Signal();
    void Reset();
    bool IsSignalled() const;
    WaitResult Wait(uint64_t ms);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace orv::platform
