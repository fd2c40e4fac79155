/*
 * Gives downloads their cache names and tells which names the cache rules act on.
 * CacheFileNameFromUrl hashes the URL without query and fragment into 64 hex digits and appends a
 * short, sanitized extension. HasCacheFileNameForm recognizes exactly that shape, so cleanup
 * touches only such files. IsDecodableAudioFile matches by extension. ForEachAudioFile walks
 * folders without following links. ContainedRelativePath and IsPlainFileName accept only names
 * that stay inside their folder.
 */
#include "media/CacheNames.h"

#include <string_view>
#include <vector>

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "schedule/Playlist.h"

namespace orv {

namespace {

// The length of a SHA-256 digest written in hex.
constexpr size_t kHashHexDigits = 64;
constexpr size_t kMaxExtensionChars = 12;  // including the "."
// The containers and codecs the decoder reads, by their usual extensions.
constexpr std::string_view kDecodableExtensions[] = {".mp3", ".mp2", ".wav", ".wma", ".flac", ".ogg", ".oga",
                                                     ".opus", ".m4a", ".aac", ".aif", ".aiff"};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "song.mp3" gives ".mp3". "song." and "song" give "". An extension longer than 12 characters, dot
// included, gives "". Anything kept passes through SanitizeFileName.
std::string ExtensionOf(std::string_view segment) {
    const size_t dot = segment.find_last_of('.');
    if (dot == std::string_view::npos || dot + 1 == segment.size()) return {};
    const std::string_view ext = segment.substr(dot);
    if (ext.size() > kMaxExtensionChars) return {};
    return SanitizeFileName(ext);
}

}  // namespace

std::string CacheFileNameFromUrl(std::string_view url) {
    // With no "?" or "#", find_first_of returns npos and the whole URL is kept. Otherwise
    // "x/b.mp3?t=1" and "x/b.mp3?t=2" share one cache name.
    const std::string_view cut = url.substr(0, url.find_first_of("?#"));
    const std::string segment = FileNameFromPathOrUrl(cut);
    // If hashing yields no digest, the sanitized last segment is used, or "download.bin" when that
    // is not a plain file name.
    if (const auto digest = platform::Sha256Of(cut)) return platform::Sha256Hex(*digest) + ExtensionOf(segment);
    const std::string name = SanitizeFileName(segment);
    return IsPlainFileName(name) ? name : std::string("download.bin");
}

bool HasCacheFileNameForm(std::string_view name) {
    if (name.size() <= kHashHexDigits || name[kHashHexDigits] != '.') return false;
    // The dot at position 64 must be the last one, so "<hash>.mp3" passes and "<hash>.mp3.part"
    // fails.
    if (name.find_last_of('.') != kHashHexDigits) return false;
    for (size_t i = 0; i < kHashHexDigits; ++i) {
        if (!IsHexDigit(name[i])) return false;
    }
    return true;
}

bool IsDecodableAudioFile(std::string_view path) {
    for (const std::string_view ext : kDecodableExtensions) {
        // The size must be strictly greater, so a bare ".mp3" is rejected; lowering the case lets
        // ".MP3" match.
        if (path.size() > ext.size() && ToLower(path.substr(path.size() - ext.size())) == ext) return true;
    }
    return false;
}

void ForEachAudioFile(const std::string& folder, bool (*accepts)(std::string_view path),
                      const std::function<void(const std::string& path, const std::string& name)>& visit) {
    // Links are listed without being followed, so a linked folder is judged by its name like any
    // file.
    const auto entries = platform::ListDirectoryNoFollow(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        const std::string path = CombinePath(folder, e.name);
        if (e.info.isDirectory) {
            ForEachAudioFile(path, accepts, visit);
        } else if (accepts(path)) {
            visit(path, e.name);
        }
    }
}

void ForEachPlayableAudioFile(const std::string& folder,
                              const std::function<void(const std::string& path, const std::string& name)>& visit) {
    ForEachAudioFile(folder, IsDecodableAudioFile, visit);
}

int32_t CountDecodableAudioFiles(const std::string& folder) {
    int32_t count = 0;
    ForEachAudioFile(folder, IsDecodableAudioFile, [&count](const std::string&, const std::string&) { ++count; });
    return count;
}

// Matches ".download" anywhere in the name, in any case.
bool IsDownloadTempName(std::string_view name) { return ToLower(name).find(".download") != std::string::npos; }

std::optional<std::string> ContainedRelativePath(std::string_view source) {
    if (source.empty() || source.front() == '/' || source.front() == '\\') return std::nullopt;
    // A drive letter ("C:...") names another volume, never a folder below ours.
    if (source.size() >= 2 && source[1] == ':') return std::nullopt;
    std::string out;
    size_t start = 0;
    // Using "<=" processes the segment after the last separator; start then becomes size + 1 and
    // the loop ends. "a\./b//c.mp3" gives "a/b/c.mp3", "a/../b" gives no value, and "./" gives no
    // value.
    while (start <= source.size()) {
        size_t end = source.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = source.size();
        const std::string_view segment = source.substr(start, end - start);
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") {
            if (!out.empty()) out.push_back('/');
            out.append(segment);
        }
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace orv
