#pragma once

#include <cstdint>

namespace orv::platform {

// A manual-reset event that can be set from any thread (a signal watcher, for instance) and
// waited on together with a child process (ChildProcess::WaitFor). Once set it stays set.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool ok() const { return fd_ >= 0; }
    void Set();
    bool IsSet() const;
    // True when the event is set within `ms`.
    bool Wait(uint64_t ms) const;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace orv::platform
