/*
 * Encrypts short secrets with AES-256-GCM under a 32-byte machine key kept in a file, and decrypts
 * them again. ProtectSecret reads the key or, on first use, creates it exclusively with mode 0600;
 * UnprotectSecret only reads, so a missing key makes decryption fail. InstallMachineKey puts a key
 * at its installed path for a given owner and group, keeping one already there, else adopting a
 * valid key file from `adoptFrom` or making a fresh one. Each stored value is Base64 of a version
 * byte, a random nonce, the ciphertext and the tag, so secrets protected under an adopted key stay
 * readable.
 */
#include "platform/SecretProtector.h"

#include "platform/Base64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/linux/FolderWalk.h"

namespace orv::platform {

namespace {

// Byte 0 of every blob; UnprotectSecretWithKey rejects any other value.
constexpr unsigned char kVersion = 1;
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Authenticated but not stored: a blob only decrypts when the same label is fed in again. sizeof
// kAad - 1 leaves out the terminating NUL.
constexpr char kAad[] = "orvantis/player_password";

using Bytes = std::vector<unsigned char>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Null unless the file reads back exactly kKeyBytes long; a missing, short or long file all count
// as no key, which makes ProtectSecret call CreateKey.
std::optional<Bytes> ReadKey(const std::string& path) {
    const auto data = ReadFile(path, 4096);
    if (!data || data->size() != kKeyBytes) return std::nullopt;
    return Bytes(data->begin(), data->end());
}

// The key file at `path`, opened without following a link: the descriptor, and whether it holds
// a key (a regular file of the key's size, and with `soleName` no other name).
std::optional<std::pair<int, bool>> OpenKeyFile(const std::string& path, bool soleName) {
    const auto place = posix::WalkTo(path, posix::LastStep::AsItIs);
    if (!place) return std::nullopt;
    // O_NONBLOCK keeps a FIFO or device at the path from hanging the open; fstat then rejects
    // anything that is not a regular file.
    const int fd = ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // An st_nlink of 1 means no other hard link names the same file. The descriptor is returned
    // even when isKey is false, and the caller must close it.
    const bool isKey = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeyBytes) &&
                       (!soleName || st.st_nlink == 1);
    return std::make_pair(fd, isKey);
}

// Reads exactly kKeyBytes from offset 0, retrying after EINTR; end of file before then (n == 0) or
// any other error gives null.
std::optional<Bytes> ReadKeyFrom(int fd) {
    Bytes key(kKeyBytes);
    size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = ::pread(fd, key.data() + done, key.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<size_t>(n);
    }
    return key;
}

// The key is returned only once it is written and fsynced; otherwise the half-made file is
// removed.
std::optional<Bytes> CreateKey(const std::string& path) {
    Bytes key(kKeyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    const auto place = posix::WalkTo(path, posix::LastStep::AsItIs);
    if (!place) return std::nullopt;
    // O_EXCL: when another process made the key first, use that one.
    const int fd = ::openat(place->folder.get(), place->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Any open failure, including a lost race or a link at the name (O_CREAT with O_EXCL does not
    // follow one), falls back to reading what is there, and ReadKey decides whether it is a key.
    if (fd < 0) return ReadKey(path);
    // A short write counts as failure: a key file is all or nothing.
    const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlinkat(place->folder.get(), place->name.c_str(), 0);
        return std::nullopt;
    }
    return key;
}

// Stored values are short; anything longer is not one of ours.
constexpr size_t kMaxStoredChars = 8192;

}  // namespace

// The installed key wins whenever its path can be stat'ed; otherwise the development key under
// dataDir is used.
std::string MachineKeyPath(const std::string& dataDir) {
    if (Stat(kSystemMachineKeyPath)) return kSystemMachineKeyPath;
    return DevelopmentMachineKeyPath(dataDir);
}

std::string DevelopmentMachineKeyPath(const std::string& dataDir) {
    // An empty dataDir gives a name relative to the working directory.
    return dataDir.empty() ? std::string("machine.key") : dataDir + "/machine.key";
}

// A second round follows only when the temporary was written but the rename failed, as when
// another installer took the name first; that round then keeps the key found there.
bool InstallMachineKey(const std::string& keyPath, const std::string& adoptFrom, uint32_t uid, uint32_t gid) {
    // The key file becomes owned by uid:gid and readable, not writable, by that group (0640).
    const auto giveToGroup = [&](int fd) { return ::fchown(fd, uid, gid) == 0 && ::fchmod(fd, 0640) == 0; };
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Installed before: keep it, whatever protected with it stays readable.
        if (const auto existing = OpenKeyFile(keyPath, false)) {
            // An existing file that is not a key (wrong type or size) fails the install rather
            // than being replaced.
            const bool ok = existing->second && giveToGroup(existing->first);
            ::close(existing->first);
            return ok;
        }
        if (LinkStat(keyPath)) return false;  // something that cannot be opened as a key

        std::optional<Bytes> key;
        // A link could make root copy a file it names; a second name, a file it did not make.
        if (const auto development = OpenKeyFile(adoptFrom, true)) {
            if (development->second) key = ReadKeyFrom(development->first);
            ::close(development->first);
        }
        // With no adoptable development key a fresh random one is made, so nothing protected
        // before can be read with it.
        if (!key) {
            key = Bytes(kKeyBytes);
            if (RAND_bytes(key->data(), static_cast<int>(key->size())) != 1) return false;
        }
        // The pid in the name keeps concurrent installers from sharing a temporary; a leftover
        // with the same name is removed first.
        const std::string temporary = keyPath + ".new." + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool ok = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) && giveToGroup(fd) &&
                  ::fsync(fd) == 0;
        // close is checked too, and runs even when an earlier step failed.
        ok = ::close(fd) == 0 && ok;
        // Never over a key another installer made meanwhile: then that one is kept.
        if (ok && RenameNoReplace(temporary, keyPath)) {
            const size_t slash = keyPath.rfind('/');
            // For "a/b/k" the folder "a/b" is synced, for "/k" the root "/"; a path with no slash
            // syncs nothing.
            if (slash != std::string::npos) SyncDirectory(slash == 0 ? "/" : keyPath.substr(0, slash));
            return true;
        }
        ::unlink(temporary.c_str());
        if (!ok) return false;
    }
    return false;
}

std::optional<std::string> ProtectSecret(const std::string& keyPath, std::string_view plain) {
    auto key = ReadKey(keyPath);
    if (!key) key = CreateKey(keyPath);
    if (!key) return std::nullopt;

    // Example: a 10-byte secret gives 1 + 12 + 10 + 16 = 39 bytes, which Base64 turns into 52
    // characters.
    Bytes blob(1 + kNonceBytes + plain.size() + kTagBytes);
    blob[0] = kVersion;
    unsigned char* nonce = blob.data() + 1;
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + plain.size();
    // A fresh random nonce on each call, stored in the blob, so the same secret protected twice
    // yields different text.
    if (RAND_bytes(nonce, kNonceBytes) != 1) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The first update, with no output buffer, feeds only the label as associated data; GCM
    // ciphertext is as long as the plaintext, so the tag follows it directly.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), sizeof kAad - 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
        return std::nullopt;
    }
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

std::optional<std::string> UnprotectSecret(const std::string& keyPath, std::string_view stored) {
    const auto key = ReadKey(keyPath);
    if (!key) return std::nullopt;
    return UnprotectSecretWithKey(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()), stored);
}

std::optional<std::string> UnprotectSecretWithKey(std::string_view key, std::string_view stored) {
    // A key of the wrong size fails before anything is decoded.
    if (key.size() != kKeyBytes) return std::nullopt;
    const auto decoded = Base64Decode(stored, kMaxStoredChars);
    if (!decoded) return std::nullopt;
    const Bytes blob(decoded->begin(), decoded->end());
    // 29 bytes is the least a blob can hold: version, nonce and tag around an empty ciphertext.
    if (blob.size() < 1 + kNonceBytes + kTagBytes || blob[0] != kVersion) return std::nullopt;

    const unsigned char* nonce = blob.data() + 1;
    const unsigned char* cipher = nonce + kNonceBytes;
    // Example: a 39-byte blob leaves 39 - 1 - 12 - 16 = 10 bytes of ciphertext, the tag being the
    // last 16.
    const size_t cipherLen = blob.size() - 1 - kNonceBytes - kTagBytes;
    Bytes tag(cipher + cipherLen, cipher + cipherLen + kTagBytes);
    std::string plain(cipherLen, '\0');

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The expected tag is set before Final, which fails when key, label, nonce, ciphertext or tag
    // differ from what was protected, so altered data gives null rather than wrong text.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nonce) != 1 ||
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
