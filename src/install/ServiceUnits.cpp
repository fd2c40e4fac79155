/*
 * Builds the text of the player's systemd unit files from packaged templates and checks what goes
 * into them. ServiceUnitText first checks the executable path with UnitFileCanName, picks the
 * template by service name, drops the restart back-off lines when SystemdHasRestartBackoff,
 * through SystemdMajorVersion, rejects the version, and then fills in the path placeholders.
 */
#include "install/ServiceUnits.h"

#include "core/Text.h"
#include "packaging/PackagingTexts.h"

namespace orv {

bool UnitFileCanName(std::string_view exePath) {
    // A program in "/" itself would make the whole root folder writable to the services.
    const size_t lastSlash = exePath.rfind('/');
    // "/opt/orvantis/orvantis" passes; "/orvantis" fails because its last slash is at 0, "/opt/"
    // fails with nothing after the slash, and "" or a relative path fails.
    if (exePath.empty() || exePath.front() != '/' || lastSlash == 0 || lastSlash + 1 == exePath.size()) return false;
    for (const char c : exePath) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$') return false;
    }
    return true;
}

std::optional<int> SystemdMajorVersion(std::string_view versionText) {
    int major = 0;
    size_t digits = 0;
    for (; digits < versionText.size() && versionText[digits] >= '0' && versionText[digits] <= '9'; ++digits) {
        // At most six digits are read, so `major` cannot overflow: "252.19" gives 252, "v252" or a
        // seventh digit gives nullopt.
        if (digits == 6) return std::nullopt;
        major = major * 10 + (versionText[digits] - '0');
    }
    if (digits == 0) return std::nullopt;
    return major;
}

bool SystemdHasRestartBackoff(std::string_view versionText) {
    const auto major = SystemdMajorVersion(versionText);
    return major && *major >= kRestartBackoffSystemdVersion;
}

namespace {

// Drops every line that sets one of the back-off keys.
std::string WithoutRestartBackoff(std::string_view text) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Each line keeps its newline so kept lines join back unchanged; a last line without a
        // newline is still checked.
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        if (!line.starts_with("RestartSteps=") && !line.starts_with("RestartMaxDelaySec=")) kept += line;
        start = end;
    }
    return kept;
}

}  // namespace

std::optional<std::string> ServiceUnitText(std::string_view service, std::string_view exePath, bool restartBackoff) {
    if (!UnitFileCanName(exePath)) return std::nullopt;
    std::string text;
    if (service == kPlaybackServiceName) text = packaging::kPlaybackUnitTemplate;
    else if (service == kUpdateServiceName) text = packaging::kUpdateUnitTemplate;
    else return std::nullopt;
    if (!restartBackoff) text = WithoutRestartBackoff(text);
    const std::string path(exePath);
    text = ReplaceAll(std::move(text), "@EXE_PATH@", path);
    // The folder is the path up to its last slash, e.g. "/opt/orvantis/orvantis" gives
    // "/opt/orvantis"; UnitFileCanName guarantees that slash exists past position 0.
    return ReplaceAll(std::move(text), "@EXE_DIR@", path.substr(0, path.rfind('/')));
}

std::string_view TmpfilesEntryText() { return packaging::kTmpfilesEntry; }
std::string_view PolkitRulesText() { return packaging::kPolkitRules; }
std::string_view IconSvgText() { return packaging::kIconSvg; }

}  // namespace orv
