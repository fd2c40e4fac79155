#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/AppConfig.h"
#include "status/RuntimeStatus.h"

// The status panel's text: what the player does, built afresh on every refresh from the agent's
// status file when the playback service runs, else from the window's own view.
namespace orv::ui {

// The operator's word for a status word; untranslated words pass through, empty is "-".
std::string TranslateStatus(std::string_view status);

// The contacts of the latest accepted authentication; memory only.
struct Contacts {
    std::string managerName, managerPhone, managerEmail;
    std::string supportPhone, supportEmail;
};

// The window's own measurements of the folders; each is asked for only when shown.
class LocalFigures {
public:
    explicit LocalFigures(const AppConfig& config) : config_(config) {}
    int32_t Songs();
    uint64_t DataBytes();
    uint64_t FreeBytes();
    bool HasTomorrow();

private:
    const AppConfig& config_;
    std::optional<int32_t> songs_;
    std::optional<uint64_t> dataBytes_;
    std::optional<uint64_t> freeBytes_;
    std::optional<bool> tomorrow_;
};

// The values shown. `fromFile` is the agent's status when the service runs and its file was
// read; otherwise `own` (the window's status) is updated from the local figures first.
RuntimeSnapshot ShownStatus(bool serviceRunning, const std::optional<RuntimeSnapshot>& fromFile,
                            RuntimeStatus& own, LocalFigures& local, uint64_t configuredMaxBytes);

std::string BuildStatusText(const Contacts& contacts, const RuntimeSnapshot& shown);

// The panel's line for the audio output ("Вывод звука: тишина"), or nullopt when it shows none
// (idle, unknown or not reported). `alarm` (shown in red) whenever the output is not working.
struct AudioOutputLine {
    std::string text;
    bool alarm = false;
};
std::optional<AudioOutputLine> AudioOutputLineFor(const RuntimeSnapshot& shown);

}  // namespace orv::ui
