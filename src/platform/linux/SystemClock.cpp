/*
 * Implements Clock with the kernel's monotonic and real-time clocks, and waits on a condition
 * variable. One shared instance serves the whole process.
 */
#include "platform/linux/SystemClock.h"

#include <time.h>

#include <chrono>

namespace orv::platform {

SystemClock& SystemClock::Instance() {
    // Never destroyed: whatever still reads the time while the process exits finds it.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

uint64_t SystemClock::TickMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 12 s and 345678901 ns give 12345 ms.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

DateTime SystemClock::LocalNow() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    DateTime dt;
    // tm counts years from 1900 and months from 0.
    dt.year = static_cast<uint16_t>(local.tm_year + 1900);
    dt.month = static_cast<uint16_t>(local.tm_mon + 1);
    dt.day = static_cast<uint16_t>(local.tm_mday);
    dt.hour = static_cast<uint16_t>(local.tm_hour);
    dt.minute = static_cast<uint16_t>(local.tm_min);
    // A leap second reported as 60 is clamped to 59.
    dt.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    dt.millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return dt;
}

int64_t SystemClock::UtcNowMs() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Milliseconds since the Unix epoch, taken from wall-clock time, which can jump when the clock
    // is set.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SystemClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ms,
                          const std::function<bool()>& done) {
    // Returns the final value of done, so it is false only when the time ran out while done was
    // still false.
    return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
}

}  // namespace orv::platform
