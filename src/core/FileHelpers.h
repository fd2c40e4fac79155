#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Total size of every file below `dir`; a folder that cannot be listed counts 0. A symbolic
// link below `dir` counts as itself (its own size) and is never followed, not even into a folder.
uint64_t DirectorySizeBytes(const std::string& dir);
// Sets the file's last-write time to now (cache cleanup reads it as the last use).
void TouchFileNow(const std::string& path);
// Appends the UTF-8 line and one LF in a single write; nothing happens when it cannot be opened.
void AppendUtf8Line(const std::string& path, std::string_view line);
// Replaces each of < > : " / \ | ? * by "_".
std::string SanitizeFileName(std::string_view name);

}  // namespace orv
