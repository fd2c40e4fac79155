#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a root process must know before it stages or installs a program it was sent: who alone
// may have written the file, and the key that must have signed its manifest (UpdateManifest.h).
namespace orv {

// A root-owned key file here replaces the key built into the program.
inline constexpr const char* kUpdateKeyPath = "/etc/orvantis/update-signing.pub";
// No player program comes near this; a larger download is refused while it arrives.
inline constexpr uint64_t kMaxPayloadBytes = 128ull * 1024 * 1024;

struct UpdateTrust {
    std::string publicKeyPem;  // Ed25519; "" when there is none, and then nothing verifies
    uint32_t ownerUid = 0;     // payloads must belong to this user and be writable by no one else

    // Root's: the key file when it is root's alone, else the built-in key.
    static UpdateTrust OfThisMachine();
};

enum class PayloadVerdict { Ok, Sha256Mismatch, NotExecutable };

// A payload's SHA-256 (hex, any case) and length against the ones its signed manifest names, then
// its first bytes: a program for this machine.
PayloadVerdict CheckPayload(std::string_view sha256Hex, uint64_t length, std::string_view head,
                            std::string_view expectedSha256, uint64_t expectedLength);

// The update status word of a refusal, which is also its error text ("sha256_mismatch", ...).
const char* PayloadVerdictStatus(PayloadVerdict verdict);
// The log line of a refusal.
std::string PayloadVerdictLine(PayloadVerdict verdict);

}  // namespace orv
