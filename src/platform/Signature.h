#pragma once

#include <optional>
#include <string>
#include <string_view>

// Ed25519 signatures: what vouches for an update payload. Keys travel as PEM text (PKCS#8
// private keys, SubjectPublicKeyInfo public keys); a signature is 64 raw bytes.
namespace orv::platform {

inline constexpr size_t kEd25519SignatureBytes = 64;

struct Ed25519KeyPair {
    std::string privatePem;
    std::string publicPem;
};
std::optional<Ed25519KeyPair> GenerateEd25519KeyPair();

// nullopt when `privatePem` is not an Ed25519 private key.
std::optional<std::string> SignEd25519(std::string_view privatePem, std::string_view data);
// False for anything but a valid signature of exactly `data` by the key of `publicPem`
// (another kind of key included).
bool VerifyEd25519(std::string_view publicPem, std::string_view data, std::string_view signature);

}  // namespace orv::platform
