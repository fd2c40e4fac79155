#pragma once

#include <cstdint>
#include <optional>

// When the status refresh may try to start a stopped playback service again: the services are
// installed and the point configured, no connect and no earlier restart is under way, and the
// last try (if any) is more than a minute old. Services never installed are the connect's to
// install: their hint stays.
//
// A start that keeps failing is one state: it is told (logged and hinted) when it begins and when
// it ends, not at every try. A connect that ended with the service stopped has just tried and
// said why: that opens the state without a word of the health check's own.
namespace orv::ui {

inline constexpr uint64_t kServiceRestartPeriodMs = 60000;

class HealthCheckGate {
public:
    struct Situation {
        bool serviceInstalled = true;
        bool serviceRunning = false;
        bool savedCredentials = false;
        bool connecting = false;
        bool restartRunning = false;
    };
    // True when a restart is due now; it then counts as tried at `nowTickMs`.
    bool TryBegin(const Situation& s, uint64_t nowTickMs);

    enum class Outcome {
        Started,        // the service runs (again)
        FirstFailure,   // the first failure of a spell: tell it
        StillFailing,   // as before: say nothing new
    };
    Outcome Finished(bool started);

    // A connect ended; `serviceRunning` as it left the service.
    void ConnectEnded(bool serviceRunning, uint64_t nowTickMs);

    // True while the earlier tries failed: a new try is no news.
    bool failing() const { return failing_; }

private:
    std::optional<uint64_t> lastTryTickMs_;
    bool failing_ = false;
};

}  // namespace orv::ui
