#include "server/UpdateStatus.h"

#include "core/Paths.h"
#include "platform/Ini.h"
#include "server/JsonObjectText.h"

namespace orv {
namespace {
constexpr size_t kUpdateStatusValueChars = 1023;
}

std::string UpdateStatusPath(const AppConfig& config) { return CombinePath(config.UpdatesDir(), "last_update.ini"); }

std::string ReadUpdateStatusValue(const AppConfig& config, std::string_view key) {
    std::string value = IniReadString(UpdateStatusPath(config), "update", key).value_or("");
    if (value.size() > kUpdateStatusValueChars) value.resize(kUpdateStatusValueChars);
    return value;
}

std::string UpdateStatusJson(const AppConfig& config) {
    const std::string status = ReadUpdateStatusValue(config, "status");
    const std::string version = ReadUpdateStatusValue(config, "version");
    const std::string error = ReadUpdateStatusValue(config, "error");
    if (status.empty() && version.empty() && error.empty()) return {};
    return JsonObjectText()
        .Text("status", status)
        .Text("version", version)
        .Text("error", error)
        .Text("updatedAt", ReadUpdateStatusValue(config, "updated_at"))
        .Finish();
}

}  // namespace orv
