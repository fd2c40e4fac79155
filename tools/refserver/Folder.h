#pragma once

#include <optional>
#include <string>

namespace orv::refserver {

// A point as its file under points/ describes it.
struct PointInfo {
    std::string id;
    std::string password;
    std::string name;
    std::string desiredState;  // empty: not stated (allowed to play)
    std::string managerName, managerPhone, managerEmail;
    std::string supportPhone, supportEmail;
};

// The served folder:
//   points/<pointId>.json              one point
//   playlists/<pointId>/<yyyyMMdd>.xml the point's playlist for a day
//   media/...                          files served under /media/
//   updates/...                        programs offered as updates, served under /updates/
//   records/                           what the server received (written by it)
class Folder {
public:
    explicit Folder(std::string root);

    const std::string& Root() const { return root_; }
    std::string RecordsDir() const;

    // Point IDs are 1 to 64 letters, digits, "-" or "_": they become file names.
    static bool IsValidPointId(const std::string& id);
    // Reads points/<id>.json; nothing when the ID is invalid or the file is missing or bad.
    std::optional<PointInfo> LoadPoint(const std::string& id) const;
    // The playlist file for a point and a yyyyMMdd date, when both are well-formed and it exists.
    std::optional<std::string> PlaylistFile(const std::string& pointId, const std::string& date) const;
    // The regular file under media/ that a relative URL path names. Refuses "..", ".",
    // empty segments, backslashes, absolute paths and anything whose real location
    // (after symbolic links) lies outside media/.
    std::optional<std::string> MediaFile(const std::string& relative) const;
    // The same under updates/, the programs offered as updates.
    std::optional<std::string> UpdateFile(const std::string& relative) const;

private:
    std::optional<std::string> ServedFile(const char* folder, const std::string& relative) const;
    std::string root_;
};

// True when `path`, resolved through symbolic links, is a regular file inside `dir`.
bool IsRegularFileInside(const std::string& dir, const std::string& path);

}  // namespace orv::refserver
