/*
 * Keeps the outcome of the latest update step in an INI file in the updates folder and turns it
 * into the heartbeat's update object. Writers make a missing folder owner-only and refuse any
 * folder that IsOwnUpdatesFolder rejects. Readers cap each value, and UpdateStatusJson returns ""
 * when nothing is recorded.
 */
#include "server/UpdateStatus.h"

#include <cstdio>

#include "core/Paths.h"
#include "core/UtcTimestamp.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Process.h"
#include "server/JsonObjectText.h"

namespace orv {
namespace {
// Cap on each value read back, so one long value cannot grow the heartbeat body without bound.
constexpr size_t kUpdateStatusValueChars = 1023;
}

std::string UpdateStatusPath(const AppConfig& config) { return CombinePath(config.UpdatesDir(), "last_update.ini"); }

bool IsOwnUpdatesFolder(const std::string& dir) {
    return platform::IsPrivateFolderPath(dir, platform::EffectiveUserId());
}

bool WriteUpdateStatus(const AppConfig& config, const std::string& status, const std::string& version,
                       const std::string& error) {
    return WriteUpdateStatusFile(config.UpdatesDir(), status, version, error);
}

bool WriteUpdateStatusFile(const std::string& dir, const std::string& status, const std::string& version,
                           const std::string& error) {
    // Made as the updates folder must be: its owner's alone.
    if (!platform::LinkStat(dir) && (!EnsureDirectoryTree(GetExeDirectory(dir)) || !platform::MakeOwnerOnlyDirectory(dir))) {
        return false;
    }
    // The check runs on an existing folder as well as a freshly made one.
    if (!IsOwnUpdatesFolder(dir)) return false;
    const std::string path = CombinePath(dir, "last_update.ini");
    // Never through a link, and readable by all (the window and the heartbeat read it).
    platform::IniDocument ini = platform::IniDocument::LoadOwned(path, platform::EffectiveUserId());
    // Only these four keys are set on the loaded document, so other keys such as ui_restored stay
    // as they were.
    ini.Set("update", "status", status);
    ini.Set("update", "version", version);
    ini.Set("update", "error", error);
    ini.Set("update", "updated_at", UtcTimestampSeconds(platform::CurrentClock().UtcNowMs()));
    return ini.SaveWithMode(path, 0644);
}

UpdateStatusRecord ReadUpdateStatus(const AppConfig& config) {
    const platform::IniDocument ini = platform::IniDocument::Load(UpdateStatusPath(config));
    const auto value = [&](const char* key) {
        // A missing key yields "", and a longer value is cut to kUpdateStatusValueChars.
        std::string v = ini.Get("update", key).value_or("");
        if (v.size() > kUpdateStatusValueChars) v.resize(kUpdateStatusValueChars);
        return v;
    };
    return {value("status"), value("version"), value("error"), value("updated_at"), value("ui_restored")};
}

std::string UpdateStatusJson(const AppConfig& config) {
    const UpdateStatusRecord r = ReadUpdateStatus(config);
    // updatedAt alone does not count, and uiRestored is never sent.
    if (r.status.empty() && r.version.empty() && r.error.empty()) return {};
    return JsonObjectText()
        .Text("status", r.status)
        .Text("version", r.version)
        .Text("error", r.error)
        .Text("updatedAt", r.updatedAt)
        .Finish();
}

}  // namespace orv
