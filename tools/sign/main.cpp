// orvantis-sign: makes the update signing key pair, signs update payloads and checks a
// signature, so that whoever publishes an update can vouch for it and the player can tell.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/FileSystem.h"
#include "platform/Signature.h"

namespace platform = orv::platform;

namespace {

constexpr const char* kUsage =
    "usage: orvantis-sign keygen --private FILE --public FILE\n"
    "       orvantis-sign sign --key PRIVATE-FILE PAYLOAD        (prints the signature, base64)\n"
    "       orvantis-sign verify --public FILE --signature BASE64 PAYLOAD\n";
constexpr uint64_t kMaxPayloadBytes = 512ull * 1024 * 1024;
constexpr uint64_t kMaxKeyBytes = 64 * 1024;

int Fail(const std::string& reason) {
    std::fprintf(stderr, "orvantis-sign: %s\n", reason.c_str());
    return 1;
}

// "--name value" pairs, then one operand when `operand` is set; false with a reason otherwise.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& names, bool operand,
                  std::vector<std::string>& values, std::string& payload, std::string& reason) {
    values.assign(names.size(), "");
    size_t i = 0;
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        size_t n = 0;
        while (n < names.size() && names[n] != args[i]) ++n;
        if (n == names.size()) {
            reason = "unknown option " + args[i];
            return false;
        }
        values[n] = args[i + 1];
    }
    for (size_t n = 0; n < names.size(); ++n) {
        if (values[n].empty()) {
            reason = names[n] + " is required";
            return false;
        }
    }
    if (operand && i + 1 == args.size()) payload = args[i++];
    if (i != args.size() || (operand && payload.empty())) {
        reason = operand ? "one payload file is required" : "unexpected argument " + args[i];
        return false;
    }
    return true;
}

bool Read(const std::string& path, uint64_t maxBytes, std::string& out, std::string& reason) {
    if (auto bytes = platform::ReadFile(path, maxBytes)) {
        out = std::move(*bytes);
        return true;
    }
    reason = "cannot read " + path;
    return false;
}

int Keygen(const std::vector<std::string>& args) {
    std::vector<std::string> v;
    std::string unused, reason;
    if (!ParseOptions(args, {"--private", "--public"}, false, v, unused, reason)) return Fail(reason);
    const auto pair = platform::GenerateEd25519KeyPair();
    if (!pair) return Fail("the crypto library could not make a key pair");
    // The private key is readable by its owner alone.
    if (!platform::WriteFileAtomicWithMode(v[0], pair->privatePem, 0600)) return Fail("cannot write " + v[0]);
    if (!platform::WriteFileAtomicWithMode(v[1], pair->publicPem, 0644)) return Fail("cannot write " + v[1]);
    return 0;
}

int Sign(const std::vector<std::string>& args) {
    std::vector<std::string> v;
    std::string payloadPath, reason, key, payload;
    if (!ParseOptions(args, {"--key"}, true, v, payloadPath, reason) || !Read(v[0], kMaxKeyBytes, key, reason) ||
        !Read(payloadPath, kMaxPayloadBytes, payload, reason)) {
        return Fail(reason);
    }
    const auto signature = platform::SignEd25519(key, payload);
    if (!signature) return Fail(v[0] + " is not an Ed25519 private key");
    std::printf("%s\n", platform::Base64Encode(*signature).c_str());
    return 0;
}

int Verify(const std::vector<std::string>& args) {
    std::vector<std::string> v;
    std::string payloadPath, reason, key, payload;
    if (!ParseOptions(args, {"--public", "--signature"}, true, v, payloadPath, reason) ||
        !Read(v[0], kMaxKeyBytes, key, reason) || !Read(payloadPath, kMaxPayloadBytes, payload, reason)) {
        return Fail(reason);
    }
    const auto signature = platform::Base64Decode(v[1], 1024);
    if (signature && platform::VerifyEd25519(key, payload, *signature)) {
        std::printf("signature valid\n");
        return 0;
    }
    std::printf("signature invalid\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen") return Keygen(args);
    if (command == "sign") return Sign(args);
    if (command == "verify") return Verify(args);
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
