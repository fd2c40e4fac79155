#pragma once

#include <string>

namespace orv {

// True when `path` names something that exists and is not a directory.
bool FileExists(const std::string& path);
// Joins with "/" unless `base` already ends in a separator; an empty side gives the other.
std::string CombinePath(const std::string& base, const std::string& name);
bool IsAbsolutePath(const std::string& path);
// Creates every missing directory of `path`; true when it then is a directory.
bool EnsureDirectoryTree(const std::string& path);
// Whether EnsureDirectoryTree(path) could succeed, without creating anything: `path` is a
// directory, or its nearest existing ancestor is a directory this process may write.
bool CanEnsureDirectoryTree(const std::string& path);
// Appends "/" unless empty or already ending in "/" or a backslash.
std::string EnsureTrailingSlash(const std::string& text);

// The running executable's full path; empty when the system does not tell it.
std::string ExePath();
// ExePath() cut at its last "/".
std::string ExeDirectory();
// The part before the last "/" or backslash; "." when there is none.
std::string GetExeDirectory(const std::string& path);

}  // namespace orv
