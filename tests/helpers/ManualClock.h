#pragma once

#include <atomic>

#include "platform/Clock.h"

namespace orv {

// A clock whose time moves only when told to, or when code waits on it.
// Waiting advances time instead of blocking, so an hour of scheduling runs in milliseconds.
class ManualClock final : public Clock {
public:
    // `localStart` is the local reading at tick 0; `utcOffsetMs` is local minus UTC.
    explicit ManualClock(const DateTime& localStart, int64_t utcOffsetMs = 0, uint64_t startTick = 1000);

    uint64_t TickMs() const override;
    DateTime LocalNow() const override;
    int64_t UtcNowMs() const override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ms,
                 const std::function<bool()>& done) override;

    void Advance(uint64_t ms);
    // Moves local and UTC time to a new local reading without moving the monotonic tick
    // (a wall-clock jump, as when the operator sets the clock).
    void SetLocal(const DateTime& local);

private:
    std::atomic<uint64_t> tick_;
    std::atomic<int64_t> localEpochAtZero_;  // local reading, as epoch ms, at tick 0
    const int64_t utcOffsetMs_;
};

}  // namespace orv
