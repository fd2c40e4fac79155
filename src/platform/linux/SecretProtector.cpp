#include "platform/SecretProtector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace orv::platform {

namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr char kAad[] = "orvantis/player_password";

using Bytes = std::vector<unsigned char>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<Bytes> ReadKey(const std::string& path) {
    std::string data;
    if (!ReadFile(path, data, 4096) || data.size() != kKeyBytes) return std::nullopt;
    return Bytes(data.begin(), data.end());
}

std::optional<Bytes> CreateKey(const std::string& path) {
    Bytes key(kKeyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    // O_EXCL: when another process made the key first, use that one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return ReadKey(path);
    const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return key;
}

std::string Base64Encode(const Bytes& in) {
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<Bytes> Base64Decode(std::string_view in) {
    if (in.empty() || in.size() % 4 != 0 || in.size() > 8192) return std::nullopt;
    for (const char c : in) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    Bytes out(in.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return std::nullopt;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    if (in.size() >= 1 && in[in.size() - 1] == '=') --len;
    if (in.size() >= 2 && in[in.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

}  // namespace

std::string MachineKeyPath(const std::string& dataDir) {
    if (Stat(kSystemMachineKeyPath)) return kSystemMachineKeyPath;
    return dataDir.empty() ? std::string("machine.key") : dataDir + "/machine.key";
}

std::optional<std::string> ProtectSecret(const std::string& keyPath, std::string_view plain) {
    auto key = ReadKey(keyPath);
    if (!key) key = CreateKey(keyPath);
    if (!key) return std::nullopt;

    Bytes blob(1 + kNonceBytes + plain.size() + kTagBytes);
    blob[0] = kVersion;
    unsigned char* nonce = blob.data() + 1;
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + plain.size();
    if (RAND_bytes(nonce, kNonceBytes) != 1) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), sizeof kAad - 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
        return std::nullopt;
    }
    return Base64Encode(blob);
}

std::optional<std::string> UnprotectSecret(const std::string& keyPath, std::string_view stored) {
    const auto blob = Base64Decode(stored);
    if (!blob || blob->size() < 1 + kNonceBytes + kTagBytes || (*blob)[0] != kVersion) return std::nullopt;
    const auto key = ReadKey(keyPath);
    if (!key) return std::nullopt;

    const unsigned char* nonce = blob->data() + 1;
    const unsigned char* cipher = nonce + kNonceBytes;
    const size_t cipherLen = blob->size() - 1 - kNonceBytes - kTagBytes;
    Bytes tag(cipher + cipherLen, cipher + cipherLen + kTagBytes);
    std::string plain(cipherLen, '\0');

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), sizeof kAad - 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                          static_cast<int>(cipherLen)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace orv::platform
