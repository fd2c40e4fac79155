#include "update/UpdateTrust.h"

#include "platform/Base64.h"
#include "platform/ExecutableFormat.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "platform/Signature.h"
#include "server/UpdateCommand.h"
#include "update/BuiltInUpdateKey.h"

namespace orv {

namespace {
constexpr uint64_t kMaxKeyFileBytes = 16 * 1024;
// Base64 of a 64-byte signature, with room for line breaks a server may add.
constexpr size_t kMaxSignatureText = 256;
}  // namespace

UpdateTrust UpdateTrust::OfThisMachine() {
    UpdateTrust trust;
    trust.ownerUid = 0;
    auto key = platform::ReadOwnedFile(kUpdateKeyPath, 0, kMaxKeyFileBytes);
    if (key.status == platform::OwnedFileRead::Ok) {
        trust.publicKeyPem = std::move(key.bytes);
    } else {
        trust.publicKeyPem = kBuiltInUpdateKey;
    }
    return trust;
}

PayloadVerdict VerifyPayload(std::string_view bytes, std::string_view expectedSha256, std::string_view signatureBase64,
                             const UpdateTrust& trust) {
    const auto digest = platform::Sha256Of(bytes);
    const std::string expected = NormalizeHash(expectedSha256);
    if (expected.empty() || !digest || platform::Sha256Hex(*digest) != expected) return PayloadVerdict::Sha256Mismatch;
    const auto signature = platform::Base64Decode(signatureBase64, kMaxSignatureText);
    if (trust.publicKeyPem.empty() || !signature || !platform::VerifyEd25519(trust.publicKeyPem, bytes, *signature)) {
        return PayloadVerdict::SignatureInvalid;
    }
    if (!platform::IsNativeExecutable(bytes.substr(0, platform::kExecutableHeaderBytes))) {
        return PayloadVerdict::NotExecutable;
    }
    return PayloadVerdict::Ok;
}

namespace {

struct Refusal {
    const char* status;
    const char* line;
};

Refusal RefusalOf(PayloadVerdict verdict) {
    switch (verdict) {
        case PayloadVerdict::Ok:
            break;
        case PayloadVerdict::Sha256Mismatch:
            return {"sha256_mismatch", "Player update rejected: SHA-256 mismatch"};
        case PayloadVerdict::SignatureInvalid:
            return {"signature_invalid",
                    "Player update rejected: signature missing or not made with the trusted update key"};
        case PayloadVerdict::NotExecutable:
            return {"not_executable", "Player update rejected: not a program for this machine"};
    }
    return {"", ""};
}

}  // namespace

const char* PayloadVerdictStatus(PayloadVerdict verdict) { return RefusalOf(verdict).status; }

std::string PayloadVerdictLine(PayloadVerdict verdict) { return RefusalOf(verdict).line; }

}  // namespace orv
