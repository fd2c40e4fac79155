#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// Standard alphabet, with padding.
std::string Base64Encode(std::string_view bytes);
// nullopt for text that is not padded standard base64, or longer than `maxText`.
std::optional<std::string> Base64Decode(std::string_view text, size_t maxText);

}  // namespace orv::platform
