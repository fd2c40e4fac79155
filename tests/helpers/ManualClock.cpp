/*
 * Keeps test time as an atomic tick plus the local epoch reading at tick zero, and derives local
 * and UTC time from the two. In AdvanceOnWait mode a wait adds its length to the tick. In Driven
 * mode WaitFor records a deadline and blocks until AdvanceDriven moves the tick there or Notify
 * bumps the generation. AdvanceDriven steps from one deadline or timer to the next, each time
 * waiting until every thread made by Spawn sits in a wait that is not yet due, and runs due timers
 * on its own thread.
 */
#include "helpers/ManualClock.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace orv {

namespace {
// Set only on threads made by Spawn; waits on any other thread never hold time back.
thread_local void* t_participant = nullptr;
// A spawned thread that blocks on something other than the clock for this long is reported;
// time then moves on without it rather than hanging the test run.
constexpr auto kSettleLimit = std::chrono::seconds(60);
}  // namespace

// Storing the local reading at tick 0 makes LocalNow at startTick return localStart: with
// startTick 1000, 1000 ms are subtracted.
ManualClock::ManualClock(const platform::DateTime& localStart, int64_t utcOffsetMs, uint64_t startTick, Mode mode)
    : mode_(mode),
      tick_(startTick),
      localEpochAtZero_(platform::ToEpochMs(localStart) - static_cast<int64_t>(startTick)),
      utcOffsetMs_(utcOffsetMs) {}

ManualClock::~ManualClock() = default;

uint64_t ManualClock::TickMs() const { return tick_.load(); }

platform::DateTime ManualClock::LocalNow() const {
    return platform::FromEpochMs(localEpochAtZero_.load() + static_cast<int64_t>(tick_.load()));
}

int64_t ManualClock::UtcNowMs() const {
    // utcOffsetMs is local minus UTC, so an offset of 3600000 puts UTC one hour behind local time.
    return localEpochAtZero_.load() + static_cast<int64_t>(tick_.load()) - utcOffsetMs_;
}

void ManualClock::SetLocal(const platform::DateTime& local) {
    localEpochAtZero_.store(platform::ToEpochMs(local) - static_cast<int64_t>(tick_.load()));
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable&, uint64_t ms,
                          const std::function<bool()>& done) {
    if (done()) return true;
    if (mode_ == Mode::AdvanceOnWait) {
        // The tick jumps by the whole wait, even if the condition would have become true sooner.
        tick_.fetch_add(ms);
        return done();
    }
    auto* self = static_cast<Participant*>(t_participant);
    const uint64_t deadline = tick_.load() + ms;
    for (;;) {
        // The caller's lock is held while the generation is read, so a Notify after `done()`
        // was checked always shows as a new generation.
        std::unique_lock<std::mutex> own(mutex_);
        Waiter waiter{deadline, generation_};
        // The stored iterator erases just this entry when other waits share the same deadline.
        const auto slot = deadlines_.insert(deadline);
        if (self && participants_.count(self)) self->waiting = &waiter;
        changed_.notify_all();
        lock.unlock();
        changed_.wait(own, [&] { return tick_.load() >= deadline || generation_ != waiter.generation; });
        deadlines_.erase(slot);
        if (self && participants_.count(self)) self->waiting = nullptr;
        own.unlock();
        lock.lock();
        if (done()) return true;
        // If Notify woke it with the condition still false and the deadline not reached, the loop
        // waits again for the same deadline.
        if (tick_.load() >= deadline) return false;
    }
}

void ManualClock::Notify() {
    if (mode_ != Mode::Driven) return;
    std::lock_guard<std::mutex> own(mutex_);
    ++generation_;
    changed_.notify_all();
}

bool ManualClock::SettledLocked() const {
    for (const Participant* p : participants_) {
        const Waiter* w = p->waiting;
        // A thread is unsettled when it is not in a wait, when its wait is already due, or when it
        // has not yet seen the latest Notify.
        if (!w || w->deadline <= tick_.load() || w->generation != generation_) return false;
    }
    return true;
}

void ManualClock::WaitSettledLocked(std::unique_lock<std::mutex>& lock) {
    if (!changed_.wait_for(lock, kSettleLimit, [this] { return SettledLocked(); })) {
        std::fprintf(stderr, "ManualClock: a spawned thread has not come back to a wait; time moves on\n");
    }
}

uint64_t ManualClock::NextEventLocked() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    if (!deadlines_.empty()) next = *deadlines_.begin();
    if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
    return next;
}

void ManualClock::Advance(uint64_t ms) {
    if (mode_ == Mode::Driven) {
        AdvanceDriven(tick_.load() + ms);
    } else {
        tick_.fetch_add(ms);
    }
}

void ManualClock::RunUntil(const platform::DateTime& local) {
    const int64_t target = platform::ToEpochMs(local) - localEpochAtZero_.load();
    // A reading at or before the current time moves nothing.
    if (target > static_cast<int64_t>(tick_.load())) Advance(static_cast<uint64_t>(target) - tick_.load());
}

void ManualClock::AdvanceDriven(uint64_t target) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        WaitSettledLocked(lock);
        // An event already in the past, such as At with an earlier tick, runs at the current tick.
        const uint64_t next = std::max(NextEventLocked(), tick_.load());
        if (next > target) break;
        tick_.store(next);
        changed_.notify_all();
        // The second settle lets threads woken at this tick act before any timer runs.
        WaitSettledLocked(lock);
        // Timers see the world as the waits due at this moment left it.
        while (!timers_.empty() && timers_.begin()->first <= next) {
            // Extracting the node lets fn run unlocked and add timers itself.
            auto node = timers_.extract(timers_.begin());
            Timer& timer = node.mapped();
            lock.unlock();
            timer.fn();
            lock.lock();
            if (timer.period) {
                // A periodic timer is re-keyed from this step: Every(100) made at tick 1000 fires
                // at 1100, then 1200, and so on.
                node.key() = next + timer.period;
                timers_.insert(std::move(node));
            }
        }
    }
    tick_.store(target);
    changed_.notify_all();
    WaitSettledLocked(lock);
}

void ManualClock::At(uint64_t tick, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.emplace(tick, Timer{0, std::move(fn)});
}

void ManualClock::Every(uint64_t periodMs, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.emplace(tick_.load() + periodMs, Timer{periodMs, std::move(fn)});
}

std::thread ManualClock::Spawn(std::function<void()> fn) {
    auto* participant = new Participant;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The participant is registered before the thread runs and has no wait yet, so the driver
        // treats it as unsettled until it first waits.
        participants_.insert(participant);
    }
    return std::thread([this, participant, fn = std::move(fn)] {
        t_participant = participant;
        fn();
        t_participant = nullptr;
        // Removing the participant and notifying under the lock lets a driver that is waiting to
        // settle re-check without this thread.
        std::lock_guard<std::mutex> lock(mutex_);
        participants_.erase(participant);
        delete participant;
        changed_.notify_all();
    });
}

}  // namespace orv
