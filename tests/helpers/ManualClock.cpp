#include "helpers/ManualClock.h"

namespace orv {

ManualClock::ManualClock(const DateTime& localStart, int64_t utcOffsetMs, uint64_t startTick)
    : tick_(startTick),
      localEpochAtZero_(ToEpochMs(localStart) - static_cast<int64_t>(startTick)),
      utcOffsetMs_(utcOffsetMs) {}

uint64_t ManualClock::TickMs() const { return tick_.load(); }

DateTime ManualClock::LocalNow() const {
    return FromEpochMs(localEpochAtZero_.load() + static_cast<int64_t>(tick_.load()));
}

int64_t ManualClock::UtcNowMs() const {
    return localEpochAtZero_.load() + static_cast<int64_t>(tick_.load()) - utcOffsetMs_;
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>&, std::condition_variable&, uint64_t ms,
                          const std::function<bool()>& done) {
    if (done()) return true;
    Advance(ms);
    return done();
}

void ManualClock::Advance(uint64_t ms) { tick_.fetch_add(ms); }

void ManualClock::SetLocal(const DateTime& local) {
    localEpochAtZero_.store(ToEpochMs(local) - static_cast<int64_t>(tick_.load()));
}

}  // namespace orv
