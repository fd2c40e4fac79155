#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The shared data folder as installation leaves it, and what a member of its group can put in
// it. A member's link belongs to another user, which only root can arrange here: tests that
// plant one skip without root.
namespace orv::test {

// An ordinary user standing for a member of the group ("nobody").
inline constexpr uint32_t kMemberUid = 65534;

bool RunningAsRoot();

// Makes `dir` (created when missing) group-writable and setgid, 2775, as the data folder is.
void MakeShared(const std::string& dir);

// A symbolic link at `at` to `target`, owned by the member.
void PlantMemberLink(const std::string& target, const std::string& at);

// The names in `dir`, sorted; empty when it cannot be listed.
std::vector<std::string> NamesIn(const std::string& dir);

// Counts the opens of one file through inotify, from construction on, whatever path was used.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool ok() const { return fd_ >= 0; }
    int OpensSoFar();

private:
    int fd_ = -1;
    int opens_ = 0;
};

}  // namespace orv::test
