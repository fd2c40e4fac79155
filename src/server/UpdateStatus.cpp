#include "server/UpdateStatus.h"

#include "core/Paths.h"
#include "platform/Ini.h"
#include "server/JsonObjectText.h"

namespace orv {
namespace {
constexpr size_t kUpdateStatusValueChars = 1023;
}

std::string UpdateStatusPath(const AppConfig& config) { return CombinePath(config.UpdatesDir(), "last_update.ini"); }

UpdateStatusRecord ReadUpdateStatus(const AppConfig& config) {
    const IniDocument ini = IniDocument::Load(UpdateStatusPath(config));
    const auto value = [&](const char* key) {
        std::string v = ini.Get("update", key).value_or("");
        if (v.size() > kUpdateStatusValueChars) v.resize(kUpdateStatusValueChars);
        return v;
    };
    return {value("status"), value("version"), value("error"), value("updated_at"), value("ui_restored")};
}

std::string UpdateStatusJson(const AppConfig& config) {
    const UpdateStatusRecord r = ReadUpdateStatus(config);
    if (r.status.empty() && r.version.empty() && r.error.empty()) return {};
    return JsonObjectText()
        .Text("status", r.status)
        .Text("version", r.version)
        .Text("error", r.error)
        .Text("updatedAt", r.updatedAt)
        .Finish();
}

}  // namespace orv
