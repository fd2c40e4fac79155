/*
 * Maps point IDs, playlist dates and URL paths to files under one root folder, and refuses
 * anything that could name a file outside the expected subfolder. Each lookup first checks the
 * text of its input. It then builds a path and hands it to IsRegularFileInside, which resolves
 * symbolic links and compares real locations. LoadPoint also reads and parses the point's JSON
 * file.
 */
#include "Folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "RefJson.h"

namespace orv::refserver {
namespace fs = std::filesystem;

namespace {

// Checks one slash-separated piece of a relative path. "." and ".." would step between folders,
// and a backslash acts as a separator on Windows.
bool IsSafeSegment(const std::string& segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment)
        if (c == '\\' || c == '\0') return false;
    return true;
}

// Missing keys and non-string values both read as "".
std::string Field(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

Folder::Folder(std::string root) : root_(std::move(root)) {}

std::string Folder::RecordsDir() const { return root_ + "/records"; }

// Only ASCII letters, digits, "-" and "_" pass, so an ID cannot carry a separator or a dot into
// the file name.
bool Folder::IsValidPointId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<PointInfo> Folder::LoadPoint(const std::string& id) const {
    if (!IsValidPointId(id)) return std::nullopt;
    std::ifstream in(root_ + "/points/" + id + ".json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // Parsing runs without exceptions. Malformed text yields a non-object value, and the point
    // then counts as absent.
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    PointInfo p;
    p.id = id;
    p.password = Field(doc, "password");
    p.name = Field(doc, "name");
    p.desiredState = Field(doc, "desiredState");
    p.managerName = Field(doc, "managerName");
    p.managerPhone = Field(doc, "managerPhone");
    p.managerEmail = Field(doc, "managerEmail");
    p.supportPhone = Field(doc, "supportPhone");
    p.supportEmail = Field(doc, "supportEmail");
    return p;
}

std::optional<std::string> Folder::PlaylistFile(const std::string& pointId, const std::string& date) const {
    // Only the shape is checked: exactly eight digits. So "99999999" passes and then simply finds
    // no file.
    if (!IsValidPointId(pointId) || date.size() != 8) return std::nullopt;
    for (char c : date)
        if (c < '0' || c > '9') return std::nullopt;
    const std::string dir = root_ + "/playlists/" + pointId;
    const std::string path = dir + "/" + date + ".xml";
    if (!IsRegularFileInside(dir, path)) return std::nullopt;
    return path;
}

std::optional<std::string> Folder::MediaFile(const std::string& relative) const {
    return ServedFile("media", relative);
}

std::optional<std::string> Folder::UpdateFile(const std::string& relative) const {
    return ServedFile("updates", relative);
}

std::optional<std::string> Folder::ServedFile(const char* folder, const std::string& relative) const {
    if (relative.empty() || relative[0] == '/') return std::nullopt;
    size_t start = 0;
    // Splits on '/', including an empty final piece. "a/b.mp3" checks "a" and "b.mp3", while "a/"
    // and "a//b" meet an empty segment and fail. When end reaches the size, start becomes size + 1
    // and the loop ends.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (!IsSafeSegment(relative.substr(start, end - start))) return std::nullopt;
        start = end + 1;
    }
    const std::string dir = root_ + "/" + folder;
    const std::string path = dir + "/" + relative;
    if (!IsRegularFileInside(dir, path)) return std::nullopt;
    return path;
}

bool IsRegularFileInside(const std::string& dir, const std::string& path) {
    std::error_code ec;
    // canonical fails when the path does not exist, so a missing folder or file returns false.
    const fs::path realDir = fs::canonical(dir, ec);
    if (ec) return false;
    const fs::path realFile = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(realFile, ec)) return false;
    // The trailing slash stops a sibling such as "/srv/media2/x" from passing as inside
    // "/srv/media".
    const std::string d = realDir.string() + "/";
    const std::string f = realFile.string();
    return f.compare(0, d.size(), d) == 0;
}

}  // namespace orv::refserver
