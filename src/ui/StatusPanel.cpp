/*
 * Builds the status panel's text. `ShownStatus` chooses between the agent's snapshot and the
 * window's own view filled with measured cache figures, while `AgentStatusCurrent` and
 * `AgentStatusMaxAgeMs` decide whether the agent's file still counts. `BuildStatusText` then turns
 * the chosen snapshot and the contacts into CRLF-separated lines of translated words, formatted
 * bytes and local times. `MeasureCache` walks the data folder and belongs on a worker thread.
 */
#include "ui/StatusPanel.h"

#include <algorithm>
#include <cstdio>

#include "core/FileHelpers.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "status/StatusWords.h"
#include "ui/WindowLayout.h"

namespace orv::ui {

namespace {

// The agent writes its progress tick every 5 s.
constexpr uint64_t kTickEveryMs = 5000;

// `kMostPlausibleBytes` marks a figure as unknown (set by `ShownStatus` and `MeasureCache`), so it
// and anything larger show "-".
std::string Bytes(uint64_t bytes) { return bytes < kMostPlausibleBytes ? FormatBytes(bytes) : "-"; }

std::string ServerWord(const RuntimeSnapshot& s) {
    // A stamp that does not read makes `LocalTimeOfStamp` return "", and the plain translated word
    // is shown instead.
    if (s.connectionStatus == status::kNotConnected && !s.disconnectedSince.empty()) {
        if (const std::string since = LocalTimeOfStamp(s.disconnectedSince); !since.empty()) {
            return text::kServerAwaySince + since;
        }
    }
    return TranslateStatus(s.connectionStatus);
}

}  // namespace

std::string TranslateStatus(std::string_view word) {
    if (word.empty()) return "-";
    // Linear search in which the first matching entry wins.
    for (const text::StatusWordText& w : text::kStatusWords) {
        if (w.word == word) return w.shown;
    }
    return std::string(word);
}

CacheFigures MeasureCache(const AppConfig& config) {
    CacheFigures figures;
    for (const char* category : {"music", "ad", "content"}) {
        figures.songs += CountDecodableAudioFiles(config.CategoryDir(category));
    }
    figures.dataBytes = DirectorySizeBytes(config.data_dir);
    // Free space is taken from the cache folder's disk; when it cannot be read, the sentinel turns
    // it into "-".
    figures.freeBytes = platform::DiskFreeBytes(config.cache_dir).value_or(kMostPlausibleBytes);
    return figures;
}

// Example with `maxAgeMs` 15000: a tick of 10000 at now 20000 is 10000 old and current, while a
// tick of 30000 at now 20000 is ahead of the clock and not current. Without a tick, a file stamped
// later than now gives a negative age and counts as current.
bool AgentStatusCurrent(std::optional<uint64_t> tickMs, uint64_t nowTickMs, int64_t fileWrittenUtcMs,
                        int64_t nowUtcMs, uint64_t maxAgeMs) {
    // A tick ahead of the clock is from before the machine started.
    if (tickMs) return *tickMs <= nowTickMs && nowTickMs - *tickMs <= maxAgeMs;
    // A file from the future tells of a clock set back, not of an agent gone.
    return nowUtcMs - fileWrittenUtcMs <= static_cast<int64_t>(maxAgeMs);
}

uint64_t AgentStatusMaxAgeMs(const AppConfig& config) {
    // A heartbeat of 0 or less is clamped to 1 s. For example, 2 s gives 6000 ms, below 15000, so
    // 15000 is used; 60 s gives 180000.
    const uint64_t heartbeatMs = uint64_t(std::max(config.heartbeat_seconds, 1)) * 1000;
    return std::max(3 * heartbeatMs, 3 * kTickEveryMs);
}

RuntimeSnapshot ShownStatus(ServiceState service, const std::optional<RuntimeSnapshot>& agent,
                            const RuntimeSnapshot& own, const std::optional<CacheFigures>& figures,
                            bool hasTomorrow, uint64_t configuredMaxBytes) {
    // Running without an agent snapshot falls through, as does any state not named below, and both
    // show `kNoPlayerData`.
    if (service == ServiceState::Running && agent) {
        RuntimeSnapshot shown = *agent;
        // The agent never learns the point's name; the window's connect may have.
        if (shown.pointName.empty() && shown.pointId == own.pointId) shown.pointName = own.pointName;
        // A limit of 0 in the agent's file counts as unreported, so the configured limit is shown.
        if (shown.maxDataBytes == 0) shown.maxDataBytes = configuredMaxBytes;
        return shown;
    }
    RuntimeSnapshot shown;
    shown.pointId = own.pointId;
    shown.pointName = own.pointName;
    shown.playbackStatus = service == ServiceState::NotInstalled ? status::kServiceNotInstalled
                           : service == ServiceState::Masked     ? status::kServiceMasked
                           : service == ServiceState::Stopped    ? status::kServiceStopped
                                                                 : status::kNoPlayerData;
    // An empty connection status translates to "-" in the server line.
    shown.connectionStatus.clear();
    // -1 songs, like the byte sentinel, shows as "-".
    shown.cachedSongs = figures ? figures->songs : -1;
    shown.dataBytes = figures ? figures->dataBytes : kMostPlausibleBytes;
    shown.freeBytes = figures ? figures->freeBytes : kMostPlausibleBytes;
    shown.maxDataBytes = configuredMaxBytes;
    shown.hasTomorrowSchedule = hasTomorrow;
    return shown;
}

std::optional<AudioOutputLine> AudioOutputLineFor(const RuntimeSnapshot& s) {
    for (const text::AudioOutputText& w : text::kAudioOutputWords) {
        if (w.output == s.audioOutput) {
            // The whole line goes into `text`; `alarm` is set for every listed output except
            // `kOk`, and an unlisted output yields no line.
            return AudioOutputLine{std::string(text::kAudioOutput) + w.shown, s.audioOutput != status::output::kOk};
        }
    }
    return std::nullopt;
}

std::string LocalTimeOfStamp(const std::string& utcStamp) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    // All 7 fields must match, so a character must follow the seconds; a stamp ending right after
    // them reads only 6 and is rejected. A seconds value of 60 allows a leap second, and the day
    // is not checked against the month.
    if (std::sscanf(utcStamp.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 7 ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) {
        return "";
    }
    const platform::Clock& clock = platform::CurrentClock();
    const platform::DateTime localNow = clock.LocalNow();
    // The present local-to-UTC offset is applied to every stamp, whatever its date.
    const int64_t offsetMs = platform::ToEpochMs(localNow) - clock.UtcNowMs();
    const platform::DateTime utc{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(sec), 0};
    const platform::DateTime local = platform::AddMilliseconds(utc, offsetMs);
    char text[32];
    if (local.year == localNow.year && local.month == localNow.month && local.day == localNow.day) {
        std::snprintf(text, sizeof text, "%02u:%02u", unsigned(local.hour), unsigned(local.minute));
    } else {
        std::snprintf(text, sizeof text, "%02u.%02u %02u:%02u", unsigned(local.day), unsigned(local.month),
                      unsigned(local.hour), unsigned(local.minute));
    }
    return text;
}

std::string BuildStatusText(const Contacts& c, const RuntimeSnapshot& s) {
    std::string out;
    const auto line = [&out](const std::string& label, const std::string& value) {
        // CRLF separates lines, and the first line gets no leading break.
        if (!out.empty()) out += "\r\n";
        out += label;
        out += value;
    };
    // A name is preferred over the id, and "-" is shown when both are empty.
    const std::string& point = !s.pointName.empty() ? s.pointName : s.pointId;
    line(text::kPoint, point.empty() ? std::string("-") : point);
    line(text::kPlayer, TranslateStatus(s.playbackStatus));
    // The output line carries all its text in the label, with an empty value.
    if (const auto output = AudioOutputLineFor(s)) line(output->text, "");
    line(text::kServer, ServerWord(s));
    line(text::kSongs, s.cachedSongs >= 0 ? std::to_string(s.cachedSongs) : "-");
    line(text::kPlayerData, Bytes(s.dataBytes) + " / " + Bytes(s.maxDataBytes));
    line(text::kDiskFree, Bytes(s.freeBytes));
    line(text::kTomorrow, s.hasTomorrowSchedule ? text::kTomorrowYes : text::kTomorrowNo);
    line(text::kNowPlaying, s.nowPlaying.empty() ? std::string("-") : s.nowPlaying);

    if (!c.managerName.empty() || !c.managerPhone.empty() || !c.managerEmail.empty()) {
        // The extra CRLF leaves a blank line before each contact block.
        out += "\r\n";
        // Any one of the three manager fields shows the block; a missing name then reads "-".
        line(text::kManager, c.managerName.empty() ? std::string("-") : c.managerName);
        if (!c.managerPhone.empty()) line(text::kPhone, c.managerPhone);
        if (!c.managerEmail.empty()) line(text::kEmail, c.managerEmail);
    }
    if (!c.supportPhone.empty() || !c.supportEmail.empty()) {
        out += "\r\n";
        line(text::kSupport, "");
        if (!c.supportPhone.empty()) line(text::kPhone, c.supportPhone);
        if (!c.supportEmail.empty()) line(text::kEmail, c.supportEmail);
    }
    return out;
}

}  // namespace orv::ui
