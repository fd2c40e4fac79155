/*
 * Standard padded base64 through OpenSSL's block functions. Decoding checks the alphabet, the
 * length and where padding sits before calling EVP_DecodeBlock, then corrects the length that it
 * reports.
 */
#include "platform/Base64.h"

#include <openssl/evp.h>

namespace orv::platform {

std::string Base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For example, 5 bytes give 8 characters, and the resize drops the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text, size_t maxText) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > maxText) return std::nullopt;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    // Padding only at the very end.
    const size_t pad = text.find('=');
    // '=' may stand only in the last two places, with nothing else after it: "QQ==" passes, while
    // "Q=Q=" and "Q===" fail.
    if (pad != std::string_view::npos && (pad < text.size() - 2 || text.find_first_not_of('=', pad) != std::string_view::npos)) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    if (text[text.size() - 1] == '=') --len;
    // For example, "QQ==" is reported as 3 bytes and cut to 1.
    if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

}  // namespace orv::platform
