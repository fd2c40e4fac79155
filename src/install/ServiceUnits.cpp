#include "install/ServiceUnits.h"

#include "core/Text.h"
#include "packaging/PackagingTexts.h"

namespace orv {

bool UnitFileCanName(std::string_view exePath) {
    // A program in "/" itself would make the whole root folder writable to the services.
    const size_t lastSlash = exePath.rfind('/');
    if (exePath.empty() || exePath.front() != '/' || lastSlash == 0 || lastSlash + 1 == exePath.size()) return false;
    for (const char c : exePath) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$') return false;
    }
    return true;
}

std::optional<std::string> ServiceUnitText(std::string_view service, std::string_view exePath) {
    if (!UnitFileCanName(exePath)) return std::nullopt;
    std::string text;
    if (service == kPlaybackServiceName) text = packaging::kPlaybackUnitTemplate;
    else if (service == kUpdateServiceName) text = packaging::kUpdateUnitTemplate;
    else return std::nullopt;
    const std::string path(exePath);
    text = ReplaceAll(std::move(text), "@EXE_PATH@", path);
    return ReplaceAll(std::move(text), "@EXE_DIR@", path.substr(0, path.rfind('/')));
}

std::string_view TmpfilesEntryText() { return packaging::kTmpfilesEntry; }
std::string_view PolkitRulesText() { return packaging::kPolkitRules; }

}  // namespace orv
