// orvantis-sign: makes the update signing key pair, signs update manifests (and payloads) and
// checks a signature, so that whoever publishes an update can vouch for it and the player can tell.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/FileSystem.h"
#include "platform/Clock.h"
#include "platform/ExecutableFormat.h"
#include "platform/Sha256.h"
#include "platform/Signature.h"
#include "update/UpdateManifest.h"

namespace platform = orv::platform;

namespace {

constexpr const char* kUsage =
    "usage: orvantis-sign keygen --private FILE --public FILE\n"
    "       orvantis-sign manifest --key PRIVATE-FILE --version V [--arch A] [--channel C]\n"
    "                     [--product P] [--days N] PAYLOAD\n"
    "             (prints the signed manifest, the heartbeat reply's updateManifest; arch defaults\n"
    "              to the CPU the payload program is built for: x86_64, aarch64, i386 or arm;\n"
    "              channel to stable, product to orvantis, days to 30)\n"
    "       orvantis-sign sign --key PRIVATE-FILE PAYLOAD        (prints the signature, base64)\n"
    "       orvantis-sign verify --public FILE --signature BASE64 PAYLOAD\n";
// Payloads larger than a player accepts are refused before they are signed.
constexpr uint64_t kMaxPayloadBytes = orv::kMaxPayloadBytes;
constexpr uint64_t kMaxKeyBytes = 64 * 1024;

// Prints the reason to stderr and returns exit code 1, so callers can write return Fail(...).
int Fail(const std::string& reason) {
    std::fprintf(stderr, "orvantis-sign: %s\n", reason.c_str());
    return 1;
}

// "--name value" pairs, then one operand when `operand` is set; false with a reason otherwise.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& names, bool operand,
                  std::vector<std::string>& values, std::string& payload, std::string& reason) {
    // Every name in `names` is required, and an empty value counts as missing. Options are read in
    // "--name value" pairs while an argument starts with "--" and has a successor, and a repeated
    // option keeps its last value.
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
    // The operand is taken only when exactly one argument is left. For sign, ["--key", "k.pem",
    // "p.bin"] reads the pair at 0, stops at index 2 and takes "p.bin"; two leftovers fail below.
    if (operand && i + 1 == args.size()) payload = args[i++];
    if (i != args.size() || (operand && payload.empty())) {
        reason = operand ? "one payload file is required" : "unexpected argument " + args[i];
        return false;
    }
    return true;
}

// Wraps ReadFile with a size cap and turns its failure into a reason that the caller passes to
// Fail.
bool Read(const std::string& path, uint64_t maxBytes, std::string& out, std::string& reason) {
    if (auto bytes = platform::ReadFile(path, maxBytes)) {
        out = std::move(*bytes);
        return true;
    }
    reason = "cannot read " + path;
    return false;
}

// Takes no operand; both --private and --public must name output files.
int Keygen(const std::vector<std::string>& args) {
    std::vector<std::string> v;
    std::string unused, reason;
    if (!ParseOptions(args, {"--private", "--public"}, false, v, unused, reason)) return Fail(reason);
    const auto pair = platform::GenerateEd25519KeyPair();
    if (!pair) return Fail("the crypto library could not make a key pair");
    // The private key is readable by its owner alone.
    if (!platform::WriteFileAtomicWithMode(v[0], pair->privatePem, 0600)) return Fail("cannot write " + v[0]);
    // The public key is readable by everyone, since players need it to check signatures.
    if (!platform::WriteFileAtomicWithMode(v[1], pair->publicPem, 0644)) return Fail("cannot write " + v[1]);
    return 0;
}

// Signs the raw payload bytes, which are read whole into memory up to the player's cap, and prints
// the signature in base64.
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

// Parses its own options because all but --key and --version are optional. Product and channel
// start as the player's defaults and days as "30". Exactly one payload must follow the options.
int Manifest(const std::vector<std::string>& args) {
    orv::UpdateManifest m;
    m.product = orv::kUpdateProduct;
    m.channel = orv::kUpdateChannel;
    std::string keyPath, payloadPath, days = "30";
    size_t i = 0;
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        if (name == "--key") keyPath = value;
        else if (name == "--version") m.version = value;
        else if (name == "--arch") m.arch = value;
        else if (name == "--channel") m.channel = value;
        else if (name == "--product") m.product = value;
        else if (name == "--days") days = value;
        else return Fail("unknown option " + name);
    }
    if (i + 1 != args.size()) return Fail("one payload file is required");
    payloadPath = args[i];
    if (keyPath.empty() || m.version.empty()) return Fail("--key and --version are required");
    if (!orv::IsReleaseVersion(m.version)) {
        return Fail("--version must be one to four numbers joined by dots, such as 0.2.36");
    }
    // atoi reads leading digits, so "abc" gives 0 and is rejected while "7x" gives 7.
    const int validDays = std::atoi(days.c_str());
    if (validDays <= 0) return Fail("--days must be a positive number");
    std::string key, reason;
    if (!Read(keyPath, kMaxKeyBytes, key, reason)) return Fail(reason);
    const auto info = platform::Stat(payloadPath);
    const auto digest = platform::Sha256OfFile(payloadPath);
    if (!info || !info->isRegular || !digest) return Fail("cannot read " + payloadPath);
    if (info->size > kMaxPayloadBytes) return Fail(payloadPath + " is larger than a player accepts");
    // One machine signs the payloads of every CPU: the program says which one it is for.
    const auto head = platform::ReadFileHead(payloadPath, platform::kExecutableHeaderBytes);
    // A missing or unrecognised header gives an empty architecture, which --arch then has to
    // supply.
    const std::string payloadArch = head ? platform::ExecutableArchitecture(head->bytes) : std::string();
    if (!m.arch.empty() && !platform::IsKnownArchitecture(m.arch)) {
        return Fail("--arch must name a player's CPU: x86_64, aarch64, i386 or arm");
    }
    if (payloadArch.empty() && m.arch.empty()) {
        // No player would run it: signing it would only send every player to download it in vain.
        return Fail(payloadPath + " is no program for a player's CPU; name one with --arch if it is meant so");
    }
    // With no --arch, an aarch64 program yields "aarch64". With --arch arm and no recognised
    // header, "arm" is kept. With --arch x86_64 on an aarch64 program, the mismatch fails.
    if (m.arch.empty()) {
        m.arch = payloadArch;
    } else if (!payloadArch.empty() && payloadArch != m.arch) {
        return Fail(payloadPath + " is a program for " + payloadArch + ", not " + m.arch);
    }
    m.sha256 = platform::Sha256Hex(*digest);
    m.length = info->size;
    // Rounds down to a whole second, so 12345678 ms becomes 12345000. The int64_t cast keeps 30 ×
    // 86400000 = 2592000000 from overflowing an int.
    m.issuedAtMs = platform::CurrentClock().UtcNowMs() / 1000 * 1000;
    m.expiresAtMs = m.issuedAtMs + int64_t(validDays) * 86400000;
    // The signature covers the manifest text, which ties in the payload through its sha256 and
    // length.
    const std::string text = orv::ManifestText(m);
    const auto signature = platform::SignEd25519(key, text);
    if (!signature) return Fail(keyPath + " is not an Ed25519 private key");
    std::printf("%s\n", orv::EncodeSignedManifest(text, *signature).c_str());
    return 0;
}

// Exits 0 only for a valid signature. A base64 decode failure (capped at 1024 bytes) counts as
// invalid, while read or option errors go through Fail; both of those cases exit 1.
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
    // Skips the program name and the command word. When there is no command, both ends are
    // argv+argc, so the list is empty.
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen") return Keygen(args);
    if (command == "sign") return Sign(args);
    if (command == "manifest") return Manifest(args);
    if (command == "verify") return Verify(args);
    // Help asked for goes to stdout with exit 0, while an unknown or missing command prints usage
    // to stderr with exit 2.
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
