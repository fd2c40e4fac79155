#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// SHA-256 digests. Failures (the crypto library refusing, a file that cannot be read)
// give no value; nothing is logged.
namespace orv::platform {

using Sha256Digest = std::array<uint8_t, 32>;

std::optional<Sha256Digest> Sha256Of(std::string_view data);
// Reads the file in fixed-size chunks, so its size does not matter.
std::optional<Sha256Digest> Sha256OfFile(const std::string& path);
// A digest taken piece by piece, as the bytes arrive.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Add(std::string_view data);
    // nullopt when the crypto library failed at any step; the stream is spent after.
    std::optional<Sha256Digest> Finish();

private:
    void* ctx_;
    bool failed_ = false;
};

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const Sha256Digest& digest);

}  // namespace orv::platform
