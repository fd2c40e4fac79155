// Ed25519 signing and verification, and the base64 that carries signatures and secrets.
#include <gtest/gtest.h>

#include <string>

#include "platform/Base64.h"
#include "platform/Signature.h"

namespace orv {
namespace {

// An RSA public key: a real key of the wrong kind.
constexpr const char* kRsaPublicPem = R"(-----BEGIN PUBLIC KEY-----
MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAN844BTkNQveeH9yS65+f2wCRzFhJbfi
W8Wjm0Z0yBRK49/dbQ+tLrTc4GPyf9GtpPGDq7jzOuVdSZxeZggon2kCAwEAAQ==
-----END PUBLIC KEY-----
)";

// A signature must verify only with the signer's public key and the exact signed bytes.
TEST(SignatureTest, OnlyTheSignerKeyAndTheExactBytesVerify) {
    const auto signer = platform::GenerateEd25519KeyPair();
    const auto other = platform::GenerateEd25519KeyPair();
    ASSERT_TRUE(signer && other);
    // The literal is split so that the hex escape does not absorb the following letter, and the
    // explicit length of 4 keeps exactly those bytes before the 100000 filler characters.
    const std::string payload = std::string("\x7f" "ELF", 4) + std::string(100000, 'x');
    const auto signature = platform::SignEd25519(signer->privatePem, payload);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), platform::kEd25519SignatureBytes);

    EXPECT_TRUE(platform::VerifyEd25519(signer->publicPem, payload, *signature));
    std::string tampered = payload;
    // Flips the lowest bit of one byte in the middle of the payload.
    tampered[50000] ^= 1;
    std::string flipped = *signature;
    flipped[10] ^= 1;
    const struct {
        const char* name;
        std::string publicPem;
        std::string data;
        std::string signature;
    } refused[] = {
        {"one byte of the payload changed", signer->publicPem, tampered, *signature},
        {"one byte of the signature changed", signer->publicPem, payload, flipped},
        {"another key", other->publicPem, payload, *signature},
        {"a key of another kind", kRsaPublicPem, payload, *signature},
        {"no key", "", payload, *signature},
        {"a short signature", signer->publicPem, payload, signature->substr(0, 63)},
        {"no signature", signer->publicPem, payload, ""},
    };
    // Each refused row changes exactly one input: the data, the signature, or the key. The short
    // signature is one byte under the 64 bytes of the full one.
    for (const auto& r : refused) EXPECT_FALSE(platform::VerifyEd25519(r.publicPem, r.data, r.signature)) << r.name;
    EXPECT_FALSE(platform::SignEd25519(signer->publicPem, payload)) << "a public key cannot sign";
}

TEST(Base64Test, RoundTripsAndRefusesWhatIsNotPaddedStandardBase64) {
    // Lengths of 1, 2 and 3 bytes cover two padding characters, one and none; the explicit length
    // of 3 keeps the embedded zero byte.
    for (const std::string& bytes : {std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\xff\x10", 3)}) {
        const std::string text = platform::Base64Encode(bytes);
        EXPECT_EQ(platform::Base64Decode(text, 100), bytes) << text;
    }
    EXPECT_EQ(platform::Base64Encode("abcd"), "YWJjZA==");
    // Refused inputs: empty text, a length that is not a multiple of four, a character outside the
    // alphabet, data after the padding, padding in the middle, and the URL-safe alphabet.
    for (const char* bad : {"", "YWJ", "YW*j", "YWJjZA==YWJj", "YW=j", "-_8="}) {
        EXPECT_FALSE(platform::Base64Decode(bad, 100)) << bad;
    }
    // With a limit of 4, this text is refused even though it decodes to the 4 bytes of abcd.
    EXPECT_FALSE(platform::Base64Decode("YWJjZA==", 4)) << "over the limit";
}

}  // namespace
}  // namespace orv
