#include "ui/StatusPanel.h"

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "platform/FileSystem.h"

namespace orv::ui {

std::string TranslateStatus(std::string_view status) {
    struct Word {
        std::string_view word, shown;
    };
    static constexpr Word kWords[] = {
        {"playing", "играет"},
        {"fallback music", "аварийный режим: локальная музыка"},
        {"service running", "служба запущена"},
        {"service stopped", "служба остановлена"},
        {"online", "подключен"},
        {"connected", "подключен"},
        {"not playing", "не играет"},
        {"not connected", "не подключен"},
    };
    if (status.empty()) return "-";
    for (const Word& w : kWords) {
        if (w.word == status) return std::string(w.shown);
    }
    return std::string(status);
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
    own.SetPlayback(serviceRunning ? "service running" : "service stopped", "");
    own.SetConnection(serviceRunning);
    return own.Snapshot();
}

std::string BuildStatusText(const Contacts& c, const RuntimeSnapshot& s) {
    std::string text;
    if (!c.managerName.empty() || !c.managerPhone.empty() || !c.managerEmail.empty()) {
        text += "Ваш менеджер: " + (c.managerName.empty() ? std::string("-") : c.managerName);
        if (!c.managerPhone.empty()) text += "\r\nТелефон: " + c.managerPhone;
        if (!c.managerEmail.empty()) text += "\r\nПочта: " + c.managerEmail;
        text += "\r\n\r\n";
    }
    if (!c.supportPhone.empty() || !c.supportEmail.empty()) {
        text += "Тавиола для бизнеса";
        if (!c.supportPhone.empty()) text += "\r\nТелефон: " + c.supportPhone;
        if (!c.supportEmail.empty()) text += "\r\nПочта: " + c.supportEmail;
        text += "\r\n\r\n";
    }
    const std::string& point = !s.pointName.empty() ? s.pointName : s.pointId;
    text += "Локация: " + (point.empty() ? std::string("-") : point);
    text += "\r\nПлеер: " + TranslateStatus(s.playbackStatus);
    text += "\r\nСервер: " + TranslateStatus(s.connectionStatus);
    text += "\r\nПесен скачано: " + std::to_string(s.cachedSongs);
    text += "\r\nДанные плеера: " + FormatBytes(s.dataBytes) + " / " + FormatBytes(s.maxDataBytes);
    text += "\r\nСвободно на диске: " + FormatBytes(s.freeBytes);
    text += std::string("\r\nРасписание на завтра: ") + (s.hasTomorrowSchedule ? "есть" : "нет");
    text += "\r\nСейчас играет: " + (s.nowPlaying.empty() ? std::string("-") : s.nowPlaying);
    return text;
}

}  // namespace orv::ui
