#include "core/FileHelpers.h"

#include <vector>

#include "core/Paths.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace orv {

uint64_t DirectorySizeBytes(const std::string& dir) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListDirectory(dir, entries)) return 0;
    uint64_t total = 0;
    for (const auto& e : entries) {
        if (!e.info.isDirectory) {
            total += e.info.size;
        } else if (!e.isLink) {  // a linked folder may lead back up the tree
            total += DirectorySizeBytes(CombinePath(dir, e.name));
        }
    }
    return total;
}

void TouchFileNow(const std::string& path) {
    if (FileExists(path)) platform::SetLastWriteTime(path, CurrentClock().UtcNowMs());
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
