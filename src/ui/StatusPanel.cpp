#include "ui/StatusPanel.h"

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "platform/FileSystem.h"
#include "status/StatusWords.h"
#include "ui/WindowLayout.h"

namespace orv::ui {

std::string TranslateStatus(std::string_view word) {
    if (word.empty()) return "-";
    for (const text::StatusWordText& w : text::kStatusWords) {
        if (w.word == word) return w.shown;
    }
    return std::string(word);
}

int32_t LocalFigures::Songs() {
    if (!songs_) {
        int32_t count = 0;
        for (const char* category : {"music", "ad", "content"}) {
            ForEachPlayableAudioFile(config_.CategoryDir(category),
                                     [&count](const std::string&, const std::string&) { ++count; });
        }
        songs_ = count;
    }
    return *songs_;
}

uint64_t LocalFigures::DataBytes() {
    if (!dataBytes_) dataBytes_ = DirectorySizeBytes(config_.data_dir);
    return *dataBytes_;
}

uint64_t LocalFigures::FreeBytes() {
    if (!freeBytes_) freeBytes_ = platform::DiskFreeBytes(config_.cache_dir).value_or(0);
    return *freeBytes_;
}

bool LocalFigures::HasTomorrow() {
    if (!tomorrow_) tomorrow_ = FileExists(CombinePath(config_.cache_dir, "playlist_tomorrow.xml"));
    return *tomorrow_;
}

RuntimeSnapshot ShownStatus(bool serviceRunning, const std::optional<RuntimeSnapshot>& fromFile,
                            RuntimeStatus& own, LocalFigures& local, uint64_t configuredMaxBytes) {
    if (serviceRunning && fromFile) {
        RuntimeSnapshot shown = *fromFile;
        shown.cachedSongs = local.Songs();
        if (shown.dataBytes == 0) shown.dataBytes = local.DataBytes();
        if (shown.maxDataBytes == 0) shown.maxDataBytes = configuredMaxBytes;
        if (shown.freeBytes == 0) shown.freeBytes = local.FreeBytes();
        if (!shown.hasTomorrowSchedule) shown.hasTomorrowSchedule = local.HasTomorrow();
        return shown;
    }
    own.SetCacheStats(local.Songs(), local.FreeBytes(), local.DataBytes(), configuredMaxBytes, local.HasTomorrow());
    own.SetPlayback(serviceRunning ? status::kServiceRunning : status::kServiceStopped, "");
    own.SetConnection(serviceRunning);
    return own.Snapshot();
}

std::optional<AudioOutputLine> AudioOutputLineFor(const RuntimeSnapshot& s) {
    for (const text::AudioOutputText& w : text::kAudioOutputWords) {
        if (w.output == s.audioOutput) {
            return AudioOutputLine{std::string(text::kAudioOutput) + w.shown, s.audioOutput != status::output::kOk};
        }
    }
    return std::nullopt;
}

std::string BuildStatusText(const Contacts& c, const RuntimeSnapshot& s) {
    std::string out;
    if (!c.managerName.empty() || !c.managerPhone.empty() || !c.managerEmail.empty()) {
        out += text::kManager + (c.managerName.empty() ? std::string("-") : c.managerName);
        if (!c.managerPhone.empty()) out += "\r\n" + (text::kPhone + c.managerPhone);
        if (!c.managerEmail.empty()) out += "\r\n" + (text::kEmail + c.managerEmail);
        out += "\r\n\r\n";
    }
    if (!c.supportPhone.empty() || !c.supportEmail.empty()) {
        out += text::kSupport;
        if (!c.supportPhone.empty()) out += "\r\n" + (text::kPhone + c.supportPhone);
        if (!c.supportEmail.empty()) out += "\r\n" + (text::kEmail + c.supportEmail);
        out += "\r\n\r\n";
    }
    const std::string& point = !s.pointName.empty() ? s.pointName : s.pointId;
    const auto line = [&out](const char* label, const std::string& value) {
        out += "\r\n";
        out += label;
        out += value;
    };
    out += text::kPoint + (point.empty() ? std::string("-") : point);
    line(text::kPlayer, TranslateStatus(s.playbackStatus));
    if (const auto output = AudioOutputLineFor(s)) out += "\r\n" + output->text;
    line(text::kServer, TranslateStatus(s.connectionStatus));
    line(text::kSongs, std::to_string(s.cachedSongs));
    line(text::kPlayerData, FormatBytes(s.dataBytes) + " / " + FormatBytes(s.maxDataBytes));
    line(text::kDiskFree, FormatBytes(s.freeBytes));
    line(text::kTomorrow, s.hasTomorrowSchedule ? text::kTomorrowYes : text::kTomorrowNo);
    line(text::kNowPlaying, s.nowPlaying.empty() ? std::string("-") : s.nowPlaying);
    return out;
}

}  // namespace orv::ui
