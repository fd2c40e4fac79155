/*
 * Generates Ed25519 key pairs, signs with them and verifies signatures, with keys kept as PEM text
 * and handled by OpenSSL. ReadKey parses a private or public PEM key and rejects every other key
 * type, and WritePem turns a key back into PEM. Signing and verifying use the one-shot EVP
 * DigestSign and DigestVerify calls with no separate digest, as Ed25519 requires. Every failure
 * gives nullopt or false and carries no detail.
 */
#include "platform/Signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace orv::platform {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

Key ReadKey(std::string_view pem, bool isPrivate) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    Key key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A well-formed PEM key of another type, such as RSA, is treated as unreadable.
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

std::string WritePem(EVP_PKEY* key, bool isPrivate) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // The private key is written unencrypted, with no cipher and no passphrase.
    const int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into memory owned by the BIO, so it is copied before the BIO is freed. Empty
    // output counts as failure.
    return size > 0 ? std::string(data, size_t(size)) : std::string();
}

}  // namespace

std::optional<Ed25519KeyPair> GenerateEd25519KeyPair() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return std::nullopt;
    Ed25519KeyPair pair{WritePem(key.get(), true), WritePem(key.get(), false)};
    // WritePem returns an empty string when it fails, so an empty half means the pair cannot be
    // used.
    if (pair.privatePem.empty() || pair.publicPem.empty()) return std::nullopt;
    return pair;
}

std::optional<std::string> SignEd25519(std::string_view privatePem, std::string_view data) {
    const Key key = ReadKey(privatePem, true);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
    // size goes in as the buffer length and comes back as the number of bytes written, which must
    // be the full signature size.
    std::string signature(kEd25519SignatureBytes, '\0');
    size_t size = signature.size();
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        size != kEd25519SignatureBytes) {
        return std::nullopt;
    }
    return signature;
}

bool VerifyEd25519(std::string_view publicPem, std::string_view data, std::string_view signature) {
    // A signature of the wrong length is rejected before the key is parsed. Every later failure
    // also returns false, the same as a signature that does not match.
    if (signature.size() != kEd25519SignatureBytes) return false;
    const Key key = ReadKey(publicPem, false);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace orv::platform
