/*
 * Reads an update command out of a heartbeat reply by plain key/value searches, with several
 * accepted spellings for each field, and throttles repeats of a version. ReadUpdateCommand first
 * checks that the reply is an update command at all. It then fills each field from the first key
 * with a non-empty value and judges urgency separately.
 */
#include "server/UpdateCommand.h"

#include "core/Json.h"
#include "core/Text.h"

namespace orv {

namespace {

bool IsUpdateCommand(std::string_view reply) {
    return ContainsJsonText(reply, "type", "update_player") ||
           ContainsJsonText(reply, "type", "update_windows_player") ||
           ContainsJsonText(reply, "command", "update_player") ||
           ContainsJsonText(reply, "command", "update_windows_player");
}

bool IsImmediate(std::string_view reply) {
    // Any of these flags set to true, a mode word "immediate", or the install command type is
    // enough.
    for (const char* key : {"applyNow", "installNow", "immediate", "urgent"}) {
        if (ContainsJsonBoolTrue(reply, key)) return true;
    }
    return ContainsJsonText(reply, "updateMode", "immediate") || ContainsJsonText(reply, "installMode", "immediate") ||
           ContainsJsonText(reply, "type", "install_windows_player_update") ||
           ContainsJsonText(reply, "command", "install_windows_player_update");
}

std::string FirstNonEmpty(std::string_view reply, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        // Keys are tried in the given order and an empty value falls through to the next, so
        // "updateUrl" wins over "url".
        std::string value = ExtractJsonString(reply, key);
        if (!value.empty()) return value;
    }
    return {};
}

}  // namespace

std::optional<UpdateCommand> ReadUpdateCommand(std::string_view reply) {
    if (!IsUpdateCommand(reply)) return std::nullopt;
    UpdateCommand command;
    command.url = FirstNonEmpty(reply, {"updateUrl", "windowsUpdateUrl", "url"});
    command.version = FirstNonEmpty(reply, {"updateVersion", "version"});
    command.sha256 = FirstNonEmpty(reply, {"updateSha256", "sha256"});
    // Base64 holds "/", which a server's JSON writer may escape as "\/".
    for (const char c : ExtractJsonString(reply, "updateSignature")) {
        if (c != '\\') command.signature += c;
    }
    // Every backslash in the manifest is dropped, not only those before "/".
    for (const char c : ExtractJsonString(reply, "updateManifest")) {
        if (c != '\\') command.manifest += c;
    }
    command.immediate = IsImmediate(reply);
    return command;
}

std::string NormalizeHash(std::string_view text) {
    std::string out;
    // Trims first, then drops blanks and dashes and lowers the case: " AB-cd ef " gives "abcdef".
    for (const char c : Trim(text)) {
        if (c != ' ' && c != '-') out += c;
    }
    return ToLower(out);
}

bool UpdateCommandGuard::Admit(const std::string& version, uint64_t nowMs) {
    // A refused call keeps the old tick, so the hour counts from the last admission. Admitted at
    // 1000, the same version is refused at 3000000 and admitted at 3601000, while another version
    // is admitted at once.
    if (lastTick_ && version == lastVersion_ && nowMs - *lastTick_ < kRepeatWindowMs) return false;
    lastVersion_ = version;
    lastTick_ = nowMs;
    return true;
}

}  // namespace orv
