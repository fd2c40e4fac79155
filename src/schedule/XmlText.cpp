/*
 * Turns raw XML bytes into checked UTF-8 and expands references in text. XmlDocumentToUtf8 picks
 * the encoding from the signature table, else from the declaration, and converts anything but
 * UTF-8 through the platform converter. It then validates the result with IsXmlUtf8.
 * DecodeXmlReferences copies the text between ampersands and writes each reference's character
 * with AppendUtf8. Both paths share IsXmlChar, so a character refused in the document is also
 * refused when written as a reference.
 */
#include "schedule/XmlText.h"

#include <cstdint>

#include "core/Text.h"
#include "platform/TextEncoding.h"

namespace orv {

namespace {

// The XML Char ranges: tab, LF and CR, then everything from space upward except the surrogates
// 0xD800 to 0xDFFF and 0xFFFE and 0xFFFF.
bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Well-formed UTF-8 (no overlong forms, no surrogates) of characters XML allows.
bool IsXmlUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if (!IsXmlChar(b)) return false;
            ++p;
            continue;
        }
        // n counts continuation bytes, c starts with the lead byte's payload bits, and min is the
        // smallest code point that length may carry, so an overlong form such as C0 80 (zero in
        // two bytes) fails below.
        size_t n = 0;
        uint32_t c = 0;
        uint32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            n = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The sequence needs the lead byte plus n more, so when end - p equals n one byte is
        // missing and the text is refused.
        if (size_t(end - p) <= n) return false;
        for (size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            c = c << 6 | (p[i] & 0x3F);
        }
        // Refuses overlong forms, and through IsXmlChar also surrogates (ED A0 80 decodes to
        // 0xD800) and values past 0x10FFFF.
        if (c < min || !IsXmlChar(c)) return false;
        p += n + 1;
    }
    return true;
}

// Encodes a code point as 1 to 4 UTF-8 bytes. Its only caller here passes values IsXmlChar
// accepted, so the four-byte branch sees at most 21 bits. Example: 0xE9 gives C3 A9.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | c >> 6));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | c >> 12));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | c >> 18));
        out.push_back(char(0x80 | (c >> 12 & 0x3F)));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// A leading byte pattern and the encoding it implies. The first matching entry in kSignatures is
// used.
struct Signature {
    std::string_view bytes;
    const char* encoding;
    bool mark;  // a byte-order mark, dropped; otherwise the first characters, "<?", kept
};

// UTF-32 before UTF-16: the little-endian marks share their first two bytes.
constexpr Signature kSignatures[] = {
    {std::string_view("\xEF\xBB\xBF", 3), "UTF-8", true},
    {std::string_view("\xFF\xFE\0\0", 4), "UTF-32LE", true},
    {std::string_view("\0\0\xFE\xFF", 4), "UTF-32BE", true},
    {std::string_view("\xFF\xFE", 2), "UTF-16LE", true},
    {std::string_view("\xFE\xFF", 2), "UTF-16BE", true},
    {std::string_view("<\0\0\0?\0\0\0", 8), "UTF-32LE", false},
    {std::string_view("\0\0\0<\0\0\0?", 8), "UTF-32BE", false},
    {std::string_view("<\0?\0", 4), "UTF-16LE", false},
    {std::string_view("\0<\0?", 4), "UTF-16BE", false},
};

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding named by a leading XML declaration; "" when there is none.
std::string DeclaredEncoding(std::string_view text) {
    // White space must follow "<?xml", so a processing instruction such as "<?xml-stylesheet" is
    // not taken for a declaration.
    if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !IsXmlSpace(text[5])) return {};
    // Limits the search to the declaration; without "?>" find gives npos, and the whole text is
    // searched.
    const std::string_view decl = text.substr(0, text.find("?>"));
    for (size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
        // The name must follow white space, which skips "encoding" found inside another name or
        // value.
        if (!IsXmlSpace(decl[at - 1])) continue;
        size_t p = at + 8;
        while (p < decl.size() && IsXmlSpace(decl[p])) ++p;
        if (p >= decl.size() || decl[p] != '=') continue;
        ++p;
        while (p < decl.size() && IsXmlSpace(decl[p])) ++p;
        if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) continue;
        // The closing quote must match the opening one; for encoding='latin1' the result is
        // latin1.
        const size_t close = decl.find(decl[p], p + 1);
        if (close == std::string_view::npos) return {};
        return std::string(decl.substr(p + 1, close - p - 1));
    }
    return {};
}

}  // namespace

std::optional<std::string> XmlDocumentToUtf8(std::string_view bytes) {
    std::optional<std::string> text;
    for (const Signature& s : kSignatures) {
        if (bytes.substr(0, s.bytes.size()) != s.bytes) continue;
        const std::string_view body = s.mark ? bytes.substr(s.bytes.size()) : bytes;
        // A mark's own encoding wins over a declared one.
        text = std::string_view(s.encoding) == "UTF-8" ? std::string(body) : platform::ConvertToUtf8(body, s.encoding);
        // A failed conversion ends the whole call, and the declaration is not tried instead.
        if (!text) return std::nullopt;
        break;
    }
    if (!text) {
        // Reached only when no signature matched. The name is lower-cased, so "UTF-8" and "utf-8"
        // both skip conversion, and other names reach the converter in lower case.
        const std::string declared = ToLower(DeclaredEncoding(bytes));
        if (declared.empty() || declared == "utf-8" || declared == "utf8") {
            text = std::string(bytes);
        } else {
            text = platform::ConvertToUtf8(bytes, declared);
            if (!text) return std::nullopt;
        }
    }
    // Validation runs after every path, so bytes taken as UTF-8 unconverted are checked here as
    // well.
    if (!IsXmlUtf8(*text)) return std::nullopt;
    return text;
}

// Builds the result piece by piece: the prefix before the first &, then each reference's
// character, then the literal run up to the next &. Example: "a&lt;b" gives "a", then "<", then
// "b".
std::optional<std::string> DecodeXmlReferences(std::string_view raw) {
    size_t amp = raw.find('&');
    if (amp == std::string_view::npos) return std::string(raw);
    std::string out(raw.substr(0, amp));
    while (amp != std::string_view::npos) {
        // An & with no later ; is malformed, as is "&lt" at the very end.
        const size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) return std::nullopt;
        const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
        // Only a lower-case "x" marks hex; "&#X41;" fails because X is not a decimal digit.
        if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            // Up to 8 digits: enough for U+10FFFF with leading zeros, never an overflow.
            if (digits.empty() || digits.size() > 8) return std::nullopt;
            uint32_t c = 0;
            for (char d : digits) {
                uint32_t v;
                if (d >= '0' && d <= '9') {
                    v = uint32_t(d - '0');
                } else if (hex && d >= 'a' && d <= 'f') {
                    v = uint32_t(d - 'a' + 10);
                } else if (hex && d >= 'A' && d <= 'F') {
                    v = uint32_t(d - 'A' + 10);
                } else {
                    return std::nullopt;
                }
                // Example: "&#x41;" gives 4 * 16 + 1 = 65, the letter A.
                c = c * (hex ? 16 : 10) + v;
            }
            // Refuses "&#0;" and surrogate references such as "&#xD800;".
            if (!IsXmlChar(c)) return std::nullopt;
            AppendUtf8(out, c);
        } else if (ref == "amp") {
            out.push_back('&');
        } else if (ref == "lt") {
            out.push_back('<');
        } else if (ref == "gt") {
            out.push_back('>');
        } else if (ref == "quot") {
            out.push_back('"');
        } else if (ref == "apos") {
            out.push_back('\'');
        } else {
            return std::nullopt;
        }
        amp = raw.find('&', semi + 1);
        // Copies the literal text after the ; up to the next & or to the end.
        out.append(raw.substr(semi + 1, (amp == std::string_view::npos ? raw.size() : amp) - semi - 1));
    }
    return out;
}

}  // namespace orv
