#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/AppConfig.h"
#include "status/RuntimeStatus.h"

// The status panel's text: what the player does, built afresh on every refresh from the agent's
// status file while the agent keeps it current, else from the window's own view.
namespace orv::ui {

// The operator's word for a status word; untranslated words pass through, empty is "-".
std::string TranslateStatus(std::string_view status);

// The contacts of the latest accepted authentication; memory only.
struct Contacts {
    std::string managerName, managerPhone, managerEmail;
    std::string supportPhone, supportEmail;
};

// The window's own measurements of the cache, for when the agent's file is not there to say.
// A walk of the whole data folder: never on the window's thread.
struct CacheFigures {
    int32_t songs = 0;
    uint64_t dataBytes = 0;
    uint64_t freeBytes = 0;
};
CacheFigures MeasureCache(const AppConfig& config);

// A figure that cannot be true (a negative count, more bytes than any disk holds) shows "-".
inline constexpr uint64_t kMostPlausibleBytes = uint64_t(1) << 56;

enum class ServiceState { NotInstalled, Masked, Stopped, Running };

// Whether the agent's status file still tells the truth: the agent's progress tick (`tickMs`,
// nullopt when unreadable) is at most `maxAgeMs` old, or without a tick the file was written at
// most that long ago (`fileWrittenUtcMs`). `nowTickMs` and `nowUtcMs` come from the same clock.
bool AgentStatusCurrent(std::optional<uint64_t> tickMs, uint64_t nowTickMs, int64_t fileWrittenUtcMs,
                        int64_t nowUtcMs, uint64_t maxAgeMs);
// Three heartbeat periods, and never less than three of the agent's progress ticks.
uint64_t AgentStatusMaxAgeMs(const AppConfig& config);

// The values shown. `agent` is the agent's status file when the service runs and the file is
// current and whole; otherwise the window's own view `own` (the point of the latest connect) is
// shown with what the window knows: the service's state, the cache figures measured (nullopt
// until a walk has ended) and nothing of the server or the track.
RuntimeSnapshot ShownStatus(ServiceState service, const std::optional<RuntimeSnapshot>& agent,
                            const RuntimeSnapshot& own, const std::optional<CacheFigures>& figures,
                            bool hasTomorrow, uint64_t configuredMaxBytes);

// The status lines first, so they stay in view, then the contacts.
std::string BuildStatusText(const Contacts& contacts, const RuntimeSnapshot& shown);

// The panel's line for the audio output ("Вывод звука: тишина"), or nullopt when it shows none
// (idle, unknown or not reported). `alarm` (shown in red) whenever the output is not working.
struct AudioOutputLine {
    std::string text;
    bool alarm = false;
};
std::optional<AudioOutputLine> AudioOutputLineFor(const RuntimeSnapshot& shown);

// "14:02" for a UTC stamp of today's local date, "13.12 14:02" for an earlier one; "" for a stamp
// that does not read.
std::string LocalTimeOfStamp(const std::string& utcStamp);

}  // namespace orv::ui
