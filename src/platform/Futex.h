#pragma once

#include <atomic>
#include <cstdint>

namespace orv::platform {

// A wait on a 32-bit word that goes straight to sleep in the kernel: no spinning and no
// yielding first, unlike std::atomic::wait, so a thread that waits for long costs nothing.
// The wakes neither block nor allocate, so the audio thread may call them.

// Sleeps while `word` holds `expected`; may return early or spuriously, so callers re-check.
void FutexWait(const std::atomic<uint32_t>& word, uint32_t expected);
void FutexWakeOne(std::atomic<uint32_t>& word);
void FutexWakeAll(std::atomic<uint32_t>& word);

}  // namespace orv::platform
