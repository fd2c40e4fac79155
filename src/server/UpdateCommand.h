#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The update command a heartbeat reply may carry: where the new program is, its signed manifest,
// and whether it is to be installed at once.
namespace orv {

struct UpdateCommand {
    std::string url;        // "" when the command names none
    std::string version;    // may be ""
    std::string sha256;     // as received
    std::string signature;  // base64 Ed25519 signature of the payload's bytes; "" when absent
    // The signed manifest (update/UpdateManifest.h) that alone decides what is installed; the
    // version, hash and signature above are hints of servers that send none.
    std::string manifest;
    bool immediate = false;  // else at the window's next launch
};

// nullopt when the reply holds no update command.
std::optional<UpdateCommand> ReadUpdateCommand(std::string_view reply);

// Trimmed, lower case, without blanks or dashes: how two hash texts are compared.
std::string NormalizeHash(std::string_view text);

// Acts on a version once an hour at most, however often the server repeats the command.
// One per process: the agent and the update service each keep their own.
class UpdateCommandGuard {
public:
    static constexpr uint64_t kRepeatWindowMs = 3600000;
    // True when the command for `version` is to be acted on at tick `nowMs` (and remembers it).
    bool Admit(const std::string& version, uint64_t nowMs);

private:
    std::string lastVersion_;
    std::optional<uint64_t> lastTick_;
};

}  // namespace orv
