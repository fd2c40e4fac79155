#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace orv {

// Documents, and in debug builds checks, that a group of methods is only ever called from
// one thread: the first thread that calls one of them owns the group from then on.
class ThreadAffinity {
public:
    void Check() const {
#ifndef NDEBUG
        std::thread::id expected{};
        const std::thread::id self = std::this_thread::get_id();
        if (!owner_.compare_exchange_strong(expected, self)) {
            assert(expected == self && "called from a thread that does not own this object");
        }
#endif
    }
    // Hands the group to the calling thread (a role that moves its work to a new thread).
    void Rebind() { owner_.store(std::this_thread::get_id()); }
    // The owning thread is gone (a closed device's): the next thread that calls owns the group.
    void Forget() { owner_.store(std::thread::id{}); }

private:
    mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace orv
