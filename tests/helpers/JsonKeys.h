#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orv::test {

// Parsing keeps the key order, so that a test sees a document as it was sent.
using Json = nlohmann::ordered_json;

inline std::vector<std::string> Keys(const Json& doc) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    return keys;
}

}  // namespace orv::test
