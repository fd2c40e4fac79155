#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// File-system operations the rest of the program needs. They log nothing; callers
// report failures. Paths are UTF-8 with "/" separators.
namespace orv::platform {

struct FileInfo {
    bool isDirectory = false;
    uint64_t size = 0;
    int64_t lastWriteUtcMs = 0;  // ms since 1970-01-01 UTC
};

struct DirEntry {
    std::string name;  // no directory part
    FileInfo info;     // of the link's target for a symbolic link
    bool isLink = false;
};

// Follows symbolic links, as the Windows attribute queries see the target.
std::optional<FileInfo> Stat(const std::string& path);
bool IsDirectory(const std::string& path);

// One directory level; existing entries are fine (callers test the result).
bool MakeDirectory(const std::string& path);
// Entries of one directory without "." and ".."; false when it cannot be listed.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out);

bool RemoveFile(const std::string& path);
bool RemoveEmptyDirectory(const std::string& path);
bool RenameReplace(const std::string& from, const std::string& to);
// Fails when `to` exists, never overwriting it.
bool RenameNoReplace(const std::string& from, const std::string& to);

bool SetLastWriteTime(const std::string& path, int64_t utcMs);

// Appends `data` with a single write() on an O_APPEND descriptor, so that lines appended
// by several threads or processes never interleave. Creates the file when missing.
bool AppendToFile(const std::string& path, std::string_view data);
// Writes a whole file under a temporary name beside it and renames it into place, so that a
// reader sees either the old or the new content, never a mix. `durable` also flushes it to
// disk first, so that a power cut cannot leave an empty file; status files that are rewritten
// every second skip that to spare flash storage.
bool WriteFileAtomic(const std::string& path, std::string_view data, bool durable = true);
// Reads at most `maxBytes`; false when the file cannot be read or is larger.
bool ReadFile(const std::string& path, std::string& out, uint64_t maxBytes);

// Free bytes available to this process on the volume holding `path`.
std::optional<uint64_t> DiskFreeBytes(const std::string& path);

// Full path of the running executable.
std::string ExecutablePath();
std::optional<std::string> GetEnv(const char* name);

// The calling thread's last system error code, and its text.
int LastErrorCode();
std::string ErrorText(int code);

}  // namespace orv::platform
