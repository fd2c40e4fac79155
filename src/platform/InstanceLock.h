#pragma once

#include <string>

namespace orv::platform {

// A session-local single-instance lock: an exclusive flock on "<name>.lock" in the user's
// runtime folder. The kernel releases it when the process dies.
class InstanceLock {
public:
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Failed };
    Result TryAcquire();
    bool held() const { return fd_ >= 0; }

    // "$XDG_RUNTIME_DIR/orvantis", or a per-user folder under /tmp when it is unset.
    static std::string RuntimeFolder();

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace orv::platform
