#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Clock.h"

namespace orv {

// A clock whose time moves only when told to.
//
// AdvanceOnWait (the default): a wait advances time by its length instead of blocking, so a
// single thread runs an hour of scheduling in milliseconds.
//
// Driven: waits block until the test moves time past their deadline with Advance/RunUntil.
// Time moves in order from one due wait or timer to the next, and before each step every
// thread started with Spawn must have settled into a wait again (or ended), so that however
// many threads wait there is one "now", and what a thread does at a moment happens before
// time moves on. Timers run on the driving thread.
class ManualClock final : public platform::Clock {
public:
    enum class Mode { AdvanceOnWait, Driven };

    // `localStart` is the local reading at tick `startTick`; `utcOffsetMs` is local minus UTC.
    explicit ManualClock(const platform::DateTime& localStart = platform::DateTime{}, int64_t utcOffsetMs = 0, uint64_t startTick = 1000,
                         Mode mode = Mode::AdvanceOnWait);
    ~ManualClock() override;

    uint64_t TickMs() const override;
    platform::DateTime LocalNow() const override;
    int64_t UtcNowMs() const override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ms,
                 const std::function<bool()>& done) override;
    void Notify() override;

    void Advance(uint64_t ms);
    // Driven: advances to the given local reading (which must not lie in the past).
    void RunUntil(const platform::DateTime& local);
    // Moves local and UTC time to a new local reading without moving the monotonic tick
    // (a wall-clock jump, as when the operator sets the clock).
    void SetLocal(const platform::DateTime& local);

    // Driven: `fn` runs on the driving thread when time reaches `tick`, after the waits due
    // then have been served; `Every` runs it every `periodMs` from now + periodMs on.
    void At(uint64_t tick, std::function<void()> fn);
    void Every(uint64_t periodMs, std::function<void()> fn);
    // Driven: a thread whose waits hold time back until they are reached; join it yourself.
    std::thread Spawn(std::function<void()> fn);

private:
    struct Waiter {
        uint64_t deadline = 0;
        uint64_t generation = 0;
    };
    struct Participant {
        const Waiter* waiting = nullptr;
    };
    struct Timer {
        uint64_t period = 0;
        std::function<void()> fn;
    };

    bool SettledLocked() const;
    void WaitSettledLocked(std::unique_lock<std::mutex>& lock);
    uint64_t NextEventLocked() const;
    void AdvanceDriven(uint64_t target);

    const Mode mode_;
    std::atomic<uint64_t> tick_;
    std::atomic<int64_t> localEpochAtZero_;  // local reading, as epoch ms, at tick 0
    const int64_t utcOffsetMs_;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    uint64_t generation_ = 0;            // bumped by Notify: waiters re-check their condition
    std::multiset<uint64_t> deadlines_;  // of every blocked wait
    std::set<Participant*> participants_;
    std::multimap<uint64_t, Timer> timers_;
};

}  // namespace orv
