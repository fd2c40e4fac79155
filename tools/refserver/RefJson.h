#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orv::refserver {

// Key order is kept, so records show documents as the player sent them.
using Json = nlohmann::ordered_json;

// The string under `key`, or "" when it is missing or not a string.
inline std::string StringField(const Json& doc, const char* key) {
    if (!doc.is_object()) return {};
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Parses without throwing; a discarded (invalid) value when the text is not JSON.
inline Json ParseJson(const std::string& text) { return Json::parse(text, nullptr, false); }

inline std::string DumpLine(const Json& doc) {
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orv::refserver
