#pragma once

#include <cstdint>
#include <optional>

// When the status refresh may try to start a stopped playback service again: the point is
// configured, no connect and no earlier restart is under way, and the last try (if any) is more
// than a minute old.
namespace orv::ui {

inline constexpr uint64_t kServiceRestartPeriodMs = 60000;

class HealthCheckGate {
public:
    struct Situation {
        bool serviceRunning = false;
        bool savedCredentials = false;
        bool connecting = false;
        bool restartRunning = false;
    };
    // True when a restart is due now; it then counts as tried at `nowTickMs`.
    bool TryBegin(const Situation& s, uint64_t nowTickMs);

private:
    std::optional<uint64_t> lastTryTickMs_;
};

}  // namespace orv::ui
