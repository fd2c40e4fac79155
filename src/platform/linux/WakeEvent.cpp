#include "platform/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

// The counter is never read back, so the descriptor stays readable once set.
void WakeEvent::Set() {
    const uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

bool WakeEvent::IsSet() const { return Wait(0); }

bool WakeEvent::Wait(uint64_t ms) const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, ms > 0x7fffffff ? 0x7fffffff : int(ms))) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

}  // namespace orv::platform
