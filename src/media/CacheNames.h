#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How files in the media cache are named, and which names the cache rules act on.
namespace orv {

// 64 hex digits of the SHA-256 of the URL without query and fragment, plus the URL's
// extension when it is short enough to be one.
std::string CacheFileNameFromUrl(std::string_view url);

// Exactly 64 hexadecimal digits (either case), then "." at position 64.
bool HasCacheFileNameForm(std::string_view name);
// Longer than, and ending in, the extension of a format the decoder plays (".mp3", ".flac",
// ".ogg", ".opus", ".m4a", ...), in any case: what the cache rules, the cached-songs count and
// the music folder take for audio, so that no format the decoder plays escapes them.
bool IsDecodableAudioFile(std::string_view path);
// Calls `visit` with the path and name of every entry below `folder`, at any depth, whose joined
// path `accepts`: every entry that is no folder, a symbolic link included, counts by its name
// alone. Links are never followed, not even into a folder. A folder that cannot be listed adds
// nothing.
void ForEachAudioFile(const std::string& folder, bool (*accepts)(std::string_view path),
                      const std::function<void(const std::string& path, const std::string& name)>& visit);
// The music folder's walk: the files IsDecodableAudioFile accepts.
void ForEachPlayableAudioFile(const std::string& folder,
                              const std::function<void(const std::string& path, const std::string& name)>& visit);
// The cached-songs count of one category folder: the files IsDecodableAudioFile accepts.
int32_t CountDecodableAudioFiles(const std::string& folder);
// A temporary file of a download, finished or abandoned.
bool IsDownloadTempName(std::string_view name);

// A playlist source that names a file relative to a folder, as a path that cannot leave
// that folder: backslashes become "/", empty and "." segments are dropped. No value for
// absolute-looking sources, ".." segments, or nothing left.
std::optional<std::string> ContainedRelativePath(std::string_view source);

// A single file name that joins a folder without leaving it (no separator, not "." or "..").
bool IsPlainFileName(std::string_view name);

}  // namespace orv
