/*
 * Signal sets the flag under the mutex and wakes every waiter. Wait asks the current clock to
 * block on the condition variable until the flag holds or the time runs out, so a flag set before
 * the call returns at once.
 */
#include "platform/StopEvent.h"

#include "platform/Clock.h"

namespace orv::platform {

void StopEvent::Signal() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_all();
    // The clock is woken as well, so a wait that it steps sees the flag.
    CurrentClock().Notify();
}

void StopEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool StopEvent::IsSignalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
}

WaitResult StopEvent::Wait(uint64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool done = CurrentClock().WaitFor(lock, cv_, ms, [this] { return signalled_; });
    return done ? WaitResult::Signalled : WaitResult::TimedOut;
}

}  // namespace orv::platform
