#include "platform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace orv::platform {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own word");

long Futex(const std::atomic<uint32_t>& word, int op, uint32_t value) {
    // Private: the word never lives in memory shared with another process.
    return ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                     nullptr, 0);
}

}  // namespace

void FutexWait(const std::atomic<uint32_t>& word, uint32_t expected) {
    // EAGAIN (the word changed), EINTR and spurious returns all send the caller back to its check.
    (void)Futex(word, FUTEX_WAIT, expected);
}

void FutexWakeOne(std::atomic<uint32_t>& word) { (void)Futex(word, FUTEX_WAKE, 1); }

void FutexWakeAll(std::atomic<uint32_t>& word) { (void)Futex(word, FUTEX_WAKE, INT_MAX); }

}  // namespace orv::platform
