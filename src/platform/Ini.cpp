#include "platform/Ini.h"

// Text stays UTF-8 bytes end to end; no conversion layer is needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cstdint>

#include "platform/FileSystem.h"

namespace orv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string ProfileValue(std::string_view raw) {
    while (!raw.empty() && IsBlank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        raw.remove_prefix(1);
        raw.remove_suffix(1);
    }
    if (raw.size() > kIniMaxValueChars) raw = raw.substr(0, kIniMaxValueChars);
    return std::string(raw);
}

std::string SingleLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

}  // namespace

struct IniDocument::Impl {
    CSimpleIniA ini{true, false, false};  // names case-insensitive; UTF-8, one value per key, no multi-line values
    Impl() { ini.SetSpaces(false); }
};

IniDocument::IniDocument() : impl_(new Impl) {}
IniDocument::~IniDocument() { delete impl_; }
IniDocument::IniDocument(IniDocument&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
IniDocument& IniDocument::operator=(IniDocument&& other) noexcept {
    if (this != &other) {
        delete impl_;
        impl_ = other.impl_;
        other.impl_ = nullptr;
    }
    return *this;
}

IniDocument IniDocument::Load(const std::string& path) {
    IniDocument doc;
    std::string data;
    if (platform::ReadFile(path, data, kIniMaxFileBytes)) {
        if (doc.impl_->ini.LoadData(data) < 0) doc.impl_->ini.Reset();
    }
    return doc;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    const std::string s(section), k(key);
    const char* value = impl_->ini.GetValue(s.c_str(), k.c_str(), nullptr);
    if (!value) return std::nullopt;
    return ProfileValue(value);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string s(section), k(key), v = SingleLine(value);
    impl_->ini.SetValue(s.c_str(), k.c_str(), v.c_str());
}

std::string IniDocument::Serialize() const {
    std::string out;
    impl_->ini.Save(out, false);
    return out;
}

bool IniDocument::Save(const std::string& path, bool durable) const {
    return platform::WriteFileAtomic(path, Serialize(), durable);
}

std::optional<std::string> IniReadString(const std::string& path, std::string_view section, std::string_view key) {
    return IniDocument::Load(path).Get(section, key);
}

int ParseProfileInt(std::string_view text, int defaultValue) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) return defaultValue;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

int IniReadInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue) {
    const auto text = IniReadString(path, section, key);
    return text ? ParseProfileInt(*text, defaultValue) : defaultValue;
}

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
    IniDocument doc = IniDocument::Load(path);
    doc.Set(section, key, value);
    return doc.Save(path);
}

bool IniWriteSection(const std::string& path, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& keys, bool durable) {
    IniDocument doc;
    for (const auto& [key, value] : keys) doc.Set(section, key, value);
    return doc.Save(path, durable);
}

}  // namespace orv
