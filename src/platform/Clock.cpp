/*
 * Keeps the installed clock in an atomic pointer; CurrentClock falls back to the system clock
 * while none is installed.
 */
#include "platform/Clock.h"

#include <atomic>

#include "platform/linux/SystemClock.h"

namespace orv::platform {

namespace {
std::atomic<Clock*> g_installed{nullptr};
}

Clock& CurrentClock() {
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : SystemClock::Instance();
}

void InstallClock(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

void Clock::SleepMs(uint64_t ms) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // Nothing notifies this private variable and done stays false, so only `ms` ends the wait.
    WaitFor(lock, cv, ms, [] { return false; });
}

}  // namespace orv::platform
