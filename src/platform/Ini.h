#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// INI files with the profile semantics the program relies on: section and key names
// compare case-insensitively, a missing key and an empty value are told apart, values come
// back trimmed, without one pair of enclosing quotes and cut to 2047 bytes. Of a section named
// twice only the first counts, and of a key given twice in it the first. A write changes or
// adds one line and keeps every other line as it was, comments included; it replaces the file
// whole so that a reader never sees half of it.
namespace orv::platform {

inline constexpr size_t kIniMaxValueChars = 2047;
// Larger files are not read at all: they count as missing.
inline constexpr uint64_t kIniMaxFileBytes = 16u * 1024 * 1024;

class IniDocument {
public:
    IniDocument();
    ~IniDocument();
    IniDocument(IniDocument&&) noexcept;
    IniDocument& operator=(IniDocument&&) noexcept;
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // A missing, unreadable or oversized file gives an empty document.
    static IniDocument Load(const std::string& path);
    // For files a root process reads and then rewrites: a link at the path is not followed, and
    // only a regular file of `ownerUid` that neither group nor others may write counts; anything
    // else gives an empty document.
    static IniDocument LoadOwned(const std::string& path, uint32_t ownerUid);
    // A file's text read by the caller.
    static IniDocument Parse(std::string text);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Line breaks in a value are written as spaces: a value cannot add keys to the file.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    std::string Serialize() const;
    bool Save(const std::string& path, bool durable = true) const;
    // Save (durable) with exactly `mode` whatever the umask: root's files, which LoadOwned reads.
    bool SaveWithMode(const std::string& path, uint32_t mode) const;

private:
    struct Impl;
    Impl* impl_;
};

std::optional<std::string> IniReadString(const std::string& path, std::string_view section, std::string_view key);
// Reads an integer the way the profile API does: missing or empty gives `defaultValue`;
// otherwise an optional sign and leading decimal digits (wrapping at 32 bits), 0 without digits.
int IniReadInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue);
int ParseProfileInt(std::string_view text, int defaultValue);

// Sets one key, keeping the rest of the file, and replaces the file atomically.
bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);
// The same with LoadOwned and SaveWithMode(0644): for root's own files.
bool IniWriteStringOwned(const std::string& path, uint32_t ownerUid, std::string_view section, std::string_view key,
                         std::string_view value);
// Replaces the whole file with one section holding these keys in this order.
bool IniWriteSection(const std::string& path, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& keys, bool durable = true);

}  // namespace orv::platform
