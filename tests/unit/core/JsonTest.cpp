/*
 * Tests the small JSON helpers. EscapeJson is checked by passing its output through
 * nlohmann::json, an independent parser. ContainsJsonText, ContainsJsonBoolTrue and
 * ExtractJsonString are checked with tables that pin down their loose text-matching rules,
 * including inputs that are not valid JSON.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Json.h"

namespace orv {
namespace {

// Parses "\"" + EscapeJson(text) + "\"" as a JSON document and returns the string it holds.
std::optional<std::string> RoundTrip(std::string_view text) {
    // Quoting the escaped text makes a JSON document holding one string. A parse error means the
    // escape produced invalid JSON, and gives nullopt.
    const std::string doc = "\"" + EscapeJson(text) + "\"";
    try {
        return nlohmann::json::parse(doc).get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

TEST(EscapeJsonTest, FiveCharactersGetShortEscapes) {
    // Tab, line feed, carriage return, quote and backslash get two-character escapes; the slash
    // and non-ASCII letters pass through.
    EXPECT_EQ(EscapeJson("a\tb\nc\rd\"e\\f"), "a\\tb\\nc\\rd\\\"e\\\\f");
    EXPECT_EQ(EscapeJson(""), "");
    EXPECT_EQ(EscapeJson("Привет / ok"), "Привет / ok");
}

TEST(EscapeJsonTest, EveryControlByteGivesValidJson) {
    // Each byte below 0x20 must parse back to the same byte.
    for (int c = 0; c < 0x20; ++c) {
        const std::string text = std::string("x") + static_cast<char>(c) + "y";
        const auto back = RoundTrip(text);
        ASSERT_TRUE(back) << "byte " << c << ": " << EscapeJson(text);
        EXPECT_EQ(*back, text) << "byte " << c;
    }
    EXPECT_EQ(EscapeJson(std::string("\0\x1f\x7f", 3)), "\\u0000\\u001F\x7f");
}

TEST(EscapeJsonTest, AllAsciiRoundTrips) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    // Every value from 0x00 to 0x7F in one string must survive the round trip.
    EXPECT_EQ(RoundTrip(all), all);
}

// File names on Linux are bytes, not necessarily UTF-8 (a track copied from an old stick):
// the document must still parse, with the odd bytes replaced.
TEST(EscapeJsonTest, BytesThatAreNotUtf8StillGiveValidJson) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    // The table shows each invalid byte is replaced by its own U+FFFD: a surrogate gives three and
    // a sequence past U+10FFFF gives four. A lead byte cut short by ASCII gives one, and the ASCII
    // is kept.
    const Case cases[] = {
        {"caf\xE9.mp3", "caf" + bad + ".mp3"},           // Latin-1
        {"\xC3\xA9", "\xC3\xA9"},                           // valid two bytes
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                   // valid three bytes
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},           // valid four bytes
        {"\xC3", bad},                                       // cut short at the end
        {"\xC3x", bad + "x"},                                // cut short by ASCII
        {"\xC0\xAF", bad + bad},                             // overlong "/"
        {"\xED\xA0\x80", bad + bad + bad},                   // surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},          // past U+10FFFF
        {"\x80\xBF\xFE\xFF", bad + bad + bad + bad},
    };
    for (const Case& tc : cases) {
        const auto back = RoundTrip(tc.text);
        ASSERT_TRUE(back) << EscapeJson(tc.text);
        EXPECT_EQ(*back, tc.expected) << tc.text;
    }
}

TEST(ContainsJsonTextTest, MatchingRules) {
    struct Case {
        const char* json;
        const char* name;
        const char* value;
        bool expected;
    };
    // Spaces, tabs, CR and LF are dropped everywhere, even inside values, before a case-sensitive
    // search for "name":"value". The quote before the name stops xstatus from matching, and the
    // closing quote stops okay from matching. Vertical tab is not dropped.
    const Case cases[] = {
        {R"({ "status" : "ok" })", "status", "ok", true},
        {"{\r\n\t\"status\":\r\n\t\"ok\"\r\n}", "status", "ok", true},
        {R"({"status":"OK"})", "status", "ok", false},
        {R"({"status":"o k"})", "status", "ok", true},  // spaces vanish inside values too
        {R"({"a":{"status":"ok"}})", "status", "ok", true},  // nesting plays no part
        {R"({"status":"okay"})", "status", "ok", false},
        {R"({"xstatus":"ok"})", "status", "ok", false},
        {R"({"status":ok})", "status", "ok", false},
        {"{\"status\":\v\"ok\"}", "status", "ok", false},  // vertical tab is kept
        {R"({"command":"stop","x":1})", "command", "stop", true},
        {"", "status", "ok", false},
    };
    for (const Case& tc : cases) EXPECT_EQ(ContainsJsonText(tc.json, tc.name, tc.value), tc.expected) << tc.json;
}

TEST(ContainsJsonBoolTrueTest, MatchingRules) {
    struct Case {
        const char* json;
        bool expected;
    };
    // After the same compaction, a match needs "force": followed by 1, true or "true" as a prefix.
    // So 10 and 1.5 count, but 0, "1" and capitalised forms do not.
    const Case cases[] = {
        {R"({"force": 1})", true},
        {R"({"force":"true"})", true},
        {R"({"force" : true })", true},
        {R"({"force":10})", true},   // prefix match
        {R"({"force":1.5})", true},
        {R"({"force":false})", false},
        {R"({"force":"1"})", false},
        {R"({"force":0})", false},
        {R"({"force":"TRUE"})", false},
        {R"({"force":True})", false},
        {R"({"forced":true})", false},
        {R"({"a":{"force":true}})", true},
        {"{\"force\":\n t r u e}", true},  // compaction joins the letters
    };
    for (const Case& tc : cases) EXPECT_EQ(ContainsJsonBoolTrue(tc.json, "force"), tc.expected) << tc.json;
}

TEST(ExtractJsonStringTest, MatchingRules) {
    struct Case {
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"name": "x"})", "x"},
        {R"({"name":"x"})", "x"},
        {R"({"name" : "x"})", ""},  // no space allowed before the colon
        {R"({"name":null,"next":"v"})", "next"},
        {R"({"name":12,"other":"v"})", "other"},
        {R"({"name":"a\"b"})", "a\"b"},
        {R"({"name":"a\\b"})", "a\\b"},
        {R"({"name":"a\nb"})", "anb"},
        {R"({"name":"\u0041"})", "u0041"},
        {R"({"name":"first"},{"name":"second"})", "first"},
        {R"({"name":"unterminated)", "unterminated"},
        {R"({"name":"ends in backslash\)", "ends in backslash"},
        {R"({"name":)", ""},
        {R"({"other":"x"})", ""},
        {R"({"name":"Привет"})", "Привет"},
        {R"({"name":""})", ""},
    };
    for (const Case& tc : cases) EXPECT_EQ(ExtractJsonString(tc.json, "name"), tc.expected) << tc.json;
}

}  // namespace
}  // namespace orv
