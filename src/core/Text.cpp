/*
 * Small text helpers used across the program: substitution, ASCII trimming and case folding, date
 * and size formatting, percent-encoding, and saturating decimal parsing. Each function stands
 * alone, works byte by byte on ASCII, and uses no locale.
 */
#include "core/Text.h"

#include <cstdio>
#include <limits>


namespace orv {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text stops a `to` that contains `from` from matching again:
        // ReplaceAll("a", "a", "aa") gives "aa" instead of looping forever.
        pos += to.size();
    }
    return text;
}

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool StartsWithHttp(std::string_view text) {
    const std::string lower = ToLower(text.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::string FormatDateToken(const platform::DateTime& date, std::string_view format) {
    char buf[32];
    const unsigned y = date.year, m = date.month, d = date.day;
    if (format == "yyyyMMdd") {
        std::snprintf(buf, sizeof buf, "%04u%02u%02u", y, m, d);
    } else if (format == "yyyy-MM-dd") {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, d);
    } else if (format == "ddMMyyyy") {
        std::snprintf(buf, sizeof buf, "%02u%02u%04u", d, m, y);
    } else {
        return {};
    }
    return buf;
}

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides until the value is below 1024 or the largest unit is reached: 1536 gives "1.5 KB",
    // and anything at or past 1024 TB stays in TB.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
    return buf;
}

std::string UrlEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            // Every other byte becomes "%" and two upper-case hex digits of its unsigned value,
            // high nibble first.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string UrlWithoutQuery(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

std::string ErrorCodeMessage(std::string_view prefix, int code) {
    return std::string(prefix) + ", error=" + std::to_string(code);
}

uint32_t ParseUInt32Prefix(std::string_view text) {
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so value never passes the 32-bit maximum before the next
        // multiply, and the 64-bit accumulator cannot overflow.
        if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

int64_t ParseInt64Prefix(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint64_t value = 0;
    // A negative number may reach one more than a positive one: 2^63 becomes INT64_MIN, while the
    // positive side stops at INT64_MAX.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // value * 10 + digit stays within limit exactly when value <= (limit - digit) / 10;
        // otherwise the result saturates at limit and the remaining digits are ignored.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, so 2^63 becomes INT64_MIN without signed
    // overflow.
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

}  // namespace orv
