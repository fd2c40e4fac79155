#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/UpdateTrust.h"

// The signed statement that makes a payload an update for this player: the trusted key signs a
// small manifest naming the product, CPU, channel, version, hash and length of the payload and
// how long the statement holds, never the payload's bytes alone. A reply's version label is then
// only a hint; what is installed, and whether it is newer, is decided by the manifest.
//
// The manifest is UTF-8 text, lines ending in "\n", the first line kManifestHeader, then
// "key=value" lines, each key once:
//   product=orvantis  arch=x86_64  channel=stable  version=0.2.38  sha256=<64 hex digits>
//   length=<bytes>  issued_at=2026-12-14T10:00:00Z  expires_at=2027-01-13T10:00:00Z
// Its exact bytes are signed (Ed25519). It travels as one text: base64 of the manifest, ".",
// base64 of the signature (the heartbeat reply's "updateManifest").
namespace orv {

inline constexpr const char* kManifestHeader = "orvantis-update-manifest 1";
inline constexpr const char* kUpdateProduct = "orvantis";
inline constexpr const char* kUpdateChannel = "stable";
// A manifest issued further ahead of this machine's clock says the clock is wrong (no battery,
// no time yet), and then its expiry cannot be judged either.
inline constexpr int64_t kMaxClockLagMs = 86400000;
// A manifest longer than this is not read.
inline constexpr size_t kMaxManifestBytes = 4096;

struct UpdateManifest {
    std::string product;
    std::string arch;
    std::string channel;
    std::string version;
    std::string sha256;  // lower-case hex
    uint64_t length = 0;
    int64_t issuedAtMs = 0;   // ms since 1970 UTC
    int64_t expiresAtMs = 0;
};

// A release version as manifests carry it: one to four numbers of at most nine digits, joined by
// dots ("0.2.36"). Letters and suffixes are refused: they would compare above every later number.
bool IsReleaseVersion(std::string_view text);

std::string ManifestText(const UpdateManifest& manifest);
// nullopt unless every key is there once, with a usable value (a release version).
std::optional<UpdateManifest> ParseManifestText(std::string_view text);
std::string EncodeSignedManifest(std::string_view text, std::string_view signature);

// "2026-12-14T10:00:00Z" (as UtcTimestampSeconds writes it) back to UTC milliseconds.
std::optional<int64_t> ParseUtcStamp(std::string_view text);

// What this machine has installed before, kept by root beside its update state: the highest
// version ever installed, and the payloads it had to take back.
struct InstallHistory {
    std::string highestVersion;
    std::vector<std::string> rolledBackHashes;
};
// Newest last; older ones beyond this are forgotten.
inline constexpr size_t kMaxRolledBackHashes = 24;
std::string InstallHistoryPath(const std::string& updatesDir);
InstallHistory ReadInstallHistory(const std::string& updatesDir);
bool RecordInstalledVersion(const std::string& updatesDir, const std::string& version);
bool RecordRolledBackHash(const std::string& updatesDir, const std::string& sha256);

enum class ManifestVerdict {
    Ok,
    Missing,           // the reply carried none: a server that sends only the old fields
    Invalid,           // not a manifest of this format
    SignatureInvalid,
    WrongProduct,
    WrongArchitecture,
    WrongChannel,
    ClockBehind,       // issued more than kMaxClockLagMs after this machine's time
    Expired,
    RolledBackBefore,
    NotNewer,
    TooLarge,
};

struct ManifestCheck {
    ManifestVerdict verdict = ManifestVerdict::Missing;
    UpdateManifest manifest;  // as read, whenever it could be read
};

// Checks in this order: there, well-formed, signed by the trusted key, this product, this CPU,
// this channel, issued at most kMaxClockLagMs after `nowMs` and not expired at it (both when
// `checkExpiry`), a payload never rolled back here,
// a version above both `runningVersion` and the highest ever installed, at most kMaxPayloadBytes.
ManifestCheck CheckSignedManifest(std::string_view signedManifest, const UpdateTrust& trust,
                                  const InstallHistory& history, std::string_view runningVersion, int64_t nowMs,
                                  bool checkExpiry);

// The status word of a refusal ("not_newer", ...), also its error text, and its log line.
const char* ManifestVerdictStatus(ManifestVerdict verdict);
std::string ManifestVerdictLine(ManifestVerdict verdict, const UpdateManifest& manifest);

}  // namespace orv
