#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/DateTime.h"

namespace orv::platform {

// The one source of time for the whole program. Tests install a ManualClock.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds; 64-bit, never wraps.
    virtual uint64_t TickMs() const = 0;
    // Local calendar date and time of day.
    virtual DateTime LocalNow() const = 0;
    // UTC wall time in milliseconds since 1970-01-01 (the time base of file times).
    virtual int64_t UtcNowMs() const = 0;

    // Waits on `cv` (with `lock` held) until `done()` is true or `ms` pass; true when done.
    // A test clock may instead move its own time on (see the test helpers' manual clock).
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ms,
                         const std::function<bool()>& done) = 0;
    // Called after a change that a waiter's `done()` may read (besides notifying its own
    // condition variable), for clocks whose waits do not block on that variable.
    virtual void Notify() {}

    // Sleeps for `ms`; nothing can cut it short, so only where no stop event applies.
    void SleepMs(uint64_t ms);
};

// The process-wide clock: the system clock unless a test installed another one.
Clock& CurrentClock();
// Installs `clock` (nullptr restores the system clock). The caller keeps it alive while installed.
void InstallClock(Clock* clock);

// Installs a clock for the lifetime of a scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { InstallClock(&clock); }
    ~ScopedClock() { InstallClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace orv::platform
