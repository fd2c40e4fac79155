#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a root process must know before it stages or installs a program it was sent: who alone
// may have written the file, and the key that must have signed it.
namespace orv {

// A root-owned key file here replaces the key built into the program.
inline constexpr const char* kUpdateKeyPath = "/etc/orvantis/update-signing.pub";
// No player program comes near this; a larger download is refused while it arrives.
inline constexpr uint64_t kMaxPayloadBytes = 512ull * 1024 * 1024;

struct UpdateTrust {
    std::string publicKeyPem;  // Ed25519; "" when there is none, and then nothing verifies
    uint32_t ownerUid = 0;     // payloads must belong to this user and be writable by no one else

    // Root's: the key file when it is root's alone, else the built-in key.
    static UpdateTrust OfThisMachine();
};

enum class PayloadVerdict { Ok, Sha256Mismatch, SignatureInvalid, NotExecutable };

// The checks a payload must pass, in this order: its SHA-256 is the expected one (after
// NormalizeHash; none expected fails), its base64 Ed25519 signature verifies against the trusted
// key, and it is a program for this machine.
PayloadVerdict VerifyPayload(std::string_view bytes, std::string_view expectedSha256, std::string_view signatureBase64,
                             const UpdateTrust& trust);

// The update status word of a refusal, which is also its error text ("sha256_mismatch", ...).
const char* PayloadVerdictStatus(PayloadVerdict verdict);
// The log line of a refusal.
std::string PayloadVerdictLine(PayloadVerdict verdict);

}  // namespace orv
