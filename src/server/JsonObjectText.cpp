/*
 * Grows one string that starts as "{". Each call appends a key and its value and returns the
 * builder so calls chain, and Finish closes the object.
 */
#include "server/JsonObjectText.h"

#include "core/Json.h"

namespace orv {

JsonObjectText& JsonObjectText::Key(std::string_view key) {
    // A size above 1 means a pair already follows the brace, so commas fall only between pairs.
    if (text_.size() > 1) text_.push_back(',');
    text_.push_back('"');
    text_.append(key);
    text_.append("\":");
    return *this;
}

JsonObjectText& JsonObjectText::Text(std::string_view key, std::string_view value) {
    Key(key).text_.push_back('"');
    text_.append(EscapeJson(value));
    text_.push_back('"');
    return *this;
}

JsonObjectText& JsonObjectText::Number(std::string_view key, uint64_t value) {
    Key(key).text_.append(std::to_string(value));
    return *this;
}

JsonObjectText& JsonObjectText::Raw(std::string_view key, std::string_view json) {
    Key(key).text_.append(json);
    return *this;
}

std::string JsonObjectText::Finish() {
    text_.push_back('}');
    return std::move(text_);
}

}  // namespace orv
