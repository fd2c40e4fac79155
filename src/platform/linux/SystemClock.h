/*
 * Declares the Clock backed by the system clocks. Callers reach it through Instance() rather than
 * by making their own.
 */
#pragma once

#include "platform/Clock.h"

namespace orv::platform {

class SystemClock final : public Clock {
public:
    static SystemClock& Instance();

    uint64_t TickMs() const override;
    DateTime LocalNow() const override;
    int64_t UtcNowMs() const override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ms,
                 const std::function<bool()>& done) override;
};

}  // namespace orv::platform
