#include "helpers/SharedFolder.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace orv::test {

bool RunningAsRoot() { return ::geteuid() == 0; }

void MakeShared(const std::string& dir) {
    std::filesystem::create_directories(dir);
    if (::chmod(dir.c_str(), 02775) != 0) throw std::runtime_error("chmod failed: " + dir);
}

void PlantMemberLink(const std::string& target, const std::string& at) {
    if (::symlink(target.c_str(), at.c_str()) != 0 || ::lchown(at.c_str(), kMemberUid, kMemberUid) != 0) {
        throw std::runtime_error("could not plant a member's link at " + at);
    }
}

std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

OpenWatch::OpenWatch(const std::string& path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

OpenWatch::~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
}

int OpenWatch::OpensSoFar() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens_;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return opens_;
}

}  // namespace orv::test
