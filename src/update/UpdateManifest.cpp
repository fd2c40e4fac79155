/*
 * Parses, checks and records what signed update manifests carry. ParseManifestText turns
 * header-first key=value text into an UpdateManifest under strict rules for the version, digest,
 * length and timestamps. CheckSignedManifest splits the base64 "text.signature" pair, parses the
 * text, verifies the Ed25519 signature, then runs the product, architecture, channel, time,
 * rolled-back, version and size checks in a fixed order; the first one that fails gives the
 * verdict. The install history file, read and rewritten whole, holds the highest installed version
 * and the rolled-back hashes those checks consult. RefusalOf maps each verdict to a status code
 * and a log phrase.
 */
#include "update/UpdateManifest.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/Paths.h"
#include "core/Text.h"
#include "core/UtcTimestamp.h"
#include "platform/Base64.h"
#include "platform/DateTime.h"
#include "platform/ExecutableFormat.h"
#include "platform/Ini.h"
#include "platform/Process.h"
#include "platform/Signature.h"
#include "server/UpdateCommand.h"
#include "update/PendingUpdate.h"

namespace orv {

namespace {

// The most bytes the signature part may decode to.
constexpr size_t kMaxSignatureText = 256;

// Lowercase only: a digest written in uppercase hex is refused. 64 hex digits are the 32 bytes of
// a SHA-256.
bool IsHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// At most 19 digits keeps the value below 10^19, under the uint64 maximum of about 1.8·10^19, so
// it cannot overflow. An empty string, a sign or a space gives nullopt.
std::optional<uint64_t> ParseCount(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// Fixed-width digits. The bounds are checked first, so a short text is refused before any
// indexing.
bool ParseDigits(std::string_view text, size_t at, size_t count, uint16_t& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = uint16_t(out * 10 + (text[i] - '0'));
    }
    return true;
}

// 2000 and 2024 are leap years; 1900 is not.
bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12. ParseUtcStamp's condition refuses other months before this is called.
unsigned DaysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// One to four dot-separated runs of 1 to 9 digits. "1.2.3" and "01" pass; "1..2", "1.2." and
// "1.2.3.4.5" fail. With nine digits, each part stays within 32 bits.
bool IsReleaseVersion(std::string_view text) {
    int parts = 0;
    size_t at = 0;
    for (;;) {
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
        if (digits == 0 || digits > 9 || ++parts > 4) return false;
        if (at == text.size()) return true;
        if (text[at++] != '.') return false;
    }
}

// Exactly "YYYY-MM-DDTHH:MM:SSZ", 20 characters, with no fractions or offsets.
std::optional<int64_t> ParseUtcStamp(std::string_view text) {
    platform::DateTime t;
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z' || !ParseDigits(text, 0, 4, t.year) || !ParseDigits(text, 5, 2, t.month) ||
        !ParseDigits(text, 8, 2, t.day) || !ParseDigits(text, 11, 2, t.hour) || !ParseDigits(text, 14, 2, t.minute) ||
        !ParseDigits(text, 17, 2, t.second)) {
        return std::nullopt;
    }
    // Rejects out-of-range fields such as February 29 in a non-leap year, hour 24 or second 60.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    return platform::ToEpochMs(t);
}

// Produces the text in a fixed key order with timestamps to the second, in a form that
// ParseManifestText accepts back.
std::string ManifestText(const UpdateManifest& m) {
    return std::string(kManifestHeader) + "\nproduct=" + m.product + "\narch=" + m.arch + "\nchannel=" + m.channel +
           "\nversion=" + m.version + "\nsha256=" + m.sha256 + "\nlength=" + std::to_string(m.length) +
           "\nissued_at=" + UtcTimestampSeconds(m.issuedAtMs) + "\nexpires_at=" + UtcTimestampSeconds(m.expiresAtMs) + "\n";
}

// Rules: the text is non-empty, within kMaxManifestBytes and ends in '\n'; the first line is the
// header; every later line is key=value split at the first '='. Unknown keys are skipped, and all
// eight known keys must appear exactly once.
std::optional<UpdateManifest> ParseManifestText(std::string_view text) {
    if (text.size() > kMaxManifestBytes || text.empty() || text.back() != '\n') return std::nullopt;
    const char* keys[] = {"product", "arch", "channel", "version", "sha256", "length", "issued_at", "expires_at"};
    std::string values[std::size(keys)];
    bool seen[std::size(keys)] = {};
    bool first = true;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // The trailing-newline check guarantees that find always succeeds, so the last line ends
        // just before text.size().
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kManifestHeader) return std::nullopt;
            first = false;
            continue;
        }
        const size_t eq = line.find('=');
        // An empty line after the header has no '=' and refuses the whole text.
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, eq);
        size_t k = 0;
        while (k < std::size(keys) && key != keys[k]) ++k;
        if (k == std::size(keys)) continue;  // a later format's key
        // A repeated key is refused, so no reader can pick a different one of two values.
        if (seen[k]) return std::nullopt;
        seen[k] = true;
        values[k] = std::string(line.substr(eq + 1));
    }
    for (const bool s : seen) {
        if (!s) return std::nullopt;
    }
    UpdateManifest m;
    m.product = values[0];
    m.arch = values[1];
    m.channel = values[2];
    m.version = values[3];
    m.sha256 = values[4];
    const auto length = ParseCount(values[5]);
    const auto issued = ParseUtcStamp(values[6]);
    const auto expires = ParseUtcStamp(values[7]);
    // A zero length counts as invalid, the same as an unparsable one.
    if (!IsReleaseVersion(m.version) || !IsHexDigest(m.sha256) || !length || *length == 0 || !issued || !expires) {
        return std::nullopt;
    }
    m.length = *length;
    m.issuedAtMs = *issued;
    m.expiresAtMs = *expires;
    return m;
}

// The base64 alphabet has no '.', so the first '.' separates the two parts in CheckSignedManifest.
std::string EncodeSignedManifest(std::string_view text, std::string_view signature) {
    return platform::Base64Encode(text) + "." + platform::Base64Encode(signature);
}

std::string InstallHistoryPath(const std::string& updatesDir) { return CombinePath(updatesDir, "install_history.ini"); }

// A highest_version that is no release version is cleared. Hashes are split on spaces, and empty
// runs are skipped: "a  b" gives "a" and "b".
InstallHistory ReadInstallHistory(const std::string& updatesDir) {
    const auto ini = platform::IniDocument::LoadOwned(InstallHistoryPath(updatesDir), platform::EffectiveUserId());
    InstallHistory history;
    history.highestVersion = ini.Get("history", "highest_version").value_or("");
    // An earlier player recorded any label; one that is no release version would refuse every
    // later release, so it counts as none.
    if (!IsReleaseVersion(history.highestVersion)) history.highestVersion.clear();
    const std::string hashes = ini.Get("history", "rolled_back").value_or("");
    for (size_t at = 0; at < hashes.size();) {
        size_t end = hashes.find(' ', at);
        if (end == std::string::npos) end = hashes.size();
        if (end > at) history.rolledBackHashes.push_back(hashes.substr(at, end - at));
        at = end + 1;
    }
    return history;
}

namespace {

// Rewrites both keys afresh, with the hashes joined by single spaces.
bool SaveHistory(const std::string& updatesDir, const InstallHistory& history) {
    std::string hashes;
    for (const auto& h : history.rolledBackHashes) hashes += (hashes.empty() ? "" : " ") + h;
    platform::IniDocument ini;
    ini.Set("history", "highest_version", history.highestVersion);
    ini.Set("history", "rolled_back", hashes);
    return ini.SaveWithMode(InstallHistoryPath(updatesDir), 0644);
}

}  // namespace

// The recorded version only ever rises. With 1.10 recorded, recording 1.2 returns true without
// writing, since runs compare as numbers. An empty record is always replaced.
bool RecordInstalledVersion(const std::string& updatesDir, const std::string& version) {
    InstallHistory history = ReadInstallHistory(updatesDir);
    if (!history.highestVersion.empty() && CompareVersions(version, history.highestVersion) <= 0) return true;
    history.highestVersion = version;
    return SaveHistory(updatesDir, history);
}

// The hash is normalized before the duplicate check. A hash already listed returns true without
// writing.
bool RecordRolledBackHash(const std::string& updatesDir, const std::string& sha256) {
    InstallHistory history = ReadInstallHistory(updatesDir);
    const std::string hash = NormalizeHash(sha256);
    for (const auto& h : history.rolledBackHashes) {
        if (h == hash) return true;
    }
    history.rolledBackHashes.push_back(hash);
    // Past kMaxRolledBackHashes, the oldest entry at the front is dropped.
    if (history.rolledBackHashes.size() > kMaxRolledBackHashes) history.rolledBackHashes.erase(history.rolledBackHashes.begin());
    return SaveHistory(updatesDir, history);
}

// checkExpiry false skips only the ClockBehind and Expired checks.
ManifestCheck CheckSignedManifest(std::string_view signedManifest, const UpdateTrust& trust,
                                  const InstallHistory& history, std::string_view runningVersion, int64_t nowMs,
                                  bool checkExpiry) {
    ManifestCheck check;
    // Returns the check as constructed, with its default verdict, before Invalid is set.
    if (signedManifest.empty()) return check;
    check.verdict = ManifestVerdict::Invalid;
    const size_t dot = signedManifest.find('.');
    if (dot == std::string_view::npos) return check;
    const auto text = platform::Base64Decode(signedManifest.substr(0, dot), kMaxManifestBytes * 2);
    // A signature that fails to decode does not make the check Invalid. It shows up as
    // SignatureInvalid, once the text has parsed.
    const auto signature = platform::Base64Decode(signedManifest.substr(dot + 1), kMaxSignatureText);
    if (!text) return check;
    const auto manifest = ParseManifestText(*text);
    if (!manifest) return check;
    check.manifest = *manifest;
    const UpdateManifest& m = check.manifest;
    // The signature covers the decoded text bytes. An empty public key fails every manifest.
    if (trust.publicKeyPem.empty() || !signature || !platform::VerifyEd25519(trust.publicKeyPem, *text, *signature)) {
        check.verdict = ManifestVerdict::SignatureInvalid;
    } else if (m.product != kUpdateProduct) {
        check.verdict = ManifestVerdict::WrongProduct;
    } else if (m.arch != platform::NativeArchitecture()) {
        check.verdict = ManifestVerdict::WrongArchitecture;
    } else if (m.channel != kUpdateChannel) {
        check.verdict = ManifestVerdict::WrongChannel;
    } else if (checkExpiry && m.issuedAtMs > nowMs + kMaxClockLagMs) {
        check.verdict = ManifestVerdict::ClockBehind;
    } else if (checkExpiry && nowMs >= m.expiresAtMs) {
        check.verdict = ManifestVerdict::Expired;
    } else if (std::find(history.rolledBackHashes.begin(), history.rolledBackHashes.end(), m.sha256) !=
               history.rolledBackHashes.end()) {
        check.verdict = ManifestVerdict::RolledBackBefore;
    } else if (CompareVersions(m.version, runningVersion) <= 0 ||
               (!history.highestVersion.empty() && CompareVersions(m.version, history.highestVersion) <= 0)) {
        check.verdict = ManifestVerdict::NotNewer;
    } else if (m.length > kMaxPayloadBytes) {
        check.verdict = ManifestVerdict::TooLarge;
    } else {
        check.verdict = ManifestVerdict::Ok;
    }
    return check;
}

namespace {

struct Refusal {
    const char* status;
    const char* line;
};

// Ok, and any value without a case, gives an empty status and line.
Refusal RefusalOf(ManifestVerdict verdict) {
    switch (verdict) {
        case ManifestVerdict::Ok:
            break;
        case ManifestVerdict::Missing:
            return {"manifest_missing", "the server sent no signed manifest (updateManifest)"};
        case ManifestVerdict::Invalid:
            return {"manifest_invalid", "its manifest is not one this player can read"};
        case ManifestVerdict::SignatureInvalid:
            return {"signature_invalid", "signature missing or not made with the trusted update key"};
        case ManifestVerdict::WrongProduct:
            return {"wrong_product", "its manifest is for another product"};
        case ManifestVerdict::WrongArchitecture:
            return {"wrong_architecture", "its manifest is for another CPU"};
        case ManifestVerdict::WrongChannel:
            return {"wrong_channel", "its manifest is for another channel"};
        case ManifestVerdict::ClockBehind:
            return {"clock_behind", "its manifest was issued more than a day after this machine's time; check the clock"};
        case ManifestVerdict::Expired:
            return {"expired", "its manifest has expired"};
        case ManifestVerdict::RolledBackBefore:
            return {"rolled_back_before", "this payload was rolled back on this player before"};
        case ManifestVerdict::NotNewer:
            return {"not_newer", "its version is not above the highest installed here"};
        case ManifestVerdict::TooLarge:
            return {"too_large", "its manifest announces a payload above the size limit"};
    }
    return {"", ""};
}

}  // namespace

// Refuse in UpdateApply writes this code as both the status and the error.
const char* ManifestVerdictStatus(ManifestVerdict verdict) { return RefusalOf(verdict).status; }

// Expired with version 2.1 gives "Player update 2.1 rejected: its manifest has expired". With no
// version, the space and version are omitted.
std::string ManifestVerdictLine(ManifestVerdict verdict, const UpdateManifest& manifest) {
    return "Player update" + (manifest.version.empty() ? std::string() : " " + manifest.version) +
           " rejected: " + RefusalOf(verdict).line;
}

}  // namespace orv
