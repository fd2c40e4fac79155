#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace orv {

// Replaces every `from`, scanning on after each inserted `to`; an empty `from` changes nothing.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
std::string Trim(std::string_view text);
// A-Z to a-z; every other byte unchanged.
std::string ToLower(std::string_view text);
bool StartsWithHttp(std::string_view text);

// "yyyyMMdd", "yyyy-MM-dd" or "ddMMyyyy"; any other format gives "".
std::string FormatDateToken(const platform::DateTime& date, std::string_view format);

// "%.1f %s" with B, KB, MB, GB or TB.
std::string FormatBytes(uint64_t bytes);
// Percent-encodes every byte but A-Z, a-z, 0-9 and "-._~".
std::string UrlEncode(std::string_view text);
// The URL without its query and fragment: what may be logged of a URL that carries secrets.
std::string UrlWithoutQuery(std::string_view url);

// prefix + ", error=" + a system error code.
std::string ErrorCodeMessage(std::string_view prefix, int code);

// Leading decimal digits as an unsigned 32-bit number: no digits give 0, too large gives 4294967295.
uint32_t ParseUInt32Prefix(std::string_view text);
// Like strtoll in base 10: leading blanks and a sign allowed, stops at the first non-digit,
// saturates at the 64-bit limits.
int64_t ParseInt64Prefix(std::string_view text);

}  // namespace orv
