/*
 * Failed sets a key's delay (first 1 s, then doubled) and moves its due tick to now plus that
 * delay. WaitMs and Due measure the time left until that tick.
 */
#include "playout/RetryBackoff.h"

#include <algorithm>

namespace orv {

bool RetryBackoff::Due(const std::string& key, uint64_t nowTick) const { return WaitMs(key, nowTick) == 0; }

uint64_t RetryBackoff::WaitMs(const std::string& key, uint64_t nowTick) const {
    const auto it = entries_.find(key);
    return it == entries_.end() || nowTick >= it->second.dueTick ? 0 : it->second.dueTick - nowTick;
}

bool RetryBackoff::Failed(const std::string& key, uint64_t nowTick) {
    Entry& e = entries_[key];
    const bool first = e.delayMs == 0;
    // Delays run 1000, 2000, 4000 and so on up to 32000, then 60000, where they stay.
    e.delayMs = first ? kFirstDelayMs : std::min(e.delayMs * 2, kLongestDelayMs);
    e.dueTick = nowTick + e.delayMs;
    return first;
}

}  // namespace orv
