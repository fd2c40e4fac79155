/*
 * Escapes text for JSON string literals and scans reply text for simple key/value patterns without
 * parsing it. EscapeJson walks byte by byte, copying whole well-formed UTF-8 sequences found by
 * Utf8SequenceLength and escaping everything else. ContainsJsonText and ContainsJsonBoolTrue first
 * strip whitespace everywhere, inside strings too, via Compact, then search for a quoted-key
 * pattern; ExtractJsonString searches the text as given.
 */
#include "core/Json.h"

namespace orv {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF); 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0, C1 and F5 to FF are never valid leads, so they fall to the final branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        // E0 needs A0 or above to rule out overlong forms, ED at most 9F to rule out surrogates;
        // likewise F0 needs 90 or above and F4 at most 8F to stay within U+10FFFF.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The size test runs first so a truncated sequence is never read past its end; e.g. E2 82 AC
    // gives 3.
    if (text.size() < len || byte(1) < lo || byte(1) > hi) return 0;
    for (size_t i = 2; i < len; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return len;
}

}  // namespace

std::string EscapeJson(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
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
                } else if (static_cast<unsigned char>(ch) < 0x80) {
                    out.push_back(ch);
                } else if (const size_t len = Utf8SequenceLength(text.substr(i)); len != 0) {
                    out.append(text.substr(i, len));
                    // The loop's own increment supplies the last step past the sequence.
                    i += len - 1;
                } else {
                    // A byte that is not UTF-8 (a file name from a Latin-1 stick) would make the
                    // document invalid too: it becomes U+FFFD.
                    out += "\\ufffd";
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
    // Only the reply is compacted, so a value containing whitespace can never match.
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
    // No compaction here, so a space between the key and its colon hides the key.
    const size_t at = json.find(needle);
    if (at == std::string_view::npos) return {};
    const size_t open = json.find('"', at + needle.size());
    if (open == std::string_view::npos) return {};
    std::string out;
    for (size_t i = open + 1; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') break;
        // The backslash is dropped and the next character kept as is, so \" yields a quote and \n
        // yields n; an unterminated value runs to the end.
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
