#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DirectoryWatcher.h"

namespace orv::platform {

namespace {

// What changes the size or the presence of an entry, and the end of the folder itself.
// Attribute changes and reads are left out: they change neither. IN_EXCL_UNLINK keeps
// files that were deleted while still open from reporting their last writes.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Large enough for hundreds of events a read; a busy queue takes a few reads.
constexpr size_t kReadBufferBytes = 64 * 1024;
// A drain stops after this many full reads and leaves the rest for the next one, so that a
// storm of changes cannot hold the caller.
constexpr int kMaxReadsPerDrain = 64;

class InotifyDirectoryWatcher final : public DirectoryWatcher {
public:
    explicit InotifyDirectoryWatcher(int fd) : fd_(fd) {}
    ~InotifyDirectoryWatcher() override { ::close(fd_); }
    InotifyDirectoryWatcher(const InotifyDirectoryWatcher&) = delete;
    InotifyDirectoryWatcher& operator=(const InotifyDirectoryWatcher&) = delete;

    WatchResult Watch(const std::string& folder, bool followLink) override {
        const uint32_t mask = kWatchMask | (followLink ? 0u : static_cast<uint32_t>(IN_DONT_FOLLOW));
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), mask);
        if (wd >= 0) return WatchResult{wd, WatchError::None};
        switch (errno) {
            case ENOENT:
            case ENOTDIR:  // also a link refused by IN_DONT_FOLLOW | IN_ONLYDIR
            case ELOOP:
            case ENAMETOOLONG:
                return WatchResult{-1, WatchError::NotAFolder};
            case EACCES:
            case EPERM:
                return WatchResult{-1, WatchError::NotAllowed};
            default:  // ENOSPC: the user's watches are used up; ENOMEM
                return WatchResult{-1, WatchError::Exhausted};
        }
    }

    void Unwatch(int32_t id) override { ::inotify_rm_watch(fd_, id); }

    void Drain(std::vector<WatchEvent>& out) override {
        for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
            const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                out.push_back(WatchEvent{-1, WatchEventKind::Overflow, {}});  // cannot tell what was missed
                return;
            }
            if (n == 0) return;
            Parse(static_cast<size_t>(n), out);
        }
    }

private:
    void Parse(size_t bytes, std::vector<WatchEvent>& out) const {
        size_t at = 0;
        while (at + sizeof(inotify_event) <= bytes) {
            inotify_event ev;
            std::memcpy(&ev, buffer_ + at, sizeof ev);
            const char* namePtr = buffer_ + at + sizeof ev;
            at += sizeof ev + ev.len;
            if (at > bytes) break;  // the kernel never splits an event; be safe all the same
            if (ev.mask & IN_Q_OVERFLOW) {
                out.push_back(WatchEvent{-1, WatchEventKind::Overflow, {}});
                continue;
            }
            if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                out.push_back(WatchEvent{ev.wd, WatchEventKind::FolderGone, {}});
                continue;
            }
            // The name is padded with NULs up to `len`.
            const std::string name(namePtr, strnlen(namePtr, ev.len));
            if (name.empty()) continue;
            WatchEventKind kind;
            if (ev.mask & IN_CREATE) {
                kind = WatchEventKind::Created;
            } else if (ev.mask & IN_DELETE) {
                kind = WatchEventKind::Removed;
            } else if (ev.mask & IN_MOVED_FROM) {
                kind = WatchEventKind::MovedOut;
            } else if (ev.mask & IN_MOVED_TO) {
                kind = WatchEventKind::MovedIn;
            } else if (ev.mask & IN_MODIFY) {
                kind = WatchEventKind::Changed;
            } else {
                continue;
            }
            out.push_back(WatchEvent{ev.wd, kind, name});
        }
    }

    int fd_;
    alignas(inotify_event) char buffer_[kReadBufferBytes];
};

}  // namespace

std::unique_ptr<DirectoryWatcher> CreateDirectoryWatcher() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<InotifyDirectoryWatcher>(fd);
}

}  // namespace orv::platform
