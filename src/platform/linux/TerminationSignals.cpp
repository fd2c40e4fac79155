#include "platform/TerminationSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orv::platform {

namespace {
// The stop signals this process was not told to ignore: under nohup SIGHUP is ignored, and a
// blocked signal would reach the watcher even so (the kernel keeps blocked signals pending
// whatever their action), so an ignored one is left out and stays ignored.
sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    return set;
}
}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    const sigset_t set = TerminationSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) {
        if (signalFd_ >= 0) ::close(signalFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        signalFd_ = wakeFd_ = -1;
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    ok_ = true;
    thread_ = std::thread([this] { Watch(); });
}

TerminationSignals::~TerminationSignals() {
    if (!ok_) return;
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(signalFd_);
    ::close(wakeFd_);
    // Signals that arrive from now on take their usual action again.
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void TerminationSignals::Watch() {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                onSignal_(static_cast<int>(info.ssi_signo));
            }
        }
    }
}

}  // namespace orv::platform
