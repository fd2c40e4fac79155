#pragma once

#include <functional>
#include <thread>

namespace orv::platform {

// Turns SIGINT, SIGTERM and SIGHUP into a call of `onSignal` on a thread of its own; one that
// the process already ignores (SIGHUP under nohup) stays ignored. Construct it before any
// other thread starts: the signals are blocked in the constructing thread, and threads started
// later inherit that, so only this watcher receives them.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the watcher could not be set up; the signals then keep their default action.
    bool ok() const { return ok_; }

private:
    void Watch();

    std::function<void(int)> onSignal_;
    int signalFd_ = -1;
    int wakeFd_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

}  // namespace orv::platform
