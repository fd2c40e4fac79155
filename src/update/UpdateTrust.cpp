/*
 * Chooses the key that update manifests must be signed with and checks a downloaded payload
 * against its manifest. RefusalOf maps each payload verdict to a status word and a log line, and
 * the two public accessors read from that one mapping.
 */
#include "update/UpdateTrust.h"

#include "platform/ExecutableFormat.h"
#include "platform/FileSystem.h"
#include "server/UpdateCommand.h"
#include "update/BuiltInUpdateKey.h"

namespace orv {

namespace {
constexpr uint64_t kMaxKeyFileBytes = 16 * 1024;
}  // namespace

UpdateTrust UpdateTrust::OfThisMachine() {
    UpdateTrust trust;
    trust.ownerUid = 0;
    // The file is taken only when it is owned by uid 0 and at most 16 KiB; any other read outcome
    // falls back to the built-in key.
    auto key = platform::ReadOwnedFile(kUpdateKeyPath, 0, kMaxKeyFileBytes);
    if (key.status == platform::OwnedFileRead::Ok) {
        trust.publicKeyPem = std::move(key.bytes);
    } else {
        trust.publicKeyPem = kBuiltInUpdateKey;
    }
    return trust;
}

PayloadVerdict CheckPayload(std::string_view sha256Hex, uint64_t length, std::string_view head,
                            std::string_view expectedSha256, uint64_t expectedLength) {
    const std::string expected = NormalizeHash(expectedSha256);
    // Both hashes are normalized before comparing; an empty expected hash always counts as a
    // mismatch.
    if (expected.empty() || NormalizeHash(sha256Hex) != expected || length != expectedLength) {
        return PayloadVerdict::Sha256Mismatch;
    }
    // Only the first kExecutableHeaderBytes of `head` are examined.
    if (!platform::IsNativeExecutable(head.substr(0, platform::kExecutableHeaderBytes))) {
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
        case PayloadVerdict::NotExecutable:
            return {"not_executable", "Player update rejected: not a program for this machine"};
    }
    // Ok maps to empty strings.
    return {"", ""};
}

}  // namespace

const char* PayloadVerdictStatus(PayloadVerdict verdict) { return RefusalOf(verdict).status; }

std::string PayloadVerdictLine(PayloadVerdict verdict) { return RefusalOf(verdict).line; }

}  // namespace orv
