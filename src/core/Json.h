#pragma once

#include <string>
#include <string_view>

// Small text scanners for the server's JSON replies, not a parser: the server exchange
// relies on exactly what they match and what they do not see.
namespace orv {

// Escapes text for the inside of a JSON string literal (always valid JSON: every control
// character is escaped, bytes that are not UTF-8 become U+FFFD).
std::string EscapeJson(std::string_view text);

// Is "name":"value" in the reply once spaces, tabs, CR and LF are removed everywhere?
bool ContainsJsonText(std::string_view json, std::string_view name, std::string_view value);
// "name":true, "name":"true" or "name":1 (a prefix: 10 counts too), after the same compaction.
bool ContainsJsonBoolTrue(std::string_view json, std::string_view name);
// The quoted text after the first "name": (escapes kept literal, not decoded).
std::string ExtractJsonString(std::string_view json, std::string_view name);

}  // namespace orv
