/*
 * Path string helpers that treat both '/' and '\\' as separators but count a path as absolute only
 * when it starts with '/', plus folder creation and a dry-run check of whether creation could
 * succeed.
 */
#include "core/Paths.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace orv {

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

bool FileExists(const std::string& path) {
    const auto info = platform::Stat(path);
    return info && !info->isDirectory;
}

// e.g. ("/a/","b") gives "/a/b", ("/a","b") gives "/a/b", ("/a","/b") gives "/b".
std::string CombinePath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (name.empty()) return base;
    if (IsAbsolutePath(name)) return name;
    if (IsSeparator(base.back())) return base + name;
    return base + "/" + name;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Makes each prefix that ends at a separator, then the whole path, ignoring individual failures,
// e.g. "/a/b" tries "/a/" and "/a/b"; the root alone is skipped.
bool EnsureDirectoryTree(const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsSeparator(path[i]) || i + 1 == path.size()) {
            const std::string prefix = path.substr(0, i + 1);
            if (prefix.size() > 1) platform::MakeDirectory(prefix);
        }
    }
    return platform::IsDirectory(path);
}

// Walks up to the nearest existing ancestor, e.g. "/x/y/z" with only /x present checks /x, which
// must be a writable directory.
bool CanEnsureDirectoryTree(const std::string& path) {
    if (path.empty()) return false;
    if (platform::IsDirectory(path)) return true;
    std::string ancestor = path;
    while (!platform::Stat(ancestor)) {
        while (ancestor.size() > 1 && IsSeparator(ancestor.back())) ancestor.pop_back();
        const size_t sep = ancestor.find_last_of("/\\");
        if (sep == std::string::npos) return platform::IsWritableDirectory(".");
        ancestor = sep == 0 ? "/" : ancestor.substr(0, sep);
    }
    return platform::IsWritableDirectory(ancestor);
}

std::string EnsureTrailingSlash(const std::string& text) {
    if (text.empty() || IsSeparator(text.back())) return text;
    return text + "/";
}

std::string ExePath() { return platform::ExecutablePath().value_or(""); }

std::string ExeDirectory() {
    const std::string path = ExePath();
    const size_t slash = path.find_last_of('/');
    // Splits on '/' only and returns the whole path when there is none, unlike GetExeDirectory,
    // which also splits on '\\' and gives ".".
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string GetExeDirectory(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
}

}  // namespace orv
