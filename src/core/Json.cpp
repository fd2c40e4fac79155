#include "core/Json.h"

namespace orv {

std::string EscapeJson(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        switch (ch) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20) {
                    // Any other control character would make the whole document invalid.
                    out += "\\u00";
                    out.push_back(kHex[(ch >> 4) & 15]);
                    out.push_back(kHex[ch & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    return out;
}

namespace {

std::string Compact(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

bool ContainsJsonText(std::string_view json, std::string_view name, std::string_view value) {
    return Compact(json).find(Quoted(name) + ":" + Quoted(value)) != std::string::npos;
}

bool ContainsJsonBoolTrue(std::string_view json, std::string_view name) {
    const std::string compact = Compact(json);
    const std::string key = Quoted(name) + ":";
    return compact.find(key + "true") != std::string::npos || compact.find(key + "\"true\"") != std::string::npos ||
           compact.find(key + "1") != std::string::npos;
}

std::string ExtractJsonString(std::string_view json, std::string_view name) {
    const std::string needle = Quoted(name) + ":";
    const size_t at = json.find(needle);
    if (at == std::string_view::npos) return {};
    const size_t open = json.find('"', at + needle.size());
    if (open == std::string_view::npos) return {};
    std::string out;
    for (size_t i = open + 1; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') break;
        if (c == '\\') {
            if (++i == json.size()) break;
            out.push_back(json[i]);
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace orv
