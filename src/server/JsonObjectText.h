#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Builds one JSON object as text without white space, its keys in the order of the calls, as the
// documents sent to the server are built. Keys are written as given (they are fixed names); text
// values go through EscapeJson, so the document is always valid JSON.
class JsonObjectText {
public:
    JsonObjectText& Text(std::string_view key, std::string_view value);
    JsonObjectText& Number(std::string_view key, uint64_t value);
    // `json` is already a JSON value (an array, an object, a number), inserted unchanged.
    JsonObjectText& Raw(std::string_view key, std::string_view json);
    // Closes the object and hands its text over; the builder is spent.
    std::string Finish();

private:
    JsonObjectText& Key(std::string_view key);
    std::string text_ = "{";
};

}  // namespace orv
