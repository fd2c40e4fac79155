#include "platform/Ini.h"

#include <cstdint>

#include "platform/FileSystem.h"

namespace orv::platform {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string ProfileValue(std::string_view raw) {
    raw = Trim(raw.substr(0, raw.find('\0')));  // read as the text it is meant to be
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

// What one line of a profile file is: "[name]" opens a section, "name=value" is a key, and
// anything else (blank lines, comments, stray text) is kept but means nothing.
struct LineMeaning {
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string_view name;
    size_t valueStart = 0;  // Key: offset of the value in the line
};

LineMeaning Classify(std::string_view line) {
    LineMeaning m;
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') return m;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close != std::string_view::npos) {
            m.kind = LineMeaning::Kind::Section;
            m.name = Trim(text.substr(1, close - 1));
            return m;
        }
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return m;
    m.kind = LineMeaning::Kind::Key;
    m.name = Trim(line.substr(0, equals));
    m.valueStart = equals + 1;
    return m;
}

// One line of the text: [start, end) without its line end; the next line begins at `next`.
struct LineRef {
    size_t start = 0;
    size_t end = 0;
    size_t next = 0;
};

LineRef LineAt(const std::string& text, size_t start) {
    const size_t lf = text.find('\n', start);
    LineRef line{start, lf == std::string::npos ? text.size() : lf, lf == std::string::npos ? text.size() : lf + 1};
    if (line.end > line.start && text[line.end - 1] == '\r') --line.end;
    return line;
}

}  // namespace

// The file's text as it was read, so that a write changes one line and leaves every other byte
// as it was. Lines are found afresh by each call: a document is read a few times at most.
struct IniDocument::Impl {
    bool bom = false;
    std::string text;  // without the byte order mark

    std::string_view LineText(const LineRef& line) const {
        return std::string_view(text).substr(line.start, line.end - line.start);
    }

    // The header of the first section named `section`.
    std::optional<LineRef> FirstSection(std::string_view section) const {
        for (size_t at = 0; at < text.size();) {
            const LineRef line = LineAt(text, at);
            const LineMeaning m = Classify(LineText(line));
            if (m.kind == LineMeaning::Kind::Section && SameName(m.name, section)) return line;
            at = line.next;
        }
        return std::nullopt;
    }

    // The first `key` line of the section whose header is `header`. `lastContent` gets the
    // section's last line that is not blank (the header at least).
    std::optional<LineRef> FirstKey(const LineRef& header, std::string_view key, LineRef& lastContent) const {
        lastContent = header;
        for (size_t at = header.next; at < text.size();) {
            const LineRef line = LineAt(text, at);
            const LineMeaning m = Classify(LineText(line));
            if (m.kind == LineMeaning::Kind::Section) break;
            if (m.kind == LineMeaning::Kind::Key && SameName(m.name, key)) return line;
            if (!Trim(LineText(line)).empty()) lastContent = line;
            at = line.next;
        }
        return std::nullopt;
    }

    // New lines end as the file's first line does.
    std::string_view LineEnd() const {
        const size_t lf = text.find('\n');
        return lf != std::string::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
    }

    // Puts a whole line in at `at`, the start of a line or the end of the text.
    void InsertLine(size_t at, std::string_view line) {
        std::string inserted;
        if (at == text.size() && !text.empty() && text.back() != '\n') inserted.append(LineEnd());
        inserted.append(line).append(LineEnd());
        text.insert(at, inserted);
    }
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
    auto data = platform::ReadFile(path, kIniMaxFileBytes);
    if (!data) return IniDocument();
    return Parse(std::move(*data));
}

IniDocument IniDocument::LoadOwned(const std::string& path, uint32_t ownerUid) {
    OwnedFile file = platform::ReadOwnedFile(path, ownerUid, kIniMaxFileBytes);
    if (file.status != OwnedFileRead::Ok) return IniDocument();
    return Parse(std::move(file.bytes));
}

IniDocument IniDocument::Parse(std::string data) {
    IniDocument doc;
    if (std::string_view(data).substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        doc.impl_->bom = true;
        data.erase(0, kUtf8Bom.size());
    }
    doc.impl_->text = std::move(data);
    return doc;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    // Only the first section of a name counts, and in it only the first line of a key.
    const auto header = impl_->FirstSection(section);
    if (!header) return std::nullopt;
    LineRef lastContent;
    const auto line = impl_->FirstKey(*header, key, lastContent);
    if (!line) return std::nullopt;
    const std::string_view text = impl_->LineText(*line);
    return ProfileValue(text.substr(Classify(text).valueStart));
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string keyLine = std::string(key) + "=" + SingleLine(value);
    const auto header = impl_->FirstSection(section);
    if (!header) {
        impl_->InsertLine(impl_->text.size(), "[" + std::string(section) + "]");
        impl_->InsertLine(impl_->text.size(), keyLine);
        return;
    }
    LineRef lastContent;
    const auto line = impl_->FirstKey(*header, key, lastContent);
    if (!line) {
        impl_->InsertLine(lastContent.next, keyLine);
        return;
    }
    // The line keeps its own spelling of the key and its spacing up to the value.
    const std::string_view text = impl_->LineText(*line);
    size_t valueStart = Classify(text).valueStart;
    while (valueStart < text.size() && IsBlank(text[valueStart])) ++valueStart;
    impl_->text.replace(line->start + valueStart, line->end - line->start - valueStart, SingleLine(value));
}

std::string IniDocument::Serialize() const {
    std::string out;
    if (impl_->bom) out.append(kUtf8Bom);
    out.append(impl_->text);
    return out;
}

bool IniDocument::Save(const std::string& path, bool durable) const {
    return platform::WriteFileAtomic(path, Serialize(), durable);
}

bool IniDocument::SaveWithMode(const std::string& path, uint32_t mode) const {
    return static_cast<bool>(platform::WriteFileAtomicWithMode(path, Serialize(), mode));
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

bool IniWriteStringOwned(const std::string& path, uint32_t ownerUid, std::string_view section, std::string_view key,
                         std::string_view value) {
    IniDocument doc = IniDocument::LoadOwned(path, ownerUid);
    doc.Set(section, key, value);
    return doc.SaveWithMode(path, 0644);
}

bool IniWriteSection(const std::string& path, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& keys, bool durable) {
    IniDocument doc;
    for (const auto& [key, value] : keys) doc.Set(section, key, value);
    return doc.Save(path, durable);
}

}  // namespace orv::platform
