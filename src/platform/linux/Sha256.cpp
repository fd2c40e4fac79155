/*
 * Computes SHA-256 digests with OpenSSL's EVP interface in three ways: over one buffer, over a
 * file read in 64 KiB chunks, or piece by piece through Sha256Stream. All three use NewSha256 to
 * make the context and Finish to read the digest out. Any OpenSSL or read failure becomes nullopt.
 * Sha256Hex turns a digest into lowercase hex text.
 */
#include "platform/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace orv::platform {

namespace {

constexpr size_t kChunkBytes = 65536;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtx NewSha256() {
    MdCtx ctx(EVP_MD_CTX_new());
    // A context that fails to initialise is dropped, so callers only need to test for null.
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::optional<Sha256Digest> Finish(EVP_MD_CTX* ctx) {
    Sha256Digest digest{};
    unsigned int len = 0;
    // The written length must equal the digest size before the digest is returned.
    if (EVP_DigestFinal_ex(ctx, digest.data(), &len) != 1 || len != digest.size()) return std::nullopt;
    return digest;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<Sha256Digest> Sha256Of(std::string_view data) {
    MdCtx ctx = NewSha256();
    if (!ctx || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) return std::nullopt;
    return Finish(ctx.get());
}

std::optional<Sha256Digest> Sha256OfFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    MdCtx ctx = NewSha256();
    if (!ctx) return std::nullopt;
    // A fixed 64 KiB buffer keeps memory use the same whatever the file size.
    std::vector<unsigned char> buffer(kChunkBytes);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // An interrupted read is retried. Any other read error fails the whole hash, and a
            // read of zero bytes means end of file.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) return std::nullopt;
    }
    return Finish(ctx.get());
}

// failed_ marks a context that could not be made, so Add and Finish never touch it.
Sha256Stream::Sha256Stream() : ctx_(NewSha256().release()) { failed_ = ctx_ == nullptr; }

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::Add(std::string_view data) {
    if (!failed_ && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) failed_ = true;
}

std::optional<Sha256Digest> Sha256Stream::Finish() {
    if (failed_) return std::nullopt;
    // Finishing can happen only once. failed_ is set first, so later Add calls are ignored and a
    // second Finish returns nullopt.
    failed_ = true;
    return orv::platform::Finish(static_cast<EVP_MD_CTX*>(ctx_));
}

std::string Sha256Hex(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t b : digest) {
        // The high nibble comes first: byte 0xA7 gives 'a' then '7', so the text is always twice
        // the digest size long.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

}  // namespace orv::platform
