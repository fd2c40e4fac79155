#include "core/FileHelpers.h"

#include <vector>

#include "core/Paths.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace orv {

uint64_t DirectorySizeBytes(const std::string& dir) {
    // Links are listed as themselves: one to a huge file counts only its own few bytes, and one
    // to a folder (which may lead back up the tree, or out of it) is not entered.
    const auto entries = platform::ListDirectoryNoFollow(dir);
    if (!entries) return 0;
    uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.info.isDirectory) {
            total += DirectorySizeBytes(CombinePath(dir, e.name));
        } else {
            total += e.info.size;
        }
    }
    return total;
}

void TouchFileNow(const std::string& path) {
    if (FileExists(path)) platform::SetLastWriteTime(path, platform::CurrentClock().UtcNowMs());
}

void AppendUtf8Line(const std::string& path, std::string_view line) {
    std::string data;
    data.reserve(line.size() + 1);
    data.append(line);
    data.push_back('\n');
    platform::AppendToFile(path, data);
}

std::string SanitizeFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace orv
