#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// `bytes` in the named character encoding ("windows-1251", "KOI8-R", "UTF-16LE", ...; any name
// the system's converter knows, in any case) as UTF-8. No value for an unknown encoding or for
// bytes that are not valid in it, a sequence cut short at the end included.
std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& encoding);

}  // namespace orv::platform
